#pragma once
// The VNC desktops of one cluster connection: the ones the user owns on the login host the
// SSH connection reached (from its process table) and the ones other users share with the
// user (from the session manager's DISPLAYLIST). Creates, connects the local viewer to,
// kills and shares desktops.
//
// Every operation blocks its caller for the remote commands and session manager messages it
// needs; callers with a user interface run them on a worker thread, one at a time. The lists
// are guarded, so sessions() may be read from any thread. A failing session manager throws
// SessionManagerError and leaves the lists as they were (ListingAfterChangeFailed when the
// change itself was made).
#include "client/connection/hpcclient.h"
#include "client/connection/desktop/session_types.h"
#include "client/platform/launchers.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orben {

using SessionPtr = std::shared_ptr<const VncSession>;

// A change (create, kill, share) that was made, after which the session manager failed the
// listing: the manager's lists are still those from before the change.
class ListingAfterChangeFailed : public SessionManagerError {
public:
    explicit ListingAfterChangeFailed(const SessionManagerError& e) : SessionManagerError(e) {}
};

// --- The decisions, as plain functions ---------------------------------------------------

// The desktops of a DISPLAYLIST reply. "FAILED MAC", an empty reply or one that is not a
// list literal (logged) throw SessionManagerError; entries with fewer than six items or an
// owner outside users are skipped; an odd last share item is ignored.
QList<SharedSession> shared_sessions_from_reply(const QByteArray& reply, const UserMap& users);

// The user's desktops in a process listing ("ps auxnww" lines, first column the uid).
// Lines that cannot be read are logged and skipped.
QList<OwnedSession> owned_sessions_from_listing(const QString& listing, const QString& uid, const UserMap& users,
                                                const QString& login_addr, const QList<SharedSession>& shared);

// The desktops of other owners that are shared with uid, each with only uid's own entry.
QList<SharedSession> shared_with_user(const QList<SharedSession>& shared, const QString& uid);

// The limit message when the user already owns MAX_GUI_COUNT desktops (owner account name
// equal to username); nothing otherwise.
std::optional<QString> session_limit_message(const QList<OwnedSession>& owned, const QString& username);

// The remote command lines; every value is shell-quoted.
QString vncserver_command(int width, int height);
QString port_lookup_command(const QString& display_number);
QString vncpasswd_command(const QString& display);
QString vnc_kill_command(const QString& display);
inline const QString OWNED_LISTING_COMMAND = QStringLiteral("ps auxnww|grep Xvnc|grep -v grep");

// The SHARE parameter text: the session's five fields, then " <uid> V" for every VIEW row
// whose account is in uid_by_account, the pairs joined by one more blank.
QString share_parameters(const VncSession& session, const QList<UserShareInfo>& rows,
                         const QMap<QString, QString>& uid_by_account);

// One row per user of users, in order, with the type from shares (NONE when absent).
QList<UserShareInfo> share_rows(const UserMap& users, const QMap<QString, ShareType>& shares);

// The uid's entry of the user map, if any.
std::optional<UserInfo> find_user(const UserMap& users, const QString& uid);

// --- The manager ---------------------------------------------------------------------

class VncManager {
public:
    static constexpr int MAX_GUI_COUNT = 4;
    // The far end of the tunnel to a newly created desktop: the login host itself.
    static constexpr const char* NEW_DESKTOP_TUNNEL_HOST = "127.0.0.1";

    // Starts the viewer for a one-time password and a local port; vncviewer by default.
    using ViewerStarter = std::function<void(const QString& otp, int port)>;

    // Whether the constructor lists the desktops. A window lists them on its own worker
    // thread instead, so that making it never waits on the network.
    enum class Listing { AT_ONCE, LATER };

    // Lists the desktops at once unless told otherwise.
    explicit VncManager(std::shared_ptr<HpcConnection> connection, ViewerStarter viewer = {},
                        Listing listing = Listing::AT_ONCE);
    virtual ~VncManager() = default;

    // The operations below are virtual so that window tests can stand in for the cluster.
    virtual void refresh();
    // Owned desktops first, then the ones shared with the user.
    [[nodiscard]] virtual QList<SessionPtr> sessions() const;
    [[nodiscard]] QList<OwnedSession> owned_sessions() const;
    // The user map the last refresh worked with.
    [[nodiscard]] virtual UserMap users() const;
    // Who an owned desktop is shared with (uid to type), from the last refresh.
    [[nodiscard]] virtual QMap<QString, ShareType> shares_of(const QString& display) const;

    // Nothing on success (the viewer has been started, and *display, when given, holds
    // the new desktop's display); the limit message otherwise.
    virtual std::optional<QString> create_session(int width, int height, QString* display = nullptr);
    // Whether the viewer was started; false when no one-time password could be had.
    virtual bool connect_session(const VncSession& session);
    // row indexes sessions() and must name an owned desktop; other rows are refused
    // (std::out_of_range) before anything is done.
    void kill_session(int row);
    // Kills the owned desktop with the session's display; one the last refresh does not
    // list as owned is refused (std::out_of_range). A window uses this form: its table
    // may show an older listing than the manager holds.
    virtual void kill_session(const VncSession& session);
    [[nodiscard]] virtual QList<UserShareInfo> get_session_shares(const VncSession& session) const;
    virtual void update_session_shares(const VncSession& session, const QList<UserShareInfo>& shares);

    [[nodiscard]] const std::shared_ptr<HpcConnection>& connection() const { return m_connection; }

private:
    // The raw DISPLAYLIST reply; nothing without a session manager.
    std::optional<QByteArray> display_list() const;
    static QList<SharedSession> shares_in(const std::optional<QByteArray>& reply, const UserMap& users);
    QList<SharedSession> all_shares(const UserMap& users) const;
    std::optional<QString> own_desktop_password(const VncSession& session);
    std::optional<QString> shared_desktop_password(const VncSession& session) const;
    int desktop_port(const QString& display);
    void start_viewer(const QString& otp, int port);
    void send_shares(const VncSession& session, const QList<UserShareInfo>& shares);
    void refresh_after_change();

    std::shared_ptr<HpcConnection> m_connection;
    ViewerStarter m_viewer;
    void kill_owned(const OwnedSession& session);

    mutable std::mutex m_mutex; // guards the lists, the users and the share maps
    QList<OwnedSession> m_owned;
    QList<SharedSession> m_shared;
    UserMap m_users;
    QMap<QString, QMap<QString, ShareType>> m_owned_shares; // display -> uid -> type
    Launchers m_launchers;                                  // the viewer starts; last, so that they stop first
};

} // namespace orben
