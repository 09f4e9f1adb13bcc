#pragma once
// The live connection to a system and what runs over it: clean execution of remote
// commands (their output without the noise of the account's shell start-up files), TCP
// tunnels through "direct-tcpip" channels, and the choice of local ports.
//
// Every channel of one HpcConnection shares its single SSH transport (SshSession), which
// accepts channels opened and used from several threads at once.
#include "client/config.h"
#include "client/connection/session_manager/session_manager.h"
#include "client/connection/ssh/channel.h"
#include "client/connection/ssh/session.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/connection/ssh/tunnel.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>
#include <utility>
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

// Variables handed to a remote command, in this order. Names are fixed identifiers of the
// callers; values never appear on a command line (they travel over the channel's stdin)
// and must not contain a line break.
using CommandEnvironment = std::vector<std::pair<QString, QString>>;

// One stream of a remote command.
class RemoteOutput {
public:
    RemoteOutput(std::shared_ptr<SshChannel> channel, SshChannel::Stream stream)
        : m_channel(std::move(channel)), m_stream(stream) {}
    // The next line with its line feed; empty at the end of the stream.
    [[nodiscard]] QByteArray readLine() { return m_channel->read_line(m_stream); }
    // Everything up to the end of the stream.
    [[nodiscard]] QByteArray readAll() { return m_channel->read_all(m_stream); }
    [[nodiscard]] qint64 read(char* data, qint64 size) { return m_channel->read(data, size, m_stream); }
    // Without waiting: whether a read would return at once.
    [[nodiscard]] bool dataReady() { return m_channel->data_ready(m_stream); }

private:
    std::shared_ptr<SshChannel> m_channel;
    SshChannel::Stream m_stream;
};

class RemoteInput {
public:
    explicit RemoteInput(std::shared_ptr<SshChannel> channel) : m_channel(std::move(channel)) {}
    void write(const QByteArray& data) { m_channel->write(data); }
    // End of file for the command's stdin.
    void close() { m_channel->send_eof(); }

private:
    std::shared_ptr<SshChannel> m_channel;
};

// The streams of a command started by clean_exec; stdout starts after the marker line.
struct ExecStreams {
    std::shared_ptr<SshChannel> channel; // for exit_status() and close()
    RemoteInput in;
    RemoteOutput out;
    RemoteOutput err;
};

// Runs command on the login host through a fresh session channel. The remote line is
//   echo;echo DELIMIT<9 digits>;<one read-and-export step per variable>;command
// The bare echo ends any partial line a start-up file left; stdout is returned advanced
// past the first line that begins with the marker (at its end when there is none). The
// values of env are written to stdin, one per line, right after the start. The command
// line is logged at DEBUG unless it contains "PASSWORD".
// Throws SshError (an SshClosedError after close) and std::invalid_argument for a
// variable name that is not an identifier or a value with a line break.
[[nodiscard]] ExecStreams clean_exec(SshSession& ssh, const QString& command, const CommandEnvironment& env = {});

// The remote line clean_exec runs for marker, command and the names of env.
[[nodiscard]] QString clean_exec_command_line(const QString& marker, const QString& command,
                                              const CommandEnvironment& env);
// A new marker: "DELIMIT" and a uniformly drawn number from 100000000 to 999999999.
[[nodiscard]] QString draw_marker();

// The local port if a TCP socket can be bound to it on all interfaces; otherwise logs the
// warning "Unable to bind to local port: <port>" and returns find_free_port().
[[nodiscard]] int check_free_port(int wanted);
// A port the system assigns to a socket bound to port 0 on all interfaces (closed again).
[[nodiscard]] int find_free_port();

// A name that does not resolve (forward_port resolves remote hosts locally).
class ResolveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A tunnel listener: accepts on 127.0.0.1 (or 0.0.0.0 with listen_all) at local_port and
// carries every accepted connection through a direct-tcpip channel to target:target_port.
// The connections are served inside the transport's loop (no thread per connection), with
// half-closes passed on both ways.
class ForwardServer {
public:
    // Binds and listens at once (address reuse on, so a port freed by close() can be bound
    // again at once); throws std::system_error when the port cannot be bound.
    ForwardServer(int local_port, QString target_address, int target_port, bool listen_all,
                  std::shared_ptr<SshSession> transport);
    // An unstarted listener is closed; a started one belongs to the transport and runs on
    // until close() or the end of the transport.
    ~ForwardServer();
    ForwardServer(const ForwardServer&) = delete;
    ForwardServer& operator=(const ForwardServer&) = delete;
    // Starts accepting. Without a usable transport the listener is closed at once.
    void start();
    // Stops the listener and every connection it carries; the port is free afterwards.
    void close();
    [[nodiscard]] bool is_running() const;
    [[nodiscard]] int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port;
    QString m_target;
    int m_target_port;
    std::shared_ptr<SshSession> m_transport;
    std::shared_ptr<SshTunnel> m_tunnel;
};

// A tunnel listener, not yet started. start() binds and starts it on the transport, which
// owns it from then on: it runs until the transport closes, whatever happens to this
// object. A bind failure is logged as an error.
class TunnelThread {
public:
    TunnelThread(int local_port, QString target_address, int target_port, bool listen_all,
                 std::shared_ptr<SshSession> transport);
    void start();
    [[nodiscard]] int local_port() const { return m_local_port; }

private:
    int m_local_port;
    QString m_target;
    int m_target_port;
    bool m_listen_all;
    std::shared_ptr<SshSession> m_transport;
    bool m_started = false;
};

// A listener on 127.0.0.1 only; the caller starts it.
[[nodiscard]] std::shared_ptr<TunnelThread> make_tunnel(int local_port, const QString& target_address, int target_port,
                                                        std::shared_ptr<SshSession> transport);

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
    [[nodiscard]] std::shared_ptr<TunnelThread> make_tunnel(int local_port, const QString& target_address,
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

    // Closes the SSH connection, then the transport of every forward: every listener and
    // every connection it carries stop, and their ports are free again.
    void close();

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
    std::vector<Forward> m_forwards;
    std::vector<std::shared_ptr<SshSession>> m_forward_transports;
};

} // namespace orben
