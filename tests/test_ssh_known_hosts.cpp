// Host keys: fingerprints as OpenSSH prints them, the hashed lines this client appends
// (read back by libssh2 and by OpenSSH's own ssh-keygen), and a file with lines the library
// cannot parse.
#include "client/connection/ssh/known_hosts.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <libssh2.h>

#include <sys/stat.h>

using namespace orben;

namespace {

struct Session {
    LIBSSH2_SESSION* s = libssh2_session_init();
    ~Session() { libssh2_session_free(s); }
};

QByteArray run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

// A fresh key pair made by ssh-keygen: (host key, public key line).
std::pair<HostKey, QByteArray> make_key(const QTemporaryDir& dir, const QString& name, const QString& type,
                                        int libssh2_type) {
    const QString path = dir.filePath(name);
    run(QStringLiteral("ssh-keygen"), {"-q", "-t", type, "-N", "", "-C", "", "-f", path});
    QFile pub(path + ".pub");
    if (!pub.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = pub.readAll().trimmed();
    return {HostKey{QByteArray::fromBase64(line.split(' ').value(1)), libssh2_type}, line};
}

void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSshKnownHosts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { libssh2_init(0); }

    void fingerprintMatchesSshKeygen_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("libssh2Type");
        QTest::addColumn<QString>("typeName");
        QTest::newRow("ed25519") << "ed25519" << LIBSSH2_HOSTKEY_TYPE_ED25519 << "ED25519";
        QTest::newRow("ecdsa") << "ecdsa" << LIBSSH2_HOSTKEY_TYPE_ECDSA_256 << "ECDSA";
        QTest::newRow("rsa") << "rsa" << LIBSSH2_HOSTKEY_TYPE_RSA << "RSA";
    }
    void fingerprintMatchesSshKeygen() {
        QFETCH(QString, type);
        QFETCH(int, libssh2Type);
        QFETCH(QString, typeName);
        QTemporaryDir dir;
        const auto [key, line] = make_key(dir, "k", type, libssh2Type);
        QVERIFY(!key.blob.isEmpty());
        // "256 SHA256:... (ED25519)"
        const QList<QByteArray> printed =
            run(QStringLiteral("ssh-keygen"), {"-l", "-E", "sha256", "-f", dir.filePath("k.pub")}).trimmed().split(' ');
        QCOMPARE(key.fingerprint(), QString::fromLatin1(printed.value(1)));
        QCOMPARE(QStringLiteral("(%1)").arg(key.type_name()), QString::fromLatin1(printed.last()));
        QCOMPARE(key.algorithm(), QString::fromLatin1(line.split(' ').value(0)));
    }

