/*
 * Checks from outside the client that a step really took effect: server logs show who connected,
 * pixels of the X display show what is visible, and SHA-256 sums are taken of files on both ends.
 * Log checks compare against a count or record size taken before the step, so earlier connections
 * do not pass for new ones. Checks that return text give an empty string for success and a reason
 * otherwise. SharedViewer acts as bob and keeps his tunnel and viewer running until it is
 * destroyed.
 */
#include "tests/demo/tour_evidence.h"

#include "client/connection/free_port.h"
#include "client/connection/session_manager/session_manager.h"
#include "tests/demo/tour_gui.h"
#include "tests/support/site_pictures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

namespace orben::tour {
namespace site = orben::test::site;

namespace {

const QString PALLIX = QString::fromLatin1(site::PALLIX.address);
const QString PALLIX_MANAGER = QStringLiteral("10.1.20.151");
// What TigerVNC's Xvnc logs once a viewer has passed authentication.
const QByteArray AUTHENTICATED = QByteArrayLiteral("VNCSConnST:  Server default pixel format");

// Only a desktop name as the client lists them reaches a command line.
bool plain_desktop_name(const QString& desktop) {
    // The name is pasted unquoted into a remote shell command, so spaces, quotes and slashes must
    // not match. "host:12" passes; "host" and "host:1234" do not.
    return QRegularExpression(QStringLiteral("^[A-Za-z0-9.-]+:[0-9]{1,3}$")).match(desktop).hasMatch();
}

QString tour_display() { return qEnvironmentVariable("DISPLAY"); }

// Takes a fraction, not a percentage: 0.0312 becomes "3.1%".
QString percent(double share) { return QString::number(share * 100, 'f', 1) + QLatin1Char('%'); }

// The share of the tour's display in the desktop's colour, and whether the picture shows
// anything at all.
struct Seen {
    double share = 0;
    // Starts as true so that a display not yet looked at counts as showing nothing.
    bool uniform = true;
};
Seen look_for(QRgb marker) {
    // Both measurements come from one grab, so they describe the same moment.
    const QImage screen = site::grab_display(tour_display());
    return {site::colour_share(screen, marker), site::uniform(screen)};
}

// ~bob/.sessionManager as his first login leaves it, unless he has one: the Pallix
// session manager signs his messages with it.
QByteArray bob_secret() {
    const passwd* pw = ::getpwnam(site::BOB.name);
    if (!pw)
        return {};
    const QString path = QString::fromUtf8(pw->pw_dir) + QStringLiteral("/.sessionManager");
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        return f.readAll();
    // The secret is 64 hex digits and a newline. The caller gets exactly the bytes written to the
    // file, newline included, just as when an existing file is read.
    QByteArray secret = QCryptographicHash::hash(QByteArray::number(qint64(::getpid())) +
                                                     QByteArray::number(QDateTime::currentMSecsSinceEpoch()),
                                                 QCryptographicHash::Sha256)
                            .toHex() +
                        '\n';
    if (!f.open(QIODevice::WriteOnly) || f.write(secret) != secret.size())
        return {};
    // Closing flushes the content before the file is handed to bob; an empty result from here on
    // makes connect() give up.
    f.close();
    if (::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0)
        return {};
    f.setPermissions(QFileDevice::ReadOwner);
    return secret;
}

QByteArray otp_log() {
    QFile f(qEnvironmentVariable("ORBEN_SITE_RUN_DIR") + QStringLiteral("/session_manager-pallix/otp.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// A running total over the desktop's log, so viewers that have since left still count. 0 means the
// log was read and has no such line; -1 means the name was refused or the log could not be read.
int authenticated_viewers(const QString& desktop) {
    if (!plain_desktop_name(desktop))
        return -1;
    const site::CommandResult r = site::ssh_run(site::ALICE, PALLIX, QStringLiteral("cat ~/.vnc/%1.log").arg(desktop));
    return r.exit_code == 0 ? int(r.out.count(AUTHENTICATED)) : -1;
}

QString desktop_shown(const QString& desktop, int authenticated_before, int timeout_ms) {
    if (!plain_desktop_name(desktop))
        return QStringLiteral("no desktop name in the table (\"%1\")").arg(desktop);
    const std::optional<QRgb> marker = site::desktop_marker(site::ALICE, PALLIX, desktop);
    if (!marker)
        return QStringLiteral("%1 runs no session of its own (no ~/.vnc/%1.marker)").arg(desktop);
    int authenticated = authenticated_before;
    Seen seen;
    // Both proofs must hold in the same poll: with 1 authentication before, the log must reach 2
    // while the marker colour covers more than 5% of the display. The uniform test rejects a
    // display filled with a single colour, even the marker's own.
    const bool ok = wait_until(
        [&] {
            authenticated = authenticated_viewers(desktop);
            seen = look_for(*marker);
            return authenticated > authenticated_before && seen.share > 0.05 && !seen.uniform;
        },
        timeout_ms);
    if (ok)
        return {};
    // The values of the last poll outlive the wait, so the reason can name the proof that was
    // lacking, authentication first.
    if (authenticated <= authenticated_before)
        return QStringLiteral("no viewer authenticated at %1 (its log)").arg(desktop);
    return QStringLiteral("the display does not show the session of %1 (its colour %2 on %3 of the screen)")
        .arg(desktop, QColor(*marker).name(), percent(seen.share));
}

SharedViewer::~SharedViewer() {
    // Each process gets 5 seconds to end by itself, then is killed and given 2 more. For one that
    // never started or has already ended, these calls do nothing and return at once.
    for (QProcess* p : {&m_viewer, &m_forward}) {
        p->terminate();
        if (!p->waitForFinished(5000))
            p->kill();
        p->waitForFinished(2000);
    }
}

QString SharedViewer::connect(const QString& desktop) {
    if (!plain_desktop_name(desktop))
        return QStringLiteral("no desktop name (\"%1\")").arg(desktop);
    const passwd* pw = ::getpwnam(site::BOB.name);
    const QByteArray secret = bob_secret();
    if (!pw || secret.isEmpty())
        return QStringLiteral("bob has no session manager secret");
    // bob's own login to Pallix carries his session manager traffic, as his client's would.
    const int port = find_free_port();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // sshpass -e reads the password from this variable, which keeps it off the command line.
    env.insert(QStringLiteral("SSHPASS"), QString::fromUtf8(site::BOB.password));
    m_forward.setProcessEnvironment(env);
    m_forward.start(QStringLiteral("sshpass"),
                    {QStringLiteral("-e"), QStringLiteral("ssh"), QStringLiteral("-N"), QStringLiteral("-o"),
                     QStringLiteral("UserKnownHostsFile=") + site::known_hosts(), QStringLiteral("-o"),
                     QStringLiteral("PreferredAuthentications=password"), QStringLiteral("-o"),
                     QStringLiteral("ExitOnForwardFailure=yes"), QStringLiteral("-L"),
                     QStringLiteral("127.0.0.1:%1:%2:20001").arg(port).arg(PALLIX_MANAGER),
                     QStringLiteral("bob@") + PALLIX});
    // start() returns before ssh has logged in, and ssh listens on the local port only after that.
    // ExitOnForwardFailure ends ssh if it cannot take the port.
    if (!site::wait_for_tcp_port(QStringLiteral("127.0.0.1"), quint16(port), std::chrono::seconds(15)))
        return QStringLiteral("bob's forward to the session manager did not come up");
    const SessionManager manager(Configuration{}, QString::number(pw->pw_uid), port, secret);
    const std::optional<QString> otp = manager.getOTP(desktop);
    if (!otp)
        return QStringLiteral("the session manager gave bob no one-time password for %1").arg(desktop);
    // The expected entry is desktop, uid and password separated by single spaces, such as "host:3
    // 1002 " followed by the password, which ties it to this desktop and to bob.
    const QByteArray recorded = desktop.toLatin1() + ' ' + QByteArray::number(pw->pw_uid) + ' ' + otp->toLatin1();
    if (!otp_log().contains(recorded))
        return QStringLiteral("bob's one-time password is not the one the session manager recorded");

    // The viewer reads the obfuscated password from a private file, never a command line.
    QTemporaryDir dir;
    QProcess obfuscate;
    obfuscate.setStandardOutputFile(dir.filePath(QStringLiteral("passwd")));
    obfuscate.start(QStringLiteral("tigervncpasswd"), {QStringLiteral("-f")});
    obfuscate.write(otp->toLatin1() + '\n');
    // End of input tells tigervncpasswd that no further password follows.
    obfuscate.closeWriteChannel();
    if (!obfuscate.waitForFinished(5000) || obfuscate.exitCode() != 0)
        return QStringLiteral("tigervncpasswd failed");
    // Counted before the viewer starts, so viewers already in the log are not taken for bob's.
    const int before = authenticated_viewers(desktop);
    // Display N listens on port 5900 + N: "host:12" gives 5912. The double colon below marks the
    // number as a port, not a display.
    const QString vnc_port = QString::number(5900 + desktop.section(QLatin1Char(':'), 1).toInt());
    m_viewer.start(QStringLiteral("xtigervncviewer"),
                   {QStringLiteral("-passwd"), dir.filePath(QStringLiteral("passwd")), QStringLiteral("-geometry"),
                    QStringLiteral("+240+240"), PALLIX + QStringLiteral("::") + vnc_port});
    // This wait also keeps the temporary directory alive while the viewer reads its password file;
    // the directory is removed on return.
    const bool in = wait_until([&] { return authenticated_viewers(desktop) > before; }, 20000);
    return in ? QString() : QStringLiteral("bob's viewer did not authenticate at %1 (its log)").arg(desktop);
}

// Taken before a console is opened and handed to console_shown() as the index of the first entry
// that counts.
qsizetype console_record_size() { return site::console_record().size(); }

QString console_shown(qsizetype record_before, int timeout_ms) {
    // "channel display 192.168.101.7:<port> from 10.1.30.10:<port>": the client's forward
    // reaches the console from the Tessik login host.
    const QRegularExpression display_channel(
        QStringLiteral("^channel display [0-9.]+:([0-9]+) from %1:[0-9]+$").arg(QLatin1String(site::TESSIK.address)));
    int console_port = 0;
    wait_until(
        [&] {
            // The whole tail is read again at each poll and the last match wins, so of two new
            // channels the later one gives the port.
            const QStringList lines = site::console_record().mid(record_before);
            for (const QString& line : lines)
                if (const auto m = display_channel.match(line); m.hasMatch())
                    console_port = m.captured(1).toInt();
            return console_port != 0;
        },
        timeout_ms);
    if (!console_port)
        return QStringLiteral("no SPICE server recorded a display channel from the Tessik login host");
    // The guest is pictured once and that picture is then searched for on the display. A blank one
    // is refused first, since it could match any plain area. This second wait has its own
    // timeout_ms, so a call can last about twice that.
    const QImage guest = site::guest_screen(console_port);
    if (guest.isNull() || site::uniform(guest))
        return QStringLiteral("the guest behind console port %1 shows nothing").arg(console_port);
    const bool drawn = wait_until(
        [&] { return site::find_picture(site::grab_display(tour_display()), guest).has_value(); }, timeout_ms);
    return drawn ? QString()
                 : QStringLiteral("the display does not show the screen of the guest behind console port %1")
                       .arg(console_port);
}

QByteArray local_sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Hashes from the open file, without loading it whole. An empty file still gives 64 hex
    // digits; only a failed open gives an empty result.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

QByteArray pallix_sha256(const QString& name) {
    // The -- keeps a name starting with a hyphen from being read as an option, and quotes are
    // dropped because the name sits between single quotes.
    const site::CommandResult r =
        site::ssh_run(site::ALICE, PALLIX, QStringLiteral("sha256sum -- '%1'").arg(QString(name).replace('\'', "")));
    // sha256sum prints the digest, then a space and the name, so the text before the first space
    // is the digest. Failure gives an empty result, as in local_sha256(); two failures compare
    // equal, so callers must rule out empty first.
    return r.exit_code == 0 ? r.out.left(r.out.indexOf(' ')) : QByteArray();
}

} // namespace orben::tour
