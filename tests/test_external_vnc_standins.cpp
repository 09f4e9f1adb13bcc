// The site's vncserver/vncpasswd stand-ins and the shipped viewer, run as plain programs with
// a private HOME: they start a real Xvnc, print lines the client's parsers read, and the
// desktop accepts exactly the latest one-time password, which the viewer delivers.
#include "client/connection/desktop/parsers.h"
#include "vnc_login.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace orben;

namespace {

const QString kSource = QStringLiteral(ORBEN_SOURCE_DIR);

// Holds what a finished program left behind. The two streams are kept apart because the tests read
// the reports of vncserver and vncpasswd from standard error.
struct Run {
    int status = -1;
    QString out, err;
};

} // namespace

class TestExternalVncStandins : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // Displays still to be killed at the end. A test that kills its own desktop takes it out of
    // this list.
    QStringList m_displays;

    // Writes the input, closes the channel so that the program sees end of file, and waits up to
    // 60 seconds. The host name can change per call, which lets a test act as another machine that
    // shares the same home directory.
    Run run(const QString& program, const QStringList& args, const QByteArray& input = {},
            const QString& hostname = "login01") {
        QProcess p;
        QProcessEnvironment env = environment();
        env.insert("ORBEN_VNC_HOSTNAME", hostname);
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    // Points HOME and X authority at the temporary directory, so programs that follow these
    // variables leave the user's own VNC files and X cookies alone.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("ORBEN_VNC_HOSTNAME", "login01");
        env.insert("ORBEN_VNC_INTERFACE", "127.0.0.1");
        env.insert("XAUTHORITY", m_home.filePath(".Xauthority"));
        return env;
    }
    QString bin(const QString& name) const { return kSource + "/tests/site/bin/" + name; }

    // Starts a desktop and returns what vncserver reported.
    VncServerReport start_desktop(const QStringList& options) {
        const Run r = run(bin("vncserver"), QStringList{"-geometry", "800x600"} + options);
        const VncServerReport report = parse_vncserver_output(r.err.split('\n'));
        // Noted before the status is looked at, so a desktop that was reported by a failing
        // command is still killed at the end.
        if (!report.display.isEmpty())
            m_displays << report.display;
        if (r.status != 0)
            qWarning("vncserver failed: %s", qPrintable(r.err));
        return report;
    }

    // Uses the client's own parsers on the process list and returns a default record when no Xvnc
    // has this display. The check after a kill relies on that record having port 0.
    XvncProcess listed(const QString& display) {
        QProcess ps;
        // The n flag prints numeric user ids, which the comparison with getuid needs, and ww keeps
        // long command lines from being cut.
        ps.start("ps", {"auxnww"});
        ps.waitForFinished();
        for (const QString& line :
             process_lines_of_uid(QString::fromUtf8(ps.readAllStandardOutput()), QString::number(getuid()))) {
            const XvncLine parsed = parse_xvnc_line(line);
            if (parsed.process && parsed.process->display == display)
                return *parsed.process;
        }
        return {};
    }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable("Xvnc").isEmpty() || !QFile::exists("/usr/bin/tigervncpasswd"))
            QSKIP("TigerVNC (tigervnc-standalone-server, tigervnc-tools) is not installed");
        QVERIFY(m_home.isValid());
    }
    void cleanupTestCase() {
        for (const QString& d : m_displays)
            run(bin("vncserver"), {"-kill", d});
    }

    // Takes one desktop through three passwords: the one issued at the start, a generated one and
    // one supplied on standard input. After each change the new one must work and the one before
    // it must fail.
    void desktopAcceptsOnlyTheLatestPassword() {
        const VncServerReport report = start_desktop({"-otp", "-novncauth", "-nohttpd"});
        QVERIFY(report.display.startsWith("login01:"));
        QCOMPARE(report.otp.size(), 8);

        const XvncProcess process = listed(report.display);
        QCOMPARE(process.geometry, QString("800x600"));
        // VNC display n listens on port 5900 + n, so login01:3 has to show port 5903.
        QCOMPARE(process.port, 5900 + display_number(report.display).toInt());
        QVERIFY(!process.created.isEmpty());

        // The port lookup by display number, trailing blank included, finds this desktop.
        const Run lookup =
            run("sh", {"-c", "ps aunxww | grep \"Xvnc :" + display_number(report.display) + " \" | grep -v grep"});
        // The blank after the number keeps display 1 from also matching display 10, and the second
        // grep drops the sh and grep processes, whose own command lines contain the pattern.
        QCOMPARE(rfbport_from_listing(lookup.out), process.port);

        QVERIFY(vnc_login("127.0.0.1", process.port, report.otp));
        // Without a refused login, the accepted one above could come from a server that lets
        // everybody in.
        QVERIFY(!vnc_login("127.0.0.1", process.port, "00000000"));

        const Run passwd = run(bin("vncpasswd"), {"-o", "-display", report.display});
        QCOMPARE(passwd.status, 0);
        const auto fresh = otp_from_vncpasswd_output(passwd.err.split('\n'));
        QVERIFY(fresh);
        QVERIFY(*fresh != report.otp);
        QVERIFY(vnc_login("127.0.0.1", process.port, *fresh));
        QVERIFY(!vnc_login("127.0.0.1", process.port, report.otp));

        // A password issued elsewhere (the site's session manager, on another host name)
        // for this desktop by its full name.
        const Run given = run(bin("vncpasswd"), {"-o", "-display", report.display, "-stdin"}, "24681357\n", "smhost");
        QCOMPARE(given.status, 0);
        // A supplied password is already known to the caller and must not be printed; a generated
        // one has to be.
        QVERIFY(given.err.isEmpty());
        QVERIFY(vnc_login("127.0.0.1", process.port, "24681357"));
        QVERIFY(!vnc_login("127.0.0.1", process.port, *fresh));

        const Run kill = run(bin("vncserver"), {"-kill", report.display});
        QCOMPARE(kill.status, 0);
        QCOMPARE(listed(report.display).port, 0);
        m_displays.removeAll(report.display);
    }

    void withoutOtpNothingGetsIn() {
        const VncServerReport report = start_desktop({});
        QVERIFY(report.otp.isEmpty());
        const XvncProcess process = listed(report.display);
        // Checked first, because a failed login would prove nothing if no server were listening.
        QVERIFY(process.port > 0);
        QVERIFY(!vnc_login("127.0.0.1", process.port, ""));
    }

    // The rows cover shell characters in a geometry, well-formed displays without a desktop, a
    // display that is not a number, and host parts with slashes, which could lead to another
    // directory if used in a file name.
    void badRequestsAreRefused_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("geometry") << "vncserver" << QStringList{"-geometry", "1x1;id"};
        QTest::newRow("kill unknown") << "vncserver" << QStringList{"-kill", "login01:98"};
        QTest::newRow("otp unknown") << "vncpasswd" << QStringList{"-o", "-display", "login01:98"};
        QTest::newRow("otp bad display") << "vncpasswd" << QStringList{"-o", "-display", "login01:x"};
        QTest::newRow("otp path in host") << "vncpasswd" << QStringList{"-o", "-display", "../../etc/x:1"};
        QTest::newRow("kill path in host") << "vncserver" << QStringList{"-kill", "a/b:1"};
    }
    void badRequestsAreRefused() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        const Run r = run(bin(program), args);
        QVERIFY(r.status != 0);
        // A refusal must also print nothing that the client would take for a password.
        QVERIFY(!carries_one_time_password(r.err));
    }

    // The shipped viewer wrapper logs in to a desktop with the password from its standard
    // input; the viewer window opens on a second desktop.
    void shippedViewerLogsIn() {
        const QString viewer = QStandardPaths::findExecutable("xtigervncviewer");
        if (viewer.isEmpty())
            QSKIP("tigervnc-viewer is not installed");
        const VncServerReport target = start_desktop({"-otp"});
        // The viewer needs an X display for its window, and this second desktop provides it. It
        // gets no password because the viewer logs in to the first one only.
        const VncServerReport screen = start_desktop({});
        QVERIFY(!target.otp.isEmpty() && !screen.display.isEmpty());
        const int port = listed(target.display).port;

        QTemporaryDir tmp;
        QProcessEnvironment env = environment();
        // Without a host part, the viewer connects to the X server on this machine.
        env.insert("DISPLAY", ":" + display_number(screen.display));
        env.insert("TMPDIR", tmp.path());
        QProcess wrapper;
        wrapper.setProcessEnvironment(env);
        // Puts both streams into the one buffer that is searched below.
        wrapper.setProcessChannelMode(QProcess::MergedChannels);
        wrapper.start(kSource + "/binaries/vncviewer_MIRVA",
                      {"-highqual", "-autopass", "127.0.0.1::" + QString::number(port)});
        QVERIFY(wrapper.waitForStarted());
        wrapper.write((target.otp + "\n").toUtf8());
        wrapper.closeWriteChannel();
        QByteArray output;
        // The macro evaluates this expression again on each poll. Each pass appends what has newly
        // arrived, so a message split over two reads is still found.
        QTRY_VERIFY_WITH_TIMEOUT((output += wrapper.readAll()).contains("Using pixel format"), 30000);
        // Leaving out the first letter matches the message with either a capital or a small one.
        QVERIFY2(!output.contains("uthentication failure"), output.constData());
        // The private pipe is gone once read, and no command line carries the password.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(tmp.path()).isEmpty(), 10000);
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            QFile cmdline("/proc/" + pid + "/cmdline");
            // A process can end between the listing and this open, and some directories in /proc
            // have no cmdline file; both cases are passed over.
            if (cmdline.open(QIODevice::ReadOnly))
                QVERIFY(!cmdline.readAll().contains(target.otp.toLatin1()));
        }
        // The viewer stays open after the login, so it has to be ended here.
        wrapper.terminate();
        QVERIFY(wrapper.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestExternalVncStandins)
#include "test_external_vnc_standins.moc"
