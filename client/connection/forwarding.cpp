/*
 * Binds local TCP listeners and hands them to the SSH transport, which serves the accepted
 * connections. ForwardServer binds in its constructor, so a busy port shows up there, and gives
 * the socket away in start(), keeping only a tunnel handle for close() and is_running().
 * DetachedTunnel puts the bind off until its own start() and drops the ForwardServer right after,
 * so no handle is left to stop that listener with.
 */
#include "client/connection/forwarding.h"

#include "client/connection/local_socket.h"
#include "client/logging.h"

#include <string>
#include <system_error>
#include <utility>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("hpcclient")); }

} // namespace

QString resolve_ipv4(const QString& host) {
    const std::string name = host.toStdString();
    const sock::Resolved found = sock::resolve(name, 0, true);
    if (found.addresses.empty())
        throw ResolveError("Unable to resolve " + name + ": " + found.error);
    return QString::fromStdString(sock::numeric_host(found.addresses.front()));
}

ForwardServer::ForwardServer(int local_port, QString target_address, int target_port, bool listen_all,
                             std::shared_ptr<SshSession> transport)
    : m_port(local_port), m_target(std::move(target_address)), m_target_port(target_port),
      m_transport(std::move(transport)) {
    // Used for the messages only; the bind below takes listen_all itself.
    const QString local = listen_all ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1");
    log().info(QStringLiteral("Going to tunnel remote %1:%2 to %3:%4")
                   .arg(m_target)
                   .arg(m_target_port)
                   .arg(local)
                   .arg(local_port));
    int error = 0;
    m_fd = bind_tcp_socket(local_port, listen_all, true, error);
    if (m_fd != sock::kNoSocket && !sock::listen_on(m_fd, 128)) {
        // The error is read before the socket is closed, since closing may overwrite it. The close
        // has to happen here because a constructor that throws never runs its destructor.
        error = sock::last_socket_error();
        sock::close_socket(std::exchange(m_fd, sock::kNoSocket));
    }
    if (m_fd == sock::kNoSocket) {
        throw std::system_error(sock::socket_error_code(error),
                                "Unable to listen on " + local.toStdString() + ":" + std::to_string(local_port));
    }
    // Asks the socket, so that port() is right even for local_port 0, where the system picks the
    // number.
    m_port = local_port_of(m_fd);
}

ForwardServer::~ForwardServer() { sock::close_socket(m_fd); }

void ForwardServer::start() {
    if (m_fd == sock::kNoSocket)
        return;
    // From here m_fd is empty: a second start() returns early, and the destructor cannot close a
    // socket the transport is serving.
    const sock::socket_t fd = std::exchange(m_fd, sock::kNoSocket);
    if (!m_transport || !m_transport->is_connected()) {
        log().warning(QStringLiteral("Tunnel on port %1 not started: the SSH connection is closed").arg(m_port));
        sock::close_socket(fd);
        return;
    }
    m_tunnel = m_transport->serve_tunnel(fd, m_target, m_target_port, m_port);
}

void ForwardServer::close() {
    // After start() the listener is reached through m_tunnel; before it, through m_fd. Handling
    // both lets close() work in either state and be called again.
    if (m_tunnel)
        m_tunnel->close();
    sock::close_socket(std::exchange(m_fd, sock::kNoSocket));
}

bool ForwardServer::is_running() const { return m_tunnel && m_tunnel->is_running(); }

DetachedTunnel::DetachedTunnel(int local_port, QString target_address, int target_port, bool listen_all,
                               std::shared_ptr<SshSession> transport)
    : m_local_port(local_port), m_target(std::move(target_address)), m_target_port(target_port),
      m_listen_all(listen_all), m_transport(std::move(transport)) {}

void DetachedTunnel::start() {
    // Set before the attempt, so a start that failed is not tried again.
    if (std::exchange(m_started, true))
        return;
    try {
        // The server object goes out of scope at once; the started listener lives on in the
        // transport.
        ForwardServer server(m_local_port, m_target, m_target_port, m_listen_all, m_transport);
        server.start();
    } catch (const std::exception& e) {
        // The exception ends here, so the caller learns of a failed bind from the log only.
        log().exception(QStringLiteral("Tunnel listener on port %1 ended").arg(m_local_port), e);
    }
}

std::shared_ptr<DetachedTunnel> make_tunnel(int local_port, const QString& target_address, int target_port,
                                            std::shared_ptr<SshSession> transport) {
    return std::make_shared<DetachedTunnel>(local_port, target_address, target_port, false, std::move(transport));
}

} // namespace orben
