/*
 * Stops a tunnel by request: close() raises stop_wanted under the control's mutex, wakes the loop
 * and waits for stopped.
 */
#include "client/connection/ssh/tunnel.h"

#include "client/connection/ssh/loop.h"
#include "client/connection/ssh/session.h"

namespace orben {

SshTunnel::SshTunnel(std::shared_ptr<SshSession> session, std::shared_ptr<sshloop::TunnelControl> control, int port)
    : m_session(std::move(session)), m_control(std::move(control)), m_port(port) {}

void SshTunnel::close() {
    std::unique_lock lock(m_control->m);
    if (m_control->stopped)
        return;
    m_control->stop_wanted = true;
    m_session->loop().wake();
    // Waiting releases the mutex, so stopped can be set meanwhile; the predicate ignores spurious
    // wake-ups.
    m_control->cv.wait_for(lock, std::chrono::seconds(1), [&] { return m_control->stopped; });
}

bool SshTunnel::is_running() const {
    std::lock_guard lock(m_control->m);
    return !m_control->stopped && !m_control->stop_wanted;
}

} // namespace orben
