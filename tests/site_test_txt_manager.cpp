// A terminal login on the simulated site: the real sshpass and ssh log in to the Pallix login
// host through a local forward, with the password from the environment and the host key the
// connect sequence verified; a different key stops the login.
#include "client/connection/free_port.h"
#include "client/connection/hpcclient.h"
#include "client/connection/desktop/txt_manager.h"
#include "external_stand_ins.h"
#include "tests/support/log_capture.h"
#include "site_lookup.h"
#include "site_relay.h"

#include <QProcess>
#include <optional>

using namespace orben;
using namespace stand_ins;

class SiteTestTxtManager : public QObject {
    Q_OBJECT
    std::optional<testlog::LogCapture> m_log;
    QByteArray m_path;

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("ORBEN_SITE_KNOWN_HOSTS"))
            QSKIP("runs inside the simulated site (tests/site/run-site)");
        m_path = qgetenv("PATH");
    }
    void init() { m_log.emplace(); }
    void cleanup() {
        m_log.reset();
        qputenv("PATH", m_path);
    }

    void login_data() {
        QTest::addColumn<QString>("key_of");
        QTest::addColumn<bool>("logged_in");
        QTest::newRow("verified key") << "10.1.20.10" << true;
        QTest::newRow("another host's key") << "10.168.160.10" << false;
    }
    void login() {
        QFETCH(QString, key_of);
        QFETCH(bool, logged_in);
        const QString password = site_lookup::password("bob");
        const QString key = site_lookup::host_key(key_of);
        QVERIFY(!password.isEmpty() && !key.isEmpty());
        const int port = site_relay::start("10.1.20.10", 22);
        QVERIFY(port > 0);

        // The stand-in terminal runs the login with a few commands on its input instead of
        // a person at the keyboard.
        Bin bin;
        bin.script("xterm",
                   QString("shift\nprintf 'echo USER=$(id -un) HOST=$(hostname)\\nexit\\n' | \"$@\" > '%1' 2>&1\n"
                           "echo \"status=$?\" >> '%1'\n")
                       .arg(bin.file("session")));
        qputenv("PATH", (bin.path() + ":/usr/bin:/bin").toUtf8());
        TxtManager({"bob", password}, port, key).openTextSession();

        const QString session = QString::fromUtf8(bin.read("session"));
        QCOMPARE(session.contains("USER=bob HOST=login1-pallix"), logged_in);
        if (!logged_in)
            QVERIFY2(session.contains("Host key verification failed") || session.contains("IDENTIFICATION HAS CHANGED"),
                     qPrintable(session));
        for (const QString& line : m_log->lines())
            QVERIFY(!line.contains(password));
    }

    // The whole way as the cluster window takes it: the terminal's ssh reaches the login
    // host through the connection's own forward and checks it against the key the
    // connection's transport verified.
    void loginThroughTheConnectionsForward() {
        const QString password = site_lookup::password("bob");
        SshConnectOptions options;
        options.host = "10.1.20.10";
        options.username = "bob";
        options.password = password;
        options.known_hosts_file = qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS");
        const auto ssh = SshSession::connect(options);
        ConnectionInfo info;
        info.login_info = {"bob", password};
        info.ssh_local_port = find_free_port();
        HpcConnection connection(ssh, info, nullptr);
        connection.forward_port(info.ssh_local_port, "10.1.20.10", 22);

        Bin bin;
        bin.script("xterm",
                   QString("shift\nprintf 'echo USER=$(id -un) HOST=$(hostname)\\nexit\\n' | \"$@\" > '%1' 2>&1\n")
                       .arg(bin.file("session")));
        qputenv("PATH", (bin.path() + ":/usr/bin:/bin").toUtf8());
        const TxtManager manager(connection);
        QCOMPARE(manager.sshLocalPort(), info.ssh_local_port);
        // The listener thread may still be binding; a refused first try is retried.
        QTRY_VERIFY_WITH_TIMEOUT(
            (manager.openTextSession(), bin.read("session").contains("USER=bob HOST=login1-pallix")), 20000);
        connection.close();
    }
};

QTEST_GUILESS_MAIN(SiteTestTxtManager)
#include "site_test_txt_manager.moc"
