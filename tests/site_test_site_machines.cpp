// The site's hosts and consoles as a client meets them: each login host a machine of its own
// (processes, homes), desktops that run a session of their own which a real viewer shows, and
// instance consoles that are real SPICE servers, drawn by the real remote-viewer through the
// client's forward.
#include "client/cloud/link.h"
#include "client/cloud/manager.h"
#include "client/connection/desktop/vnc_manager.h"
#include "client/connection/free_port.h"
#include "site_test_cluster_support.h"
#include "tests/support/site_pictures.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;
using namespace orben::test;
using cluster_site::log_in;

namespace {

const cluster_site::Cluster TESSIK{"tessik", "10.1.30.10", "10.1.20.151"};
constexpr int kConsolePort = 5901; // web-1's console on compute node 192.168.101.7

// Starts a desktop with a one-time password as account on address; returns its name
// ("host:N") and the password.
QPair<QString, QString> start_desktop(const site::Account& account, const QString& address) {
    const site::CommandResult r = site::ssh_run(account, address, QStringLiteral("vncserver -otp -geometry 640x480"));
    const QString err = QString::fromUtf8(r.err);
    const auto name = QRegularExpression(QStringLiteral("started on display (\\S+:\\d+)")).match(err);
    const auto otp = QRegularExpression(QStringLiteral("Full control one-time password: (\\d+)")).match(err);
    if (r.exit_code != 0 || !name.hasMatch() || !otp.hasMatch())
        return {};
    return {name.captured(1), otp.captured(1)};
}

void stop_desktop(const site::Account& account, const QString& address, const QString& desktop) {
    (void)site::ssh_run(account, address, vnc_kill_command(desktop));
}

} // namespace

