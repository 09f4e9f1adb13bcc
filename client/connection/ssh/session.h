#pragma once
// The SSH transport: one authenticated SSH connection that carries every channel of a
// system (exec channels, PTY shells, direct-tcpip tunnels, SFTP) from many threads at once.
//
// It is built on libssh, whose sessions and channels must never be used by two threads at
// once. The connect (TCP, handshake, host key, authentication) runs on the calling thread;
// from then on one thread of the transport owns the session and runs its event loop
// (client/connection/ssh/loop.h). Every other thread talks to it through requests that
// complete asynchronously: a channel open, a write, a close is queued and the loop is woken;
// reads wait on the channel's own buffer. Nothing holds a lock while waiting on the network.
//
// Deadlines: the TCP connect and the handshake share connect_timeout (5 s), each step of the
// authentication auth_timeout; a channel open with its request (exec, PTY and shell, a
// subsystem, direct-tcpip) request_timeout (20 s by default). A passed deadline fails that
// operation only; the channel, should the server open it later, is closed again.
//
// Keep-alive: after 15 s without a packet from the server the loop sends OpenSSH's
// keepalive@openssh.com request, then again every 10 s; three unanswered (about 45 s of
// silence), or a socket error, end the transport: is_connected() turns false, every
// waiting and later call fails with SshClosedError, and the lost handler is called once.
//
// Channels (SshChannel), tunnels and SFTP sessions keep the transport alive through a
// shared_ptr; after close() every call on them fails with SshClosedError.
#include "client/connection/ssh/known_hosts.h"
#include "client/platform/socket.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct ssh_session_struct;

namespace orben {

class SshChannel;
class SshTunnel;
namespace sshloop {
class Loop;
struct OpenRequest;
} // namespace sshloop

// Asked on the connecting thread when the host is not on record; returns whether the
// user accepts the key. May block (e.g. until the GUI thread has asked the user).
using HostKeyPrompt = std::function<bool(const HostKeyInfo&)>;

struct SshConnectOptions {
    QString host; // name or address to connect to
    int port = 22;
    QString username;
    QString password; // used for the authentication only; not kept afterwards
    // Bound on the TCP connect and on each step of the handshake.
    std::chrono::milliseconds connect_timeout{5000};
    // Bound on each step of the authentication (PAM may take its time to refuse).
    std::chrono::milliseconds auth_timeout{30000};
    // Bound on opening a channel together with its request (exec, shell, subsystem,
    // direct-tcpip).
    std::chrono::milliseconds request_timeout{20000};
    // The name and port the host key is checked and stored under. A connection through a
    // local forward sets the far host and its port 22 here, never 127.0.0.1:<local port>.
    // Empty / unset: host and port.
    QString known_hosts_host;
    std::optional<int> known_hosts_port;
    QString known_hosts_file; // empty: ~/.ssh/known_hosts
    // Unknown hosts are refused when this is empty.
    HostKeyPrompt confirm_unknown_host;
};

class SshSession : public std::enable_shared_from_this<SshSession> {
public:
    // Connects, checks the host key, authenticates with the password (keyboard-interactive
    // with the same password when the server offers only that).
    // Throws SshNetworkError / SshTimeoutError (network), SshHostKeyError,
    // SshAuthenticationError or SshError (protocol).
    [[nodiscard]] static std::shared_ptr<SshSession> connect(const SshConnectOptions& options);

    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // A command on a new session channel (no PTY); the remote account's shell runs it.
    [[nodiscard]] std::unique_ptr<SshChannel> exec(const QByteArray& command);
    // An interactive shell with a pseudo-terminal.
    [[nodiscard]] std::unique_ptr<SshChannel> shell(const QByteArray& term = "vt100", int width = 80, int height = 24);
    // A session channel running a subsystem of the server ("sftp"); its data is bulk, so it
    // gets a large receive window.
    // wait_for_slot false: at the server's limit of session channels (MaxSessions) fail at
    // once instead of waiting for another channel to close.
    [[nodiscard]] std::unique_ptr<SshChannel> subsystem(const QByteArray& name, bool wait_for_slot = true);
    // A "direct-tcpip" channel to host:port as seen from the server; origin is reported to
    // the server as the connection's originator.
    [[nodiscard]] std::unique_ptr<SshChannel> direct_tcpip(const QString& host, int port,
                                                           const QString& origin_host = QStringLiteral("127.0.0.1"),
                                                           int origin_port = 0);
    // Serves a local listener inside the transport's loop, as `ssh -L` does: every accepted
    // connection is carried through a direct-tcpip channel to target:port. listen_fd must
    // be bound and listening; the transport owns it from now on. The tunnel ends with its
    // close() or with the transport. On a closed transport the listener is closed at once.
    [[nodiscard]] std::shared_ptr<SshTunnel> serve_tunnel(sock::socket_t listen_fd, const QString& target, int port,
                                                          int local_port);

    // Called once, on the transport's own thread, when the connection is lost (no answer
    // to keep-alives, a socket error, the server gone), with the reason in plain words.
    // Not called for close(). The handler must not block.
    void set_lost_handler(std::function<void(const QString& reason)> handler);

    // Disconnects and stops every tunnel. Idempotent; every thread waiting on the
    // connection wakes, and its call fails with SshClosedError. Returns when the
    // transport's thread has ended.
    void close();
    [[nodiscard]] bool is_connected() const;
    // Why the transport is no longer connected; empty while it is.
    [[nodiscard]] QString failure() const;

    [[nodiscard]] const HostKey& host_key() const { return m_host_key; }
    [[nodiscard]] const QString& host() const { return m_host; }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] const QString& username() const { return m_username; }
    [[nodiscard]] std::chrono::milliseconds request_timeout() const { return m_request_timeout; }

    // --- for the channel and tunnel classes of this transport --------------------------
    [[nodiscard]] sshloop::Loop& loop() const { return *m_loop; }

private:
    SshSession() = default;
    std::unique_ptr<SshChannel> open_channel(const QString& what, const sshloop::OpenRequest& open_request);

    std::unique_ptr<sshloop::Loop> m_loop;
    HostKey m_host_key;
    QString m_host;
    int m_port = 22;
    QString m_username;
    std::chrono::milliseconds m_request_timeout{20000};
};

} // namespace orben
