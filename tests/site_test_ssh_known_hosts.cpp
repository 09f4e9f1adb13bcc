// Host key checking against a real sshd: unknown, accepted, known, changed, a damaged
// file, and a connection through a local forward checked under the far host's name.
#include "site_test_ssh_support.h"

#include "client/connection/forwarding.h"
#include "client/connection/ssh/channel.h"
#include "client/connection/ssh/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace orben;
using namespace sitetest;

namespace {

// A file that can't be opened reads as empty, so a comparison with the result can't tell a missing
// file from an empty one.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Closing on return flushes the data, so a connection made afterwards reads the full content. A
// failed QVERIFY only returns from this helper; the calling test runs on, already marked as
// failed.
void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The fingerprint ssh-keygen prints for a site host's key file.
QString keygen_fingerprint(const QString& host, const QString& type) {
    QProcess p;
    p.start(QStringLiteral("ssh-keygen"),
            {"-l", "-E", "sha256", "-f", site_dir() + "/hosts/" + host + "/ssh_host_" + type + "_key.pub"});
    p.waitForFinished();
    // The output reads "256 SHA256:... comment (ED25519)", so field 1 is the fingerprint. If
    // ssh-keygen fails, value(1) gives an empty string instead of running past the end.
    return QString::fromLatin1(p.readAllStandardOutput().split(' ').value(1));
}

// Keeps the first two fields of the .pub file, key type and base64 key, and drops the trailing
// comment. Put after a host pattern and a space, the result forms a known_hosts line.
QByteArray public_key_line(const QString& host, const QString& type) {
    return read_file(site_dir() + "/hosts/" + host + "/ssh_host_" + type + "_key.pub").split(' ').mid(0, 2).join(' ');
}

// The kernel keeps one directory per live thread under /proc/self/task, so this counts the whole
// process, whichever object started the threads.
int thread_count() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

// Each test points its connection at a known_hosts file it controls, then judges the host key
// check by three traces: whether the confirm callback ran, which exception came out, and which
// bytes the file holds afterwards.
class TestSshKnownHosts : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_file;

private slots:
    void init() {
        // Data rows of one test function share its name and therefore this path, so the file left
        // by the previous row has to be removed.
        m_file = m_dir.filePath(QStringLiteral("known_hosts-%1").arg(QTest::currentTestFunction()));
        QFile::remove(m_file);
    }

