#pragma once
// The live connection to a system: what the connect sequence learned about the login, and
// what runs over the connection: clean execution (clean_exec.h), port forwards
// (forwarding.h) and the session manager.
//
// Every channel of one HpcConnection shares its single SSH transport (SshSession), which
// accepts channels opened and used from several threads at once.
#include "client/config.h"
#include "client/connection/clean_exec.h"
#include "client/connection/forwarding.h"
#include "client/connection/session_manager/session_manager.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/connection/ssh/session.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orben {

// What the connect sequence learned about the login.
struct ConnectionInfo {
    LoginInfo login_info;
    QString uid;                // numeric user id on the login host, decimal text
    QString loginName;          // the login host's host name
    QString loginAddr;          // the login host's first own address
    int web_local_port = 10080; // shown in the status line; no forward is opened for it
    int ssh_local_port = 0;     // local port of the forward to the login host's SSH service
};

// The users of the session manager keyed by uid, in list order; a later entry with the
// same uid replaces the earlier one in its place.
using UserMap = QList<QPair<QString, UserInfo>>;
[[nodiscard]] UserMap user_map(const QList<UserInfo>& users);

// A port forward started with HpcConnection::forward_port and still listening.
struct ActiveForward {
    int local_port = 0;
    QString remote_host; // as the user gave it
    int remote_port = 0;
    bool listen_all = false;
};

class HpcConnection : public QObject {
    Q_OBJECT
public:
    HpcConnection(std::shared_ptr<SshSession> ssh, ConnectionInfo info, std::shared_ptr<SessionManager> session_manager,
                  QObject* parent = nullptr);
    ~HpcConnection() override;

    [[nodiscard]] const LoginInfo& login_info() const { return m_info.login_info; }
    [[nodiscard]] const QString& uid() const { return m_info.uid; }
    [[nodiscard]] const QString& loginName() const { return m_info.loginName; }
    [[nodiscard]] const QString& loginAddr() const { return m_info.loginAddr; }
    [[nodiscard]] int webLocalPort() const { return m_info.web_local_port; }
    [[nodiscard]] int sshLocalPort() const { return m_info.ssh_local_port; }
    [[nodiscard]] const std::shared_ptr<SessionManager>& session_manager() const { return m_session_manager; }
    [[nodiscard]] const std::shared_ptr<SshSession>& transport() const { return m_ssh; }

    // A new SFTP session on the transport; null when the connection is closed.
    [[nodiscard]] std::shared_ptr<SftpSession> get_sftpclient();
    [[nodiscard]] ExecStreams cleanExec(const QString& command, const CommandEnvironment& env = {});
    // The command's whole stdout after the marker, strictly UTF-8 decoded (invalid bytes
    // throw std::runtime_error), without leading and trailing white space.
    [[nodiscard]] QString cleanerExec(const QString& command);

    // Starts a tunnel listener from local_port to remote_host:remote_port;
    // remote_host is resolved here, to IPv4. A busy port throws std::system_error, a name
    // that does not resolve ResolveError; both before anything is started. On a closed
    // connection it logs the warning "Could not forwards <port>:<host>:<port>" instead.
    void forward_port(int local_port, const QString& remote_host, int remote_port, bool listen_all = false);
    // forward_port's checks alone: the local port is free and remote_host resolves; returns
    // the IPv4 address. Blocks on the resolver, which has no deadline of its own: callers on
    // the GUI thread run it elsewhere. Touches no connection state, so any thread may call it.
    [[nodiscard]] static QString check_forward(int local_port, const QString& remote_host);
    // forward_port after check_forward gave address: starts the listener (a failed bind now
    // throws std::system_error), or logs the warning on a closed connection.
    void start_forward(int local_port, const QString& remote_host, const QString& address, int remote_port,
                       bool listen_all = false);
    [[nodiscard]] std::shared_ptr<DetachedTunnel> make_tunnel(int local_port, const QString& target_address,
                                                              int target_port);
    // The forwards started by forward_port that are still listening, in start order.
    [[nodiscard]] QList<ActiveForward> active_forwards() const;
    // Stops the forward listening at local_port: its listener and every connection it
    // carries are closed, and the port is free again when this returns. Unknown port: no-op.
    void stop_forward(int local_port);

    // The session manager's users, asked with the login username.
    [[nodiscard]] QList<UserInfo> getUserList() const;
    [[nodiscard]] UserMap get_user_map() const;
    // The session manager's raw reply to one command.
    [[nodiscard]] QByteArray sessionMessage(const QString& command, const QString& parameters) const;

    // Closes the SSH connection. Every forward and tunnel rides on it, so every listener and
    // every connection it carries stop with it, and their ports are free again.
    void close();

    // The reason the transport found the connection dead, once it has (latched before
    // connection_lost goes out, on any thread): a window that attaches after the loss asks
    // this instead of waiting for a signal that has been sent already. Nothing after close().
    [[nodiscard]] std::optional<QString> lost_reason() const;
    [[nodiscard]] bool is_lost() const { return lost_reason().has_value(); }

signals:
    // The transport found the connection dead (no answer to keep-alives, a socket error, the
    // server gone); emitted once, on the thread that owns this object, with the reason in
    // plain words. Not emitted for close().
    void connection_lost(const QString& reason);

private:
    std::shared_ptr<SshSession> m_ssh;
    ConnectionInfo m_info;
    std::shared_ptr<SessionManager> m_session_manager;
    struct Forward {
        ActiveForward info;
        std::shared_ptr<ForwardServer> server;
    };
    std::vector<Forward> m_forwards; // all carried by m_ssh
    mutable std::mutex m_lost_mutex;
    std::optional<QString> m_lost_reason;
};

} // namespace orben
