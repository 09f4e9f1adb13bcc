#pragma once
// Logging in to a cluster of the simulated site the way the connect sequence does (SSH with
// the password, clean execution for uid, host name and address, the SSH forward and the
// session manager tunnel), and the site set-up the cluster window tests need: a desktop that
// paints a known colour and an X server for viewers.
#include "client/connection/free_port.h"
#include "client/connection/hpcclient.h"
#include "client/connection/session_manager/session_manager.h"
#include "client/installation.h"
#include "tests/support/site.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

namespace cluster_site {

namespace site = orben::test::site;

struct Cluster {
    QString name;          // "pallix", "zorvin"
    QString login_address; // sshd
    QString manager;       // session manager address
};
inline const Cluster PALLIX{"pallix", "10.1.20.10", "10.1.20.151"};
inline const Cluster ZORVIN{"zorvin", "10.168.160.10", "10.168.160.21"};

// The colour the test desktops paint their root window in, so a screenshot of the viewer can
// tell the remote desktop from anything else.
inline constexpr QRgb DESKTOP_COLOUR = 0x3366cc;

inline void write_owned(const QString& path, const QByteArray& data, const passwd* pw, QFile::Permissions perms) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    QVERIFY(::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0);
    f.setPermissions(perms);
}

// ~/.vnc/xstartup.turbovnc painting the desktop and showing a terminal.
inline void prepare_account(const char* user) {
    const passwd* pw = ::getpwnam(user);
    QVERIFY(pw);
    const QString home = QString::fromUtf8(pw->pw_dir);
    QDir().mkpath(home + "/.vnc");
    QVERIFY(::chown(QFile::encodeName(home + "/.vnc").constData(), pw->pw_uid, pw->pw_gid) == 0);
    QFile::setPermissions(home + "/.vnc", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    write_owned(home + "/.vnc/xstartup.turbovnc",
                "#!/bin/sh\nxsetroot -solid '#3366cc'\n"
                "exec xterm -geometry 60x8+60+60 -e sh -c 'echo Remote desktop of $(id -un) on $(hostname); "
                "exec sleep 3600'\n",
                pw, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The Pallix secret file as the connect sequence leaves it (64 hex digits and a line feed,
// mode 0400); the secret is the file's content.
inline QByteArray pallix_secret(const char* user) {
    const passwd* pw = ::getpwnam(user);
    const QString path = QString::fromUtf8(pw->pw_dir) + "/.sessionManager";
    QFile::remove(path);
    QByteArray random(32, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), 8);
    const QByteArray secret = random.toHex() + "\n";
    write_owned(path, secret, pw, QFile::ReadOwner);
    return secret;
}

// A live connection for account on cluster c, with both tunnels running. The session
// manager tunnel leads to the cluster's service, or to stand_in:stand_in_port when given (a
// stand-in; the login host reaches the workstation address).
inline std::shared_ptr<orben::HpcConnection> log_in(const Cluster& c, const site::Account& account,
                                                    const QString& stand_in = {}, int stand_in_port = 0) {
    using namespace orben;
    SshConnectOptions o;
    o.host = c.login_address;
    o.username = QString::fromUtf8(account.name);
    o.password = QString::fromUtf8(account.password);
    o.known_hosts_file = site::known_hosts();
    std::shared_ptr<SshSession> ssh = SshSession::connect(o);
    QString uid, name, address;
    {
        // Gone before the returned connection is made: a connection's destructor clears the
        // transport's loss handler, which would leave the returned one deaf to a lost link.
        HpcConnection probe(ssh, ConnectionInfo{}, nullptr);
        uid = probe.cleanerExec("id -u");
        name = probe.cleanerExec("hostname");
        address = probe.cleanerExec("hostname -i | awk -F' ' '{print $1}'");
    }
    const int ssh_port = find_free_port();
    make_tunnel(ssh_port, "127.0.0.1", 22, ssh)->start();
    const int manager_port = find_free_port();
    make_tunnel(manager_port, stand_in.isEmpty() ? c.manager : stand_in, stand_in.isEmpty() ? 20001 : stand_in_port,
                ssh)
        ->start();
    for (int port : {ssh_port, manager_port})
        if (!site::wait_for_tcp_port("127.0.0.1", quint16(port), std::chrono::seconds(10)))
            qFatal("a tunnel does not listen");
    const QByteArray secret = c.name == "pallix" ? pallix_secret(account.name) : shared_session_manager_secret();
    auto manager = std::make_shared<SessionManager>(Configuration{}, uid, manager_port, secret);
    ConnectionInfo info{LoginInfo{o.username, o.password}, uid, name, address, 10080, ssh_port};
    return std::make_shared<HpcConnection>(ssh, info, manager);
}

// --- Processes ------------------------------------------------------------------------------

struct Process {
    pid_t pid;
    QByteArray cmdline; // arguments joined by blanks
};

inline QList<Process> processes() {
    QList<Process> out;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile f("/proc/" + entry + "/cmdline");
        if (f.open(QIODevice::ReadOnly))
            out << Process{pid, f.readAll().replace('\0', ' ')};
    }
    return out;
}

inline QList<pid_t> pids_of(const QByteArray& needle) {
    QList<pid_t> pids;
    for (const Process& p : processes())
        if (p.cmdline.contains(needle))
            pids << p.pid;
    return pids;
}

// The command lines that contain secret.
inline QList<QByteArray> command_lines_with(const QByteArray& secret) {
    QList<QByteArray> out;
    for (const Process& p : processes())
        if (!secret.isEmpty() && p.cmdline.contains(secret))
            out << p.cmdline;
    return out;
}

// --- An X server for the viewers and terminals ----------------------------------------------

class Xvfb {
public:
    explicit Xvfb(int display = 150) : m_display(":" + QString::number(display)) {
        m_process.start("Xvfb", {m_display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        m_process.waitForStarted();
        for (int i = 0; i < 100 && !QFile::exists("/tmp/.X11-unix/X" + QString::number(display)); ++i)
            QTest::qWait(50);
        qputenv("DISPLAY", m_display.toUtf8());
    }
    ~Xvfb() {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    [[nodiscard]] bool running() const { return m_process.state() == QProcess::Running; }
    [[nodiscard]] QString display() const { return m_display; }
    // The whole screen.
    [[nodiscard]] QImage grab() const {
        const QString file = QDir::temp().filePath("xvfb-grab.png");
        QProcess::execute("import", {"-display", m_display, "-window", "root", file});
        QImage image(file);
        QFile::remove(file);
        return image;
    }

private:
    QString m_display;
    QProcess m_process;
};

// Pixels of the screen within a small distance of colour.
inline int pixels_near(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(colour)) < 12 && std::abs(qGreen(p) - qGreen(colour)) < 12 &&
                std::abs(qBlue(p) - qBlue(colour)) < 12)
                ++n;
        }
    return n;
}

// The session manager's state file of the shared desktops.
inline QByteArray shares_file(const Cluster& c) {
    QFile f(qEnvironmentVariable("ORBEN_SITE_RUN_DIR") + "/session_manager-" + c.name + "/shares.txt");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArray otp_log(const Cluster& c) {
    QFile f(qEnvironmentVariable("ORBEN_SITE_RUN_DIR") + "/session_manager-" + c.name + "/otp.log");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString uid_of(const char* user) { return QString::number(::getpwnam(user)->pw_uid); }

} // namespace cluster_site
