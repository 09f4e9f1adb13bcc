#pragma once
// TCP tunnels through "direct-tcpip" channels of the SSH transport: listeners on local
// ports whose accepted connections the transport carries to a remote address.
#include "client/connection/ssh/session.h"
#include "client/connection/ssh/tunnel.h"
#include "client/platform/socket.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace orben {

// A name that does not resolve (forward_port resolves remote hosts locally).
class ResolveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The first IPv4 address of host as dotted text, resolved here; throws ResolveError.
[[nodiscard]] QString resolve_ipv4(const QString& host);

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
    sock::socket_t m_fd = sock::kNoSocket;
    int m_port;
    QString m_target;
    int m_target_port;
    std::shared_ptr<SshSession> m_transport;
    std::shared_ptr<SshTunnel> m_tunnel;
};

// A tunnel listener, not yet started, that nobody stops: start() binds and starts it on
// the transport, which owns it from then on; it runs until the transport closes, whatever
// happens to this object. A bind failure is logged as an error. For tunnels that live as
// long as the connection (a desktop's); one that must be stopped earlier is a ForwardServer.
class DetachedTunnel {
public:
    DetachedTunnel(int local_port, QString target_address, int target_port, bool listen_all,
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
[[nodiscard]] std::shared_ptr<DetachedTunnel> make_tunnel(int local_port, const QString& target_address,
                                                          int target_port, std::shared_ptr<SshSession> transport);

} // namespace orben
