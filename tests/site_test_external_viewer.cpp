// The viewer end to end on the simulated site: a desktop started over the connection on the
// Pallix login host, a tunnel of the connection to it, and vncviewer() with the desktop's
// one-time password; the desktop sees the shipped viewer log in. The viewer's window opens
// on a local desktop of the workstation.
#include "client/connection/free_port.h"
#include "client/connection/hpcclient.h"
#include "client/connection/desktop/parsers.h"
#include "client/platform/external_cmds.h"
#include "client/platform/launchers.h"
#include "external_stand_ins.h"
#include "tests/support/log_capture.h"
#include "site_lookup.h"

#include <QProcess>
#include <QStandardPaths>
#include <optional>

using namespace orben;
using namespace stand_ins;

namespace {
const QString kLoginHost = QStringLiteral("10.1.20.10");
// Desktop names must begin with "login" for the client to list them.
const QString kName = QStringLiteral("ORBEN_VNC_HOSTNAME=login1-pallix ");
// The workstation's vncserver is run by full path from the source tree; the login host's is called
// by bare name and found on the PATH there.
const QString kStandIns = QStringLiteral(ORBEN_SOURCE_DIR "/tests/site/bin/");
} // namespace

// initTestCase() starts the workstation desktop, points this process at it and logs in; the test
// fills m_desktop; cleanupTestCase() stops both desktops from whatever state was reached, so an
// empty string or null pointer means there is nothing to undo.
class SiteTestExternalViewer : public QObject {
    Q_OBJECT
    std::optional<testlog::LogCapture> m_log;
    // Serves as HOME for vncserver, so the .Xauthority that the viewer needs is found here. It has
    // to live until the desktop is killed.
    QTemporaryDir m_home; // the workstation desktop's owner
    QString m_screen;     // that desktop
    std::unique_ptr<HpcConnection> m_connection;
    QString m_desktop; // the login host's desktop

    // Returns stderr, where vncserver writes its report. If the program does not start, the text
    // is empty, no display is parsed from it and initTestCase() fails on m_screen.
    QString run_local(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("ORBEN_VNC_HOSTNAME", "workstation");
        p.setProcessEnvironment(env);
        p.start(kStandIns + "vncserver", args);
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardError());
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("ORBEN_SITE_KNOWN_HOSTS"))
            QSKIP("runs inside the simulated site (tests/site/run-site)");
        if (QStandardPaths::findExecutable("xtigervncviewer").isEmpty())
            QSKIP("tigervnc-viewer is not installed");
        // Capturing starts before the connection is made, so the password check at the end of the
        // test covers the connection's lines too.
        m_log.emplace();
        m_screen = parse_vncserver_output(run_local({"-geometry", "1280x1024"}).split('\n')).display;
        QVERIFY(!m_screen.isEmpty());
        // Child processes inherit this environment, which is how the viewer finds the desktop:
        // display number 3 becomes DISPLAY=":3".
        qputenv("DISPLAY", (":" + display_number(m_screen)).toUtf8());
        qputenv("XAUTHORITY", m_home.filePath(".Xauthority").toUtf8());

        SshConnectOptions options;
        options.host = kLoginHost;
        options.username = "bob";
        options.password = site_lookup::password("bob");
        options.known_hosts_file = qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS");
        ConnectionInfo info;
        info.login_info = {"bob", options.password};
        m_connection = std::make_unique<HpcConnection>(SshSession::connect(options), info, nullptr);
    }
    void cleanupTestCase() {
        // The kill command travels over the connection, so it has to come before close().
        if (m_connection && !m_desktop.isEmpty())
            (void)m_connection->cleanerExec(kName + "vncserver -kill " + m_desktop);
        if (m_connection)
            m_connection->close();
        if (!m_screen.isEmpty())
            run_local({"-kill", m_screen});
        m_log.reset();
    }

    void viewerLogsInThroughTheTunnel() {
        ExecStreams started = m_connection->cleanExec(kName + "vncserver -geometry 1024x768 -otp -novncauth -nohttpd");
        QStringList lines;
        // A blank line still holds its newline and does not end the loop; an empty read does.
        for (QByteArray line = started.err.readLine(); !line.isEmpty(); line = started.err.readLine())
            lines << QString::fromUtf8(line);
        const VncServerReport report = parse_vncserver_output(lines);
        // Stored before the checks, so that a failure below still gets the desktop killed.
        m_desktop = report.display;
        QVERIFY2(!report.otp.isEmpty() && !report.display.isEmpty(), qPrintable(lines.join("")));

        // The space after the number keeps display 1 from matching "Xvnc :10".
        const int port = rfbport_from_listing(m_connection->cleanerExec(
            "ps aunxww | grep \"Xvnc :" + display_number(report.display) + " \" | grep -v grep"));
        QVERIFY(port > 0);
        const int local = find_free_port();
        m_connection->make_tunnel(local, "127.0.0.1", port)->start();

        Launchers launchers;
        vncviewer(launchers, report.otp, local);

        const QString log = "cat ~/.vnc/" + report.display + ".log";
        // This line is awaited first: looking for an authentication failure before the viewer had
        // connected would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(m_connection->cleanerExec(log).contains("Server default pixel format"), 30000);
        QVERIFY(!m_connection->cleanerExec(log).contains("Authentication failure"));
        // Command lines can be read by other users through /proc, so the password must not be an
        // argument of any process.
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            QFile cmdline("/proc/" + pid + "/cmdline");
            if (cmdline.open(QIODevice::ReadOnly))
                QVERIFY(!cmdline.readAll().contains(report.otp.toLatin1()));
        }
        for (const QString& line : m_log->lines())
            QVERIFY(!line.contains(report.otp));
    }
};

QTEST_GUILESS_MAIN(SiteTestExternalViewer)
#include "site_test_external_viewer.moc"
