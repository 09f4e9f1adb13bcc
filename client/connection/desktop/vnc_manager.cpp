/*
 * Lists, starts, opens, shares and ends VNC desktops. The free functions turn replies and listings
 * into records and build the command lines; VncManager sends these over the connection and keeps
 * the results. refresh gathers users, shares and processes, then replaces the four cached fields
 * together under m_mutex, and the getters hand out copies. Creating, killing and sharing finish
 * with refresh_after_change, whose own exception type tells callers that the change was made and
 * only the new listing failed. Opening a desktop needs a tunnel first, then a one-time password,
 * then the viewer.
 */
#include "client/connection/desktop/vnc_manager.h"

#include "client/connection/step_ahead.h"

#include "client/connection/free_port.h"
#include "client/connection/session_manager/reply_literal.h"
#include "client/connection/desktop/parsers.h"
#include "client/platform/external_cmds.h"
#include "client/logging.h"
#include "client/program_args.h"

#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace orben {
namespace {

const Logger& log() { return get_logger("vnc_manager"); }

const QString VNCPASSWD_PREFIX = QStringLiteral("Full control one-time password:");

// Gives text such as "[1001, 1002]" for the warning about an unknown uid.
QString uids_of(const UserMap& users) {
    QStringList uids;
    for (const auto& entry : users)
        uids << entry.first;
    return QLatin1Char('[') + uids.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Whether a listener holds 127.0.0.1:port: a socket without address reuse cannot be bound.
bool port_is_bound(int port) {
    // The probe gives the port up again when it goes out of scope, so a free port stays free for
    // the listener.
    QTcpSocket probe;
    return !probe.bind(QHostAddress::LocalHost, quint16(port), QAbstractSocket::DontShareAddress);
}

// The tunnel listener binds on its own thread; the viewer must not try before it listens.
void wait_until_bound(int port) {
    using namespace std::chrono;
    // After three seconds the wait ends without an error and start_viewer goes on. The steady
    // clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = steady_clock::now() + seconds(3);
    while (!port_is_bound(port) && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
}

// Reads a command's standard error line by line, logging every line that carries no
// one-time password.
QStringList read_error_lines(ExecStreams& streams) {
    QStringList lines;
    // Only an empty read ends the loop. A line of mere white space is not empty before trimming
    // and is kept as an empty string.
    for (QByteArray raw = streams.err.readLine(); !raw.isEmpty(); raw = streams.err.readLine()) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Password lines are left out of the log but still returned, because the callers' parsers
        // need them.
        if (!carries_one_time_password(line))
            log().debug(line);
        lines << line;
    }
    return lines;
}

} // namespace

// --- The decisions ---------------------------------------------------------------------------

std::optional<UserInfo> find_user(const UserMap& users, const QString& uid) {
    // The first entry with this uid wins; no match is an ordinary result, which callers use to
    // drop desktops of unknown owners.
    for (const auto& entry : users)
        if (entry.first == uid)
            return entry.second;
    return std::nullopt;
}

// Each entry holds owner uid, display, geometry, creation time, host address and port, followed by
// pairs of uid and share letter. An unusable entry is dropped by itself and the rest of the list
// survives, while a reply that cannot be read as a whole throws.
QList<SharedSession> shared_sessions_from_reply(const QByteArray& reply, const UserMap& users) {
    const QString command = QStringLiteral("DISPLAYLIST");
    const QString text = QString::fromUtf8(accepted_reply(command, reply)).trimmed();
    QList<SharedSession> result;
    // Blank text is an error, unlike a readable list without entries, which gives an empty result.
    if (text.isEmpty())
        throw SessionManagerError(
            SessionManagerError::Kind::CLOSED,
            QStringLiteral("The session manager closed the connection without a reply to %1").arg(command));
    QList<LiteralEntry> entries;
    try {
        // The parser's exception is turned into SessionManagerError, the type that create_session,
        // kill_owned and refresh_after_change catch.
        entries = parse_reply_literal(text);
    } catch (const ReplyLiteralError& e) {
        log().error(QStringLiteral("Error parsing DISPLAYLIST response: %1").arg(QString::fromUtf8(e.what())));
        throw SessionManagerError(
            SessionManagerError::Kind::UNREADABLE,
            QStringLiteral("The session manager's reply to DISPLAYLIST is not a list of desktops"));
    }
    for (const LiteralEntry& entry : entries) {
        if (entry.size() < 6)
            continue;
        const std::optional<UserInfo> owner = find_user(users, entry[0].toText());
        const std::optional<qint64> port = entry[5].toInteger();
        if (!owner || !port)
            continue;
        QMap<QString, ShareType> shares;
        // Pairs start at index 6: an entry of ten fields has them at 6/7 and 8/9. With nine fields
        // the lone uid at 8 is dropped, since 8 + 1 is not below 9. A uid that occurs twice keeps
        // its last letter.
        for (qsizetype i = 6; i + 1 < entry.size(); i += 2)
            shares.insert(entry[i].toText(), share_type_from_letter(entry[i + 1].toText()));
        result << SharedSession(*owner, entry[1].toText(), entry[2].toText(), entry[3].toText(), entry[4].toText(),
                                int(*port), shares);
    }
    QStringList shown;
    for (const SharedSession& s : result)
        shown << s.owner.uid + QLatin1Char(' ') + s.display;
    log().debug(QStringLiteral("all shares: %1").arg(shown.join(QStringLiteral(", "))));
    return result;
}

QList<OwnedSession> owned_sessions_from_listing(const QString& listing, const QString& uid, const UserMap& users,
                                                const QString& login_addr, const QList<SharedSession>& shared) {
    QList<OwnedSession> result;
    for (const QString& line : process_lines_of_uid(listing, uid)) {
        const XvncLine parsed = parse_xvnc_line(line);
        // A line that cannot be read costs only its own desktop; it is logged and the loop goes
        // on.
        if (parsed.error == XvncLineError::MISSING_FIELDS) {
            log().warning(QStringLiteral("Unable to parse line: %1").arg(line));
            continue;
        }
        if (parsed.error == XvncLineError::NO_DISPLAY || !parsed.process) {
            log().warning(QStringLiteral("Unable to parse display hostnum from %1").arg(line));
            continue;
        }
        const XvncProcess& p = *parsed.process;
        // Matching is by display name alone, so the name in the process table and the one the
        // session manager gives must be spelled alike, e.g. login01:3 in both.
        const bool is_shared =
            std::any_of(shared.begin(), shared.end(), [&](const SharedSession& s) { return s.display == p.display; });
        // The lines were picked by this same uid, so the lookup succeeds for all of them or for
        // none.
        const std::optional<UserInfo> owner = find_user(users, p.uid);
        if (!owner) {
            log().warning(QStringLiteral("VNC session ") + p.uid + QStringLiteral(" not found in UID map:  ") +
                          uids_of(users));
            continue;
        }
        // The process table comes from the login host, so every desktop found in it gets that
        // host's address.
        result << OwnedSession(*owner, p.display, p.geometry, p.created, login_addr, p.port, is_shared);
    }
    return result;
}

// Own desktops are left out because they are in the owned list already. Each copy keeps just this
// user's entry: shares {1001: FULL, 1002: VIEW} become {1002: VIEW} for uid 1002, so other
// people's shares are not passed on.
QList<SharedSession> shared_with_user(const QList<SharedSession>& shared, const QString& uid) {
    QList<SharedSession> result;
    for (const SharedSession& s : shared) {
        if (s.owner.uid == uid || !s.shares.contains(uid))
            continue;
        SharedSession mine = s;
        mine.shares = {{uid, s.shares.value(uid)}};
        result << mine;
    }
    return result;
}

std::optional<QString> session_limit_message(const QList<OwnedSession>& owned, const QString& username) {
    const auto count =
        std::count_if(owned.begin(), owned.end(), [&](const OwnedSession& s) { return s.owner.user == username; });
    // Reaching the limit is enough to refuse, since the count does not yet include the desktop
    // about to be started.
    if (count < VncManager::MAX_GUI_COUNT)
        return std::nullopt;
    return QStringLiteral("Users may only have %1 VNC sessions open at once.").arg(VncManager::MAX_GUI_COUNT);
}

// 1920 and 1080 give the geometry 1920x1080. The -otp switch asks for the one-time password that
// create_session later looks for in the command's output.
QString vncserver_command(int width, int height) {
    return QStringLiteral("vncserver -geometry ") +
           shell_quote(QString::number(width) + QLatin1Char('x') + QString::number(height)) +
           QStringLiteral(" -otp -novncauth -nohttpd");
}

// For display number 3 the pattern is "Xvnc :3 ". The second grep removes the first one's own
// process, whose command line contains the pattern as well.
QString port_lookup_command(const QString& display_number) {
    // The trailing blank keeps display 3 from matching display 30.
    return QStringLiteral("ps aunxww | grep ") +
           shell_quote(QStringLiteral("Xvnc :") + display_number + QLatin1Char(' ')) +
           QStringLiteral(" | grep -v \"grep\"");
}

// The display is text from a listing or from the session manager; quoting makes it reach the
// remote shell as a single word.
QString vncpasswd_command(const QString& display) {
    return QStringLiteral("vncpasswd -o -display ") + shell_quote(display);
}

QString vnc_kill_command(const QString& display) { return QStringLiteral("vncserver -kill ") + shell_quote(display); }

// Builds five desktop fields followed by a pair for each View row whose account has a known uid;
// other rows are left out. Every pair brings its own leading blank, so uids 1002 and 1003 give "
// 1002 V  1003 V" with two blanks between them. Without such rows only the five fields remain.
QString share_parameters(const VncSession& session, const QList<UserShareInfo>& rows,
                         const QMap<QString, QString>& uid_by_account) {
    QStringList pairs;
    for (const UserShareInfo& row : rows)
        if (row.sharetype == ShareType::VIEW && uid_by_account.contains(row.user))
            pairs << QLatin1Char(' ') + uid_by_account.value(row.user) + QStringLiteral(" V");
    const QString text =
        QStringList{session.display, session.geo, session.created, session.hostAddr, QString::number(session.hostPort)}
            .join(QLatin1Char(' ')) +
        pairs.join(QLatin1Char(' '));
    return text.trimmed();
}

// Every user gets a row, with NONE when nothing is shared with them. A share whose uid is not in
// users gets no row.
QList<UserShareInfo> share_rows(const UserMap& users, const QMap<QString, ShareType>& shares) {
    QList<UserShareInfo> rows;
    for (const auto& [uid, user] : users)
        rows << UserShareInfo{user.user, user.username, shares.value(uid, ShareType::NONE)};
    return rows;
}

// --- The manager ---------------------------------------------------------------------------

VncManager::VncManager(std::shared_ptr<HpcConnection> connection, ViewerStarter viewer, Listing listing)
    : m_connection(std::move(connection)), m_viewer(std::move(viewer)) {
    // An empty starter selects the built-in one. Its lambda holds this and uses m_launchers, so it
    // must not be called once the manager is gone.
    if (!m_viewer)
        m_viewer = [this](const QString& otp, int port) { vncviewer(m_launchers, otp, port); };
    // With LATER the lists stay empty until someone calls refresh.
    if (listing == Listing::LATER)
        return;
    // A connection that dropped between the login and the window still gets its window,
    // with empty lists; the window's own refresh reports the failure to the user.
    try {
        refresh();
    } catch (const std::exception& e) {
        get_logger(QStringLiteral("vnc_manager"))
            .warning(QStringLiteral("Unable to list VNC sessions: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Having no session manager gives nullopt, which shares_in reads as no shares. An empty reply is a
// different case and makes shared_sessions_from_reply throw.
std::optional<QByteArray> VncManager::display_list() const {
    if (!m_connection->session_manager()) // none could be set up: no shares known
        return std::nullopt;
    return m_connection->sessionMessage(QStringLiteral("DISPLAYLIST"), QString());
}

QList<SharedSession> VncManager::shares_in(const std::optional<QByteArray>& reply, const UserMap& users) {
    return reply ? shared_sessions_from_reply(*reply, users) : QList<SharedSession>();
}

// Asks the session manager anew instead of using the cached lists, which hold only what concerns
// this user.
QList<SharedSession> VncManager::all_shares(const UserMap& users) const { return shares_in(display_list(), users); }

void VncManager::refresh() {
    // The desktop list and the process listing go out beside the user list (step_ahead.h);
    // the replies are read in that order, so the first failure is the one it always was.
    StepAhead<std::optional<QByteArray>> display_reply([this] { return display_list(); });
    // This job owns a share in the connection, whereas the one above works through this and needs
    // the manager to stay alive until it is done.
    StepAhead<QString> process_listing(
        [connection = m_connection] { return connection->cleanerExec(OWNED_LISTING_COMMAND); });
    const UserMap users = m_connection->get_user_map();
    // The shares have to be read before the process listing is evaluated, because they decide the
    // shared flag of each owned desktop.
    const QList<SharedSession> shared = shares_in(display_reply.take(), users);
    const QString listing = process_listing.take();
    QList<OwnedSession> owned =
        owned_sessions_from_listing(listing, m_connection->uid(), users, m_connection->loginAddr(), shared);
    QList<SharedSession> mine = shared_with_user(shared, m_connection->uid());
    // Keyed by display, this keeps the full shares of the user's own desktops for shares_of;
    // neither m_owned nor m_shared has them.
    QMap<QString, QMap<QString, ShareType>> owned_shares;
    for (const SharedSession& s : shared)
        if (s.owner.uid == m_connection->uid())
            owned_shares.insert(s.display, s.shares);
    // The lock is taken only now, so getters never wait for the network. If anything above throws,
    // the previous lists stay as they were.
    std::lock_guard lock(m_mutex);
    m_owned = std::move(owned);
    m_shared = std::move(mine);
    m_users = users;
    m_owned_shares = std::move(owned_shares);
}

UserMap VncManager::users() const {
    std::lock_guard lock(m_mutex);
    return m_users;
}

QMap<QString, ShareType> VncManager::shares_of(const QString& display) const {
    std::lock_guard lock(m_mutex);
    // An unknown display gives an empty map, the same as a desktop shared with nobody.
    return m_owned_shares.value(display);
}

// Owned desktops come first, in the order kill_session(int) counts them, so a row number below
// their count means the same desktop in both until the next refresh. The elements are copies and
// stay valid after one.
QList<SessionPtr> VncManager::sessions() const {
    std::lock_guard lock(m_mutex);
    QList<SessionPtr> all;
    for (const OwnedSession& s : m_owned)
        all << std::make_shared<OwnedSession>(s);
    for (const SharedSession& s : m_shared)
        all << std::make_shared<SharedSession>(s);
    return all;
}

QList<OwnedSession> VncManager::owned_sessions() const {
    std::lock_guard lock(m_mutex);
    return m_owned;
}

void VncManager::start_viewer(const QString& otp, int port) {
    wait_until_bound(port);
    m_viewer(otp, port);
}

// For login01:3 this looks for "Xvnc :3 " and takes the number after -rfbport; 0 means that no
// usable port was found.
int VncManager::desktop_port(const QString& display) {
    const QString command = port_lookup_command(display_number(display));
    log().info(command);
    return rfbport_from_listing(m_connection->cleanerExec(command));
}

// A returned text is a refusal to show the user, nullopt means the desktop was started, and
// failures throw. The limit is checked against the lists of the last refresh, not a new listing.
std::optional<QString> VncManager::create_session(int width, int height, QString* display) {
    if (auto refused = session_limit_message(owned_sessions(), m_connection->login_info().username))
        return refused;
    const QString command = vncserver_command(width, height);
    log().debug(command);
    ExecStreams streams = m_connection->cleanExec(command);
    log().debug(QStringLiteral("Parsing vncserver stderr output."));
    // Standard error is read to its end before the channel is closed, as the display and the
    // password may stand on different lines.
    const VncServerReport report = parse_vncserver_output(read_error_lines(streams));
    streams.channel->close();
    if (report.display.isEmpty())
        throw std::runtime_error("vncserver did not report a desktop");
    const int port = desktop_port(report.display);
    // Without a port there is nothing to lead a tunnel to, yet vncserver has reported a desktop,
    // so the lists are brought up to date before the error goes out.
    if (port == 0) {
        try { // the listing shows what vncserver left; its own failure must not hide this one
            refresh();
        } catch (const SessionManagerError& e) {
            log().warning(QString::fromUtf8(e.what()));
        }
        throw std::runtime_error("The new desktop " + report.display.toStdString() + " has no VNC port");
    }
    const int local_port = find_free_port();
    m_connection->make_tunnel(local_port, QString::fromLatin1(NEW_DESKTOP_TUNNEL_HOST), port)->start();
    // A missing password does not undo the start: the desktop is running, so it is still reported
    // and listed, just without a viewer.
    if (report.otp.isEmpty())
        log().warning(QStringLiteral("OTP is missing, cannot connect."));
    else
        start_viewer(report.otp, local_port);
    // The name is handed out before the refresh, which may throw; the caller then still knows
    // which desktop was started.
    if (display)
        *display = report.display;
    refresh_after_change();
    return std::nullopt;
}

std::optional<QString> VncManager::own_desktop_password(const VncSession& session) {
    // A display that does not begin with the connection's loginName gets no password from here,
    // and no command is run for it.
    if (!session.display.startsWith(m_connection->loginName()))
        return std::nullopt;
    const QString command = vncpasswd_command(session.display);
    log().debug(QStringLiteral("VNCPASSWD:%1").arg(command));
    ExecStreams streams = m_connection->cleanExec(command);
    const std::optional<QString> otp = otp_from_vncpasswd_output(read_error_lines(streams));
    streams.channel->close();
    if (!otp)
        log().warning(QStringLiteral("OTP not found from vncpasswd"));
    return otp;
}

std::optional<QString> VncManager::shared_desktop_password(const VncSession& session) const {
    const auto& manager = m_connection->session_manager();
    // No session manager counts as no password, so connect_session returns false instead of
    // throwing.
    if (!manager)
        return std::nullopt;
    return manager->getOTP(session.display);
}

// Returns false only when no password was obtained; other failures throw. The tunnel is started
// first and stays started even in that case.
bool VncManager::connect_session(const VncSession& session) {
    const int local_port = find_free_port();
    m_connection->make_tunnel(local_port, session.hostAddr, session.hostPort)->start();
    log().debug(QStringLiteral("uid is %1 disp is %2").arg(session.owner.uid, session.display));
    // The owner's uid decides the source: vncpasswd for the user's own desktop, the session
    // manager for somebody else's.
    const std::optional<QString> otp =
        session.owner.uid == m_connection->uid() ? own_desktop_password(session) : shared_desktop_password(session);
    if (!otp) {
        log().warning(QStringLiteral("OTP is missing, cannot connect."));
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    start_viewer(*otp, local_port);
    return true;
}

void VncManager::kill_session(int row) {
    // Working on one copy keeps the range check and the access on the same list, even if another
    // thread refreshes in between.
    const QList<OwnedSession> owned = owned_sessions();
    if (row < 0 || row >= owned.size())
        throw std::out_of_range("row " + std::to_string(row) + " is not one of the user's own desktops");
    kill_owned(owned[row]);
}

// The desktop is looked up by display among the owned ones, and the record found there is used,
// not the argument. Somebody else's desktop therefore ends in out_of_range.
void VncManager::kill_session(const VncSession& session) {
    for (const OwnedSession& owned : owned_sessions())
        if (owned.display == session.display) {
            kill_owned(owned);
            return;
        }
    throw std::out_of_range("desktop " + session.display.toStdString() + " is not one of the user's own desktops");
}

void VncManager::kill_owned(const OwnedSession& session) {
    // The kill goes ahead when the session manager fails: the shares of a desktop that is
    // gone give nobody anything.
    try {
        // An empty row list makes share_parameters send the desktop's five fields without any uid
        // pair.
        send_shares(session, {});
    } catch (const SessionManagerError& e) {
        log().warning(QStringLiteral("The shares of %1 were not withdrawn: %2")
                          .arg(session.display, QString::fromUtf8(e.what())));
    }
    // Waiting for vncserver -kill to finish keeps the refresh from listing the dying desktop.
    (void)m_connection->cleanerExec(vnc_kill_command(session.display));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    refresh_after_change();
}

// Only a SessionManagerError is rewrapped; other exceptions from refresh pass through unchanged.
void VncManager::refresh_after_change() {
    try {
        refresh();
    } catch (const SessionManagerError& e) {
        throw ListingAfterChangeFailed(e);
    }
}

QList<UserShareInfo> VncManager::get_session_shares(const VncSession& session) const {
    const UserMap users = m_connection->get_user_map();
    log().debug(QStringLiteral("Number of users: %1").arg(users.size()));
    QMap<QString, ShareType> shares;
    // Both owner and display must match. When no shared desktop does, the map stays empty and
    // every row shows NONE.
    for (const SharedSession& s : all_shares(users))
        if (s.owner.uid == session.owner.uid && s.display == session.display) {
            shares = s.shares;
            break;
        }
    return share_rows(users, shares);
}

void VncManager::update_session_shares(const VncSession& session, const QList<UserShareInfo>& shares) {
    // If sending fails, the exception leaves before the refresh and the cached lists stay as they
    // were.
    send_shares(session, shares);
    refresh_after_change();
}

void VncManager::send_shares(const VncSession& session, const QList<UserShareInfo>& shares) {
    // The dialog's rows carry account names but the SHARE message needs uids, so the user list
    // supplies the translation.
    QMap<QString, QString> uid_by_account;
    for (const UserInfo& u : m_connection->getUserList())
        uid_by_account.insert(u.user, u.uid);
    // The text of the reply is not needed. A failure travels on as an exception, which kill_owned
    // logs when it is a SessionManagerError and update_session_shares lets through.
    const QString command = QStringLiteral("SHARE");
    (void)accepted_reply(command,
                         m_connection->sessionMessage(command, share_parameters(session, shares, uid_by_account)));
}

} // namespace orben