class SiteTestMachines : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ORBEN_REQUIRE_SITE(); }

    // A process started on Pallix runs on Pallix only; a file left in a Pallix home is in
    // Tessik's too (one file system) but not in Zorvin's.
    void login_hosts_are_machines_of_their_own() {
        if (qgetenv("ORBEN_SITE_PIDNS") != "1")
            QSKIP("this kernel gave the site no PID namespaces: its hosts share one process view");
        const QString mark = QStringLiteral("machine-mark-%1").arg(QCoreApplication::applicationPid());
        const site::CommandResult started = site::ssh_run(
            site::ALICE, site::PALLIX.address,
            QStringLiteral("setsid -f bash -c 'exec -a %1 sleep 120' </dev/null >/dev/null 2>&1; echo %1 > %1")
                .arg(mark));
        QCOMPARE(started.exit_code, 0);
        const auto sees = [&](const char* address, const QString& command) {
            return site::ssh_run(site::ALICE, address, command).out.contains(mark.toUtf8());
        };
        const QString ps = QStringLiteral("ps -eo args");
        const QString cat = QStringLiteral("cat ") + mark;
        QVERIFY(sees(site::PALLIX.address, ps));
        QVERIFY(!sees(site::ZORVIN.address, ps));
        QVERIFY(!sees(site::TESSIK.address, ps));
        QVERIFY(sees(site::PALLIX.address, cat));
        QVERIFY(sees(site::TESSIK.address, cat));
        QVERIFY(!sees(site::ZORVIN.address, cat));
        (void)site::ssh_run(site::ALICE, site::PALLIX.address, QStringLiteral("pkill -f %1; rm -f %1").arg(mark));
    }

    // The listing the client reads on a login host shows that host's desktops only.
    void zorvin_lists_no_pallix_desktop() {
        if (qgetenv("ORBEN_SITE_PIDNS") != "1")
            QSKIP("this kernel gave the site no PID namespaces: its hosts share one process view");
        const auto [desktop, otp] = start_desktop(site::ALICE, site::PALLIX.address);
        QVERIFY(!desktop.isEmpty());
        const QByteArray on_pallix = site::ssh_run(site::ALICE, site::PALLIX.address, OWNED_LISTING_COMMAND).out;
        const QByteArray on_zorvin = site::ssh_run(site::ALICE, site::ZORVIN.address, OWNED_LISTING_COMMAND).out;
        stop_desktop(site::ALICE, site::PALLIX.address, desktop);
        QVERIFY2(on_pallix.contains(desktop.toUtf8()), on_pallix.constData());
        QVERIFY2(!on_zorvin.contains("Xvnc"), on_zorvin.constData());
    }

    // The desktop's own session is on its screen, and a real viewer that authenticated with
    // the desktop's one-time password shows that screen.
    void desktop_session_is_seen_by_a_viewer() {
        const auto [desktop, otp] = start_desktop(site::BOB, site::PALLIX.address);
        QVERIFY(!desktop.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(site::desktop_marker(site::BOB, site::PALLIX.address, desktop).has_value(), 10000);
        const QRgb marker = *site::desktop_marker(site::BOB, site::PALLIX.address, desktop);
        QImage screen;
        // The session's clients come up after the desktop does.
        QTRY_VERIFY_WITH_TIMEOUT(
            (screen = site::grab_desktop(site::BOB, site::PALLIX.address, desktop),
             site::colour_share(screen, marker) > 0.3 && site::colour_share(screen, marker) < 0.95),
            15000);

        site::PrivateDisplay display;
        QVERIFY(display.running());
        QTemporaryDir dir;
        QProcess obfuscate;
        obfuscate.setStandardOutputFile(dir.filePath("passwd"));
        obfuscate.start("tigervncpasswd", {"-f"});
        obfuscate.write(otp.toLatin1() + "\n");
        obfuscate.closeWriteChannel();
        QVERIFY(obfuscate.waitForFinished(5000));
        const QString port = QString::number(5900 + desktop.section(':', 1).toInt());
        QProcess viewer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display.name());
        viewer.setProcessEnvironment(env);
        viewer.start("xtigervncviewer",
                     {"-passwd", dir.filePath("passwd"), QString("%1::%2").arg(site::PALLIX.address, port)});
        QImage seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen = site::grab_display(display.name()), site::colour_share(seen, marker) > 0.2),
                                 20000);
        viewer.terminate();
        viewer.waitForFinished(5000);
        const QByteArray log = site::ssh_run(site::BOB, site::PALLIX.address, "cat ~/.vnc/" + desktop + ".log").out;
        stop_desktop(site::BOB, site::PALLIX.address, desktop);
        QVERIFY(!site::uniform(seen));
        QVERIFY2(log.contains("VNCSConnST:  Server default pixel format"), log.right(800).constData());
    }

    // remote-viewer reaches the console through the client's forward over the Tessik login:
    // the SPICE server opened a display channel for the forward's far end, and the viewer's
    // window holds the guest's screen.
    void console_is_drawn_through_the_forward() {
        std::shared_ptr<HpcConnection> carol = log_in(TESSIK, site::CAROL);
        const int port = find_free_port();
        carol->forward_port(port, QStringLiteral("192.168.101.7"), kConsolePort);
        QVERIFY(site::wait_for_tcp_port(QStringLiteral("127.0.0.1"), quint16(port), std::chrono::seconds(10)));
        site::PrivateDisplay display;
        QVERIFY(display.running());
        QProcess viewer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display.name());
        viewer.setProcessEnvironment(env);
        viewer.start("/usr/bin/remote-viewer", {QString("spice://127.0.0.1:%1").arg(port)});
        const QString channel =
            QString("channel display 192.168.101.7:%1 from %2:").arg(kConsolePort).arg(TESSIK.login_address);
        QTRY_VERIFY_WITH_TIMEOUT(site::console_record().join('\n').contains(channel), 20000);
        const QImage guest = site::guest_screen(kConsolePort);
        QVERIFY(!guest.isNull());
        QVERIFY(!site::uniform(guest)); // the firmware's text
        QImage seen;
        QTRY_VERIFY_WITH_TIMEOUT(
            (seen = site::grab_display(display.name()), site::find_picture(seen, guest).has_value()), 20000);
        viewer.terminate();
        viewer.waitForFinished(5000);
        carol->close();
    }

    // The cloud login's forward of local port 6082 binds as on a workstation (nothing of the
    // site listens on that port here) and carries the connection to the console proxy from
    // the Tessik login host.
    void console_proxy_forward_binds_as_on_a_workstation() {
        std::shared_ptr<HpcConnection> carol = log_in(TESSIK, site::CAROL);
        const std::shared_ptr<CloudLink> link = make_hpc_cloud_link(carol);
        (void)make_cloud_forwards(*link);
        QProcess ss;
        ss.start("ss", {"-Hltn", "sport = :6082"});
        QVERIFY(ss.waitForFinished(5000));
        const QStringList listeners = QString::fromUtf8(ss.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(listeners.size(), 1);
        QVERIFY2(listeners[0].contains("127.0.0.1:6082"), qPrintable(listeners[0]));
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), CONSOLE_PROXY_PORT);
        QVERIFY(socket.waitForConnected(5000));
        QTRY_VERIFY_WITH_TIMEOUT((socket.waitForReadyRead(50), socket.bytesAvailable() >= 4), 10000);
        QCOMPARE(socket.read(4), QByteArray("REDQ"));
        const QString proxied = QStringLiteral("connect 192.168.101.200:6082 from %1:").arg(TESSIK.login_address);
        QVERIFY(site::console_record().join('\n').contains(proxied));
        socket.close();
        carol->close();
    }
};

QTEST_GUILESS_MAIN(SiteTestMachines)
#include "site_test_site_machines.moc"
