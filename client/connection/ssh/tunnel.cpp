#include "client/connection/ssh/tunnel.h"

#include "client/connection/ssh/loop.h"
#include "client/connection/ssh/session.h"

#include "client/platform/socket.h"

namespace orben {

SshTunnel::SshTunnel(std::shared_ptr<SshSession> session, std::shared_ptr<sshloop::TunnelControl> control, int port)
    : m_session(std::move(session)), m_control(std::move(control)), m_port(port) {}

void SshTunnel::close() {
    std::lock_guard lock(m_control->m);
    if (m_control->stopped || m_control->stop_wanted)
        return;
    m_control->stop_wanted = true;
    // A shut listener takes no more connections and leaves its port free for a new bind
    // (with address reuse) at once; the loop closes it and the tunnel's connections.
    if (m_control->listen_fd != sock::kNoSocket)
        sock::shutdown_both(m_control->listen_fd);
    m_session->loop().wake();
}

bool SshTunnel::is_running() const {
    std::lock_guard lock(m_control->m);
    return !m_control->stopped && !m_control->stop_wanted;
}

} // namespace orben
