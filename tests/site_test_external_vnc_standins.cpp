// The vncserver/vncpasswd stand-ins run over SSH on a login host of the simulated site, as
// the client runs them: the command returns although Xvnc keeps running, its lines parse, and
// the desktop at the login host's address takes the one-time passwords.
#include "client/connection/desktop/parsers.h"
#include "site_lookup.h"
#include "vnc_login.h"

#include <QProcess>
#include <QTest>

using namespace orben;

namespace {
const QString kHost = QStringLiteral("10.1.20.10");
// Desktop names must begin with "login" for the client to list them; set here so that the
// test does not depend on the login host's own name.
const QString kEnv = QStringLiteral("ORBEN_VNC_HOSTNAME=login1-pallix ");

struct Remote {
    bool finished = false;
    int status = -1;
    QString out, err;
};
} // namespace

class SiteTestExternalVncStandins : public QObject {
    Q_OBJECT
    QString m_display;

    Remote ssh(const QString& command) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SSHPASS", site_lookup::password("bob"));
        p.setProcessEnvironment(env);
        p.start("sshpass", {"-e", "ssh", "-o", "UserKnownHostsFile=" + qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS"),
                            "-o", "StrictHostKeyChecking=yes", "-l", "bob", kHost, command});
        Remote r;
        r.finished = p.waitForFinished(60000);
        r.status = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("ORBEN_SITE_KNOWN_HOSTS"))
            QSKIP("runs inside the simulated site (tests/site/run-site)");
    }
    void cleanupTestCase() {
        if (!m_display.isEmpty())
            ssh(kEnv + "vncserver -kill " + m_display);
    }

    // The site links the stand-ins into the login hosts' /usr/local/bin, ahead of the real
    // programs on the PATH of every ssh session, so they answer to the cluster's names.
    void standInsAreOnThePath() {
        const Remote which = ssh("readlink -f \"$(command -v vncserver)\" \"$(command -v vncpasswd)\"");
        QCOMPARE(
            which.out.split('\n', Qt::SkipEmptyParts),
            (QStringList{ORBEN_SOURCE_DIR "/tests/site/bin/vncserver", ORBEN_SOURCE_DIR "/tests/site/bin/vncpasswd"}));
    }

    void desktopOverSsh() {
        const Remote start = ssh(kEnv + "vncserver -geometry 1024x768 -otp -novncauth -nohttpd");
        QVERIFY2(start.finished, "vncserver kept the SSH channel open");
        QVERIFY2(start.status == 0, qPrintable(start.err));
        const VncServerReport report = parse_vncserver_output(start.err.split('\n'));
        m_display = report.display;
        QVERIFY2(report.display.startsWith("login1-pallix:"), qPrintable(start.err));

        const Remote uid = ssh("id -u");
        const Remote ps = ssh("ps auxnww|grep Xvnc|grep -v grep");
        const QStringList lines = process_lines_of_uid(ps.out, uid.out.trimmed());
        QCOMPARE(lines.size(), 1);
        const XvncLine parsed = parse_xvnc_line(lines.first());
        QVERIFY(parsed.process);
        QCOMPARE(parsed.process->display, report.display);
        QCOMPARE(parsed.process->geometry, QString("1024x768"));
        QVERIFY(vnc_login(kHost, parsed.process->port, report.otp));

        const Remote passwd = ssh(kEnv + "vncpasswd -o -display " + report.display);
        const auto fresh = otp_from_vncpasswd_output(passwd.err.split('\n'));
        QVERIFY(fresh);
        QVERIFY(vnc_login(kHost, parsed.process->port, *fresh));
        QVERIFY(!vnc_login(kHost, parsed.process->port, report.otp));

        QCOMPARE(ssh(kEnv + "vncserver -kill " + report.display).status, 0);
        QVERIFY(ssh("ps auxnww|grep Xvnc|grep -v grep").out.trimmed().isEmpty());
        m_display.clear();
    }
};

QTEST_GUILESS_MAIN(SiteTestExternalVncStandins)
#include "site_test_external_vnc_standins.moc"