    void unknownAcceptedThenSilent() {
        QList<HostKeyInfo> asked;
        SshConnectOptions o = options();
        o.known_hosts_file = m_file;
        o.confirm_unknown_host = [&](const HostKeyInfo& info) {
            asked << info;
            return true;
        };
        (void)SshSession::connect(o);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].host, kPallix);
        QCOMPARE(asked[0].port, 22);
        QCOMPARE(asked[0].key_type, QStringLiteral("ED25519"));
        QCOMPARE(asked[0].fingerprint, keygen_fingerprint("pallix", "ed25519"));
        const QByteArray stored = read_file(m_file);
        // One accepted key adds exactly one line, even if the server has keys of other types.
        QCOMPARE(stored.count('\n'), 1);
        // OpenSSH finds the appended entry too.
        QProcess p;
        p.start(QStringLiteral("ssh-keygen"), {"-F", kPallix, "-f", m_file});
        p.waitForFinished();
        QVERIFY(p.readAllStandardOutput().contains(public_key_line("pallix", "ed25519").split(' ').value(1)));

        // The callback is still installed and would count a second question, so an unchanged size
        // shows that the stored entry was enough.
        auto second = SshSession::connect(o);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(read_file(m_file), stored);
        QCOMPARE(second->exec("echo ok")->read_all(), QByteArray("ok\n"));
    }

    void refusedWithoutAcceptance_data() {
        QTest::addColumn<bool>("havePrompt");
        QTest::newRow("declined") << true;
        QTest::newRow("nobody to ask") << false;
    }
    void refusedWithoutAcceptance() {
        QFETCH(bool, havePrompt);
        SshConnectOptions o = options();
        o.known_hosts_file = m_file;
        if (havePrompt)
            o.confirm_unknown_host = [](const HostKeyInfo&) { return false; };
        QVERIFY_THROWS_EXCEPTION(SshHostKeyError, (void)SshSession::connect(o));
        // A refusal must not even create the file, or a later connection could find the rejected
        // key on record.
        QVERIFY(!QFile::exists(m_file));
    }

    void changedKeyRefused_data() {
        QTest::addColumn<QString>("otherHost");
        QTest::newRow("ed25519 of another host") << "zorvin";
    }
    void changedKeyRefused() {
        QFETCH(QString, otherHost);
        // Pallix's address with another host's keys, as after a key change.
        const QByteArray before = kPallix.toLatin1() + ' ' + public_key_line(otherHost, "ed25519") + '\n' +
                                  kPallix.toLatin1() + ' ' + public_key_line(otherHost, "ecdsa") + '\n';
        // Both key types are on record with foreign keys, so whichever of the two the server
        // presents meets an entry that contradicts it.
        write_file(m_file, before);
        bool asked = false;
        SshConnectOptions o = options();
        o.known_hosts_file = m_file;
        // The assignment also returns true: if the question were asked, the changed key would be
        // accepted and the test would fail. A changed key must be refused without asking.
        o.confirm_unknown_host = [&](const HostKeyInfo&) { return asked = true; };
        try {
            (void)SshSession::connect(o);
            QFAIL("connected despite a changed host key");
        } catch (const SshHostKeyError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("has changed")), e.what());
        }
        QVERIFY(!asked);
        QCOMPARE(read_file(m_file), before);
    }

    // With only one key type on record, the handshake asks the server for that type.
    void storedKeyTypeIsNegotiated_data() {
        QTest::addColumn<QString>("type");
        QTest::newRow("ecdsa") << "ecdsa";
        QTest::newRow("ed25519") << "ed25519";
    }
    void storedKeyTypeIsNegotiated() {
        QFETCH(QString, type);
        write_file(m_file, kPallix.toLatin1() + ' ' + public_key_line("pallix", type) + '\n');
        SshConnectOptions o = options();
        o.known_hosts_file = m_file;
        // qFatal aborts the whole test program, so a question can't go unnoticed. The explicit
        // bool is needed because a body without a return statement would deduce void.
        o.confirm_unknown_host = [](const HostKeyInfo&) -> bool { qFatal("asked about a known host"); };
        auto ssh = SshSession::connect(o);
        // The two rows expect different keys from the same server, so a fixed preference for one
        // type could pass only one of them.
        QCOMPARE(ssh->host_key().fingerprint(), keygen_fingerprint("pallix", type));
    }

    // Markers and patterns against the real server: {P} is Pallix's ed25519 key, {Z} Zorvin's.
    void markersAndPatterns_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("outcome"); // "connected", "asked", or a text of the refusal
        QTest::newRow("revoked") << QByteArray("@revoked 10.1.20.10 {P}\n") << "is marked as revoked";
        // The revocation wins although a plain entry for the same key comes first, so the check
        // can't stop at the first matching line.
        QTest::newRow("revoked star beside plain")
            << QByteArray("10.1.20.10 {P}\n@revoked * {P}\n") << "is marked as revoked";
        QTest::newRow("wildcard, other key") << QByteArray("10.1.20.* {Z}\n") << "has changed";
        QTest::newRow("wildcard, right key") << QByteArray("10.1.20.* {P}\n") << "connected";
        // The wildcard matches this address, but the negation takes it out again. The line then
        // says nothing about the host, which counts as unknown and not as changed.
        QTest::newRow("negated for this host") << QByteArray("10.1.20.*,!10.1.20.10 {Z}\n") << "asked";
    }
    void markersAndPatterns() {
        QFETCH(QByteArray, file);
        QFETCH(QString, outcome);
        // The replacement is made in place, so the comparison at the end is with the expanded text
        // that was written.
        file.replace("{P}", public_key_line("pallix", "ed25519")).replace("{Z}", public_key_line("zorvin", "ed25519"));
        write_file(m_file, file);
        int asked = 0;
        SshConnectOptions o = options();
        o.known_hosts_file = m_file;
        o.confirm_unknown_host = [&](const HostKeyInfo&) {
            ++asked;
            // Declining keeps the "asked" row from appending an entry, so the file comparison
            // below holds for every row.
            return false;
        };
        QString refusal;
        try {
            auto ssh = SshSession::connect(o);
            QCOMPARE(ssh->exec("echo ok")->read_all(), QByteArray("ok\n"));
        } catch (const SshHostKeyError& e) {
            refusal = QString::fromUtf8(e.what());
        }
        QCOMPARE(asked, outcome == "asked" ? 1 : 0);
        if (outcome == "connected")
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
        else if (outcome != "asked")
            QVERIFY2(refusal.contains(outcome), qPrintable(refusal));
        QCOMPARE(read_file(m_file), file); // never rewritten, nothing appended
    }

    void garbageLineDoesNotHideLaterEntries() {
        // The second line has the shape of a hashed entry, but its salt and hash are not valid
        // base64. The real entries follow both bad lines, so a parser that gave up early would
        // find the host unknown and reach qFatal.
        const QByteArray before = "garbage\n|1|@@@|### ssh-ed25519 AAAA\n" + read_file(site_known_hosts());
        write_file(m_file, before);
        SshConnectOptions o = options();
        o.known_hosts_file = m_file;
        o.confirm_unknown_host = [](const HostKeyInfo&) -> bool { qFatal("asked about a known host"); };
        auto ssh = SshSession::connect(o);
        QCOMPARE(ssh->exec("echo ok")->read_all(), QByteArray("ok\n"));
        QCOMPARE(read_file(m_file), before);
    }

    void defaultFileCreatedPrivate() {
        // run-site gives the test a private, empty home.
        const QString path = default_known_hosts_path();
        // Checked before the removal below, so that a path outside the home directory ends the
        // test before anything is deleted.
        QVERIFY(path.startsWith(QDir::homePath()));
        QFile::remove(path);
        SshConnectOptions o = options(kTessik);
        // With no file named, the connection falls back to the default path. That file was just
        // removed, so the mode checked below comes from this connection.
        o.known_hosts_file.clear();
        o.confirm_unknown_host = [](const HostKeyInfo&) { return true; };
        (void)SshSession::connect(o);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask strips the file type bits from st_mode: a regular file with mode 0100600
        // compares as 0600.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(::stat(QFile::encodeName(QDir::homePath() + "/.ssh").constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
        QFile::remove(path);
    }

    void forwardedConnectionUsesFarName() {
        auto ssh = connect_alice();
        // Counted once the outer connection is up, so its thread is part of the baseline.
        const int threads_before = thread_count();
        // The listener is served by the transport's own thread: no thread of its own.
        ForwardServer server(0, kPallix, 22, false, ssh);
        // The server was given port 0, so the system picks a free one and the real number has to
        // be read back.
        const int port = server.port();
        server.start();
        QList<HostKeyInfo> asked;
        SshConnectOptions o = options(QStringLiteral("127.0.0.1"));
        o.port = port;
        // The TCP connection goes to the loopback port, while the key is looked up, asked about
        // and stored as Pallix on port 22. Otherwise the entry would be tied to a port that
        // changes with each run.
        o.known_hosts_host = kPallix;
        o.known_hosts_port = 22;
        o.known_hosts_file = m_file;
        o.confirm_unknown_host = [&](const HostKeyInfo& info) {
            asked << info;
            return true;
        };
        auto inner = SshSession::connect(o);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].host, kPallix);
        QCOMPARE(asked[0].port, 22);
        // The host name shows that the session ended on the far host and not on the local machine.
        QCOMPARE(inner->exec("hostname")->read_all(), QByteArray("login1-pallix\n"));
        // Stored under the far name: a direct connection to it is now silent.
        SshConnectOptions direct = options();
        direct.known_hosts_file = m_file;
        direct.confirm_unknown_host = [](const HostKeyInfo&) -> bool { qFatal("asked about a known host"); };
        (void)SshSession::connect(direct);
        QVERIFY(!read_file(m_file).contains("127.0.0.1"));
        // The inner connection's thread ends with it; the tunnel's connection needs none.
        inner.reset();
        // Polled because the count need not drop at once. The forward is still listening here, so
        // a thread of its own would keep the count above the baseline.
        QTRY_COMPARE_WITH_TIMEOUT(thread_count(), threads_before, 20000);
    }
};

SITE_TEST_MAIN(TestSshKnownHosts)
#include "site_test_ssh_known_hosts.moc"
