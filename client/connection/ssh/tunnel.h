#pragma once
// A tunnel served by the transport's loop: the handle SshSession::serve_tunnel returns.
#include <memory>

namespace orben {

class SshSession;
namespace sshloop {
struct TunnelControl;
}

class SshTunnel {
public:
    SshTunnel(std::shared_ptr<SshSession> session, std::shared_ptr<sshloop::TunnelControl> control, int port);
    ~SshTunnel() = default; // a tunnel runs on until close() or the end of its transport
    SshTunnel(const SshTunnel&) = delete;
    SshTunnel& operator=(const SshTunnel&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    // Stops the listener and every connection it carries, without waiting: when it returns
    // the port can be bound again (with address reuse); the transport's loop closes the
    // connections and awaits the server's closes of their channels.
    void close();
    // False once closed or when its transport has ended.
    [[nodiscard]] bool is_running() const;

private:
    std::shared_ptr<SshSession> m_session;
    std::shared_ptr<sshloop::TunnelControl> m_control;
    int m_port;
};

} // namespace orben