    void hostField_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("field");
        QTest::newRow("22") << 22 << "10.1.20.10";
        QTest::newRow("other") << 2222 << "[10.1.20.10]:2222";
    }
    void hostField() {
        QFETCH(int, port);
        QFETCH(QString, field);
        QCOMPARE(known_hosts_host_field(QStringLiteral("10.1.20.10"), port), field);
    }

    void hashedLineIsReadBack_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("otherKey");
        QTest::addColumn<int>("status");
        QTest::newRow("same host and key") << "login.example" << 22 << false << int(HostKeyStatus::MATCH);
        QTest::newRow("same host, other key") << "login.example" << 22 << true << int(HostKeyStatus::MISMATCH);
        QTest::newRow("other host") << "other.example" << 22 << false << int(HostKeyStatus::NOT_FOUND);
        QTest::newRow("other port") << "login.example" << 10022 << false << int(HostKeyStatus::NOT_FOUND);
    }
    void hashedLineIsReadBack() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, otherKey);
        QFETCH(int, status);
        QTemporaryDir dir;
        const HostKey key = make_key(dir, "a", "ed25519", LIBSSH2_HOSTKEY_TYPE_ED25519).first;
        const HostKey other = make_key(dir, "b", "ed25519", LIBSSH2_HOSTKEY_TYPE_ED25519).first;
        const QString file = dir.filePath("known_hosts");
        write_file(file, known_hosts_line(QStringLiteral("login.example"), 22, key));
        Session session;
        KnownHosts store(session.s, file);
        QCOMPARE(int(store.check(host, port, otherKey ? other : key)), status);
    }

    void hashedLineIsReadByOpenSsh() {
        QTemporaryDir dir;
        const auto [key, line] = make_key(dir, "a", "ed25519", LIBSSH2_HOSTKEY_TYPE_ED25519);
        const QString file = dir.filePath("known_hosts");
        const QByteArray entry = known_hosts_line(QStringLiteral("[10.1.20.10]:2222"), 22, key);
        QVERIFY(entry.startsWith("|1|"));
        write_file(file, known_hosts_line(QStringLiteral("10.1.20.10"), 2222, key));
        const QByteArray found = run(QStringLiteral("ssh-keygen"), {"-F", "[10.1.20.10]:2222", "-f", file});
        QVERIFY2(found.contains(line.split(' ').value(1)), found.constData());
    }

    void unreadableLinesAreSkipped() {
        QTemporaryDir dir;
        const HostKey key = make_key(dir, "a", "ed25519", LIBSSH2_HOSTKEY_TYPE_ED25519).first;
        const QString file = dir.filePath("known_hosts");
        write_file(file, "garbage\n"
                         "login.example\n"
                         "# a comment\n\n" +
                             known_hosts_line(QStringLiteral("login.example"), 22, key));
        Session session;
        KnownHosts store(session.s, file);
        QCOMPARE(store.check(QStringLiteral("login.example"), 22, key), HostKeyStatus::MATCH);
        QVERIFY(store.skipped_lines() >= 1);
    }

    void appendKeepsTheFile_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("ends with a line feed") << QByteArray("garbage that libssh2 rejects\n");
        QTest::newRow("no final line feed") << QByteArray("garbage without line feed");
    }
    void appendKeepsTheFile() {
        QFETCH(QByteArray, before);
        QTemporaryDir dir;
        const HostKey key = make_key(dir, "a", "ed25519", LIBSSH2_HOSTKEY_TYPE_ED25519).first;
        const QString file = dir.filePath("ssh/known_hosts");
        if (!before.isEmpty()) {
            QDir().mkpath(dir.filePath("ssh"));
            write_file(file, before);
        }
        {
            Session session;
            KnownHosts store(session.s, file);
            store.append(QStringLiteral("login.example"), 22, key);
            QCOMPARE(store.check(QStringLiteral("login.example"), 22, key), HostKeyStatus::MATCH);
        }
        const QByteArray after = read_file(file);
        QVERIFY(after.startsWith(before));
        const QByteArray added = after.mid(before.size()).trimmed();
        QCOMPARE(added.count('\n'), 0); // exactly one new line
        QVERIFY(after.endsWith('\n'));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        if (before.isEmpty())
            QCOMPARE(int(st.st_mode & 0777), 0600);
        Session session;
        KnownHosts reread(session.s, file);
        QCOMPARE(reread.check(QStringLiteral("login.example"), 22, key), HostKeyStatus::MATCH);
    }

    void storedTypes() {
        QTemporaryDir dir;
        const HostKey ecdsa = make_key(dir, "a", "ecdsa", LIBSSH2_HOSTKEY_TYPE_ECDSA_256).first;
        const QString file = dir.filePath("known_hosts");
        write_file(file, known_hosts_line(QStringLiteral("login.example"), 22, ecdsa));
        Session session;
        KnownHosts store(session.s, file);
        QCOMPARE(store.stored_types(QStringLiteral("login.example"), 22), QList<int>{LIBSSH2_HOSTKEY_TYPE_ECDSA_256});
        QVERIFY(store.stored_types(QStringLiteral("other.example"), 22).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSshKnownHosts)
#include "test_ssh_known_hosts.moc"
