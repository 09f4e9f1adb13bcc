// The session managers reached as the client reaches them: an SSH connection to the login
// host and a tunnel from 127.0.0.1 to the service, with HpcConnection passing the messages.
#include "client/connection/free_port.h"
#include "client/connection/hpcclient.h"
#include "client/connection/session_manager/reply_literal.h"
#include "client/connection/session_manager/session_manager.h"
#include "client/installation.h"
#include "client/logging.h"
#include "site_test_ssh_support.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <pwd.h>

using namespace orben;
using namespace sitetest;

namespace {

// A secret file as the connect sequence leaves it: 64 hex digits and a line feed, mode 0400.
QByteArray make_secret_file(const char* user) {
    // Looks the account up in the local user database; its home directory, uid and gid decide
    // where the file goes and who owns it.
    const passwd* pw = ::getpwnam(user);
    const QString path = QString::fromUtf8(pw->pw_dir) + "/.sessionManager";
    // An earlier call leaves a read-only file here, so it is removed rather than opened for
    // writing again.
    QFile::remove(path);
    QByteArray random(32, '\0');
    // Eight 32-bit values fill the 32 bytes exactly; a larger count would write past the buffer.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), 8);
    // The line feed is part of the returned value too, so the caller's secret equals the file byte
    // for byte.
    const QByteArray secret = random.toHex() + "\n";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(secret);
    f.close();
    ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid);
    f.setPermissions(QFile::ReadOwner);
    return secret;
}

// Trimming comes before the split because a log ending in a line feed would otherwise give an
// empty last element. A log that cannot be opened gives an empty result, which fails the caller's
// comparison.
QByteArray last_otp_line(const QString& system) {
    QFile f(qEnvironmentVariable("ORBEN_SITE_RUN_DIR") + "/session_manager-" + system + "/otp.log");
    f.open(QIODevice::ReadOnly);
    return f.readAll().trimmed().split('\n').last();
}

// The manager is held beside the connection because the test also asks it for a one-time password
// directly.
struct Connected {
    std::unique_ptr<HpcConnection> connection;
    std::shared_ptr<SessionManager> manager;
};

// Logs alice in to the login host, tunnels a free local port to the session manager and
// builds the connection the way the connect sequence does.
Connected log_in(const QString& login_host, const QString& manager_address, const QByteArray& secret) {
    std::shared_ptr<SshSession> ssh = connect_alice(login_host);
    // SessionManager and ConnectionInfo both need the remote uid, so a first connection without a
    // manager runs id -u before either is built.
    HpcConnection probe(ssh, ConnectionInfo{}, nullptr);
    const QString uid = probe.cleanerExec(QStringLiteral("id -u"));
    const int port = find_free_port();
    make_tunnel(port, manager_address, 20001, ssh)->start();
    // The first message would meet a closed port if the tunnel were not up yet. This helper
    // returns a value and cannot use QFAIL, so it ends the process instead.
    if (!wait_listening("127.0.0.1", port))
        qFatal("the session manager tunnel does not listen");
    // The manager gets the local end of the tunnel, not manager_address.
    auto manager = std::make_shared<SessionManager>(Configuration{}, uid, port, secret);
    ConnectionInfo info{LoginInfo{kAlice, QString()}, uid, QString(), login_host, 10080, 0};
    return {std::make_unique<HpcConnection>(ssh, info, manager), manager};
}

} // namespace

class SiteTestSessionManagerTunnel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!on_site())
            QFAIL("run this test inside tests/site/run-site");
        set_loglevel(LogLevel::WARNING);
        installation::reload();
    }

    // The system column does three jobs: it selects the secret, starts the display name and names
    // the directory of the log that last_otp_line reads.
    void throughTheTunnel_data() {
        QTest::addColumn<QString>("login_host");
        QTest::addColumn<QString>("manager_address");
        QTest::addColumn<QString>("system");
        QTest::newRow("pallix") << kPallix << "10.1.20.151"
                                << "pallix";
        QTest::newRow("zorvin") << "10.168.160.10"
                                << "10.168.160.21"
                                << "zorvin";
    }
    void throughTheTunnel() {
        QFETCH(QString, login_host);
        QFETCH(QString, manager_address);
        QFETCH(QString, system);
        // Pallix takes a secret from alice's home, written before log_in; the other system uses
        // one shared secret.
        const QByteArray secret = system == "pallix" ? make_secret_file("alice") : shared_session_manager_secret();
        const Connected c = log_in(login_host, manager_address, secret);
        const QString uid = c.connection->uid();

        const QList<UserInfo> users = c.connection->getUserList();
        QVERIFY(users.contains(UserInfo{"alice", "", uid}));
        QVERIFY(std::any_of(users.begin(), users.end(), [](const UserInfo& u) { return u.user == "bob"; }));

        // Display 5 goes with port 5905, that is 5900 + 5.
        const QString display = system + "-login1:5";
        const QString fields = display + " 1280x800 12:00 " + login_host + " 5905";
        // The fields followed by bob's uid and V register the share. The listing and the password
        // request below depend on it.
        QCOMPARE(
            c.connection->sessionMessage("SHARE", fields + " " + QString::number(::getpwnam("bob")->pw_uid) + " V"),
            QByteArray("OK"));
        // Parsing needs the trimmed text; the single entry expected also means that no share of an
        // earlier run may be left over.
        const QList<LiteralEntry> entries =
            parse_reply_literal(QString::fromUtf8(c.connection->sessionMessage("DISPLAYLIST", "")).trimmed());
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0][0].toText(), uid);
        QCOMPARE(entries[0][1].toText(), display);

        const std::optional<QString> password = c.manager->getOTP(display);
        QVERIFY(password.has_value());
        // The log's last line has the form display, uid, password. It must be read straight after
        // getOTP, before another request adds a line.
        QCOMPARE(last_otp_line(system), (display + " " + uid + " " + *password).toLatin1());

        // The same fields with no uid after them withdraw the share, so the listing is empty again
        // and the next run starts clean.
        QCOMPARE(c.connection->sessionMessage("SHARE", fields), QByteArray("OK"));
        QCOMPARE(c.connection->sessionMessage("DISPLAYLIST", "").trimmed(), QByteArray("[]"));
        c.connection->close();
    }

    void wrongSecretThroughTheTunnel() {
        // The secret reaches only the SessionManager, so the login and the tunnel still succeed
        // and just the messages are refused.
        const Connected c = log_in("10.168.160.10", "10.168.160.21", QByteArray("\x01"));
        // sessionMessage hands the refusal back as plain text, while getUserList must turn the
        // same reply into an exception of kind SIGNATURE.
        QCOMPARE(c.connection->sessionMessage("USERLIST", ""), QByteArray("FAILED MAC"));
        try {
            (void)c.connection->getUserList();
            QFAIL("FAILED MAC was taken as a user list");
        } catch (const SessionManagerError& e) {
            QCOMPARE(e.kind(), SessionManagerError::Kind::SIGNATURE);
        }
        c.connection->close();
    }
};

QTEST_GUILESS_MAIN(SiteTestSessionManagerTunnel)
#include "site_test_session_manager_tunnel.moc"
