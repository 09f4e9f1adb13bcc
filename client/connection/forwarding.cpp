#include "client/connection/forwarding.h"

#include "client/connection/local_socket.h"
#include "client/logging.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("hpcclient")); }

} // namespace

QString resolve_ipv4(const QString& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    if (const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &found); rc != 0)
        throw ResolveError("Unable to resolve " + name.toStdString() + ": " + ::gai_strerror(rc));
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, address, sizeof address);
    ::freeaddrinfo(found);
    return QString::fromLatin1(address);
}

ForwardServer::ForwardServer(int local_port, QString target_address, int target_port, bool listen_all,
                             std::shared_ptr<SshSession> transport)
    : m_port(local_port), m_target(std::move(target_address)), m_target_port(target_port),
      m_transport(std::move(transport)) {
    const QString local = listen_all ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1");
    log().info(QStringLiteral("Going to tunnel remote %1:%2 to %3:%4")
                   .arg(m_target)
                   .arg(m_target_port)
                   .arg(local)
                   .arg(local_port));
    m_fd = bind_tcp_socket(local_port, listen_all, true);
    if (m_fd < 0 || ::listen(m_fd, 128) != 0) {
        const int err = errno;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        throw std::system_error(err, std::generic_category(),
                                "Unable to listen on " + local.toStdString() + ":" + std::to_string(local_port));
    }
    m_port = local_port_of(m_fd);
}

ForwardServer::~ForwardServer() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void ForwardServer::start() {
    if (m_fd < 0)
        return;
    const int fd = std::exchange(m_fd, -1);
    if (!m_transport || !m_transport->is_connected()) {
        log().warning(QStringLiteral("Tunnel on port %1 not started: the SSH connection is closed").arg(m_port));
        ::close(fd);
        return;
    }
    m_tunnel = m_transport->serve_tunnel(fd, m_target, m_target_port, m_port);
}

void ForwardServer::close() {
    if (m_tunnel)
        m_tunnel->close();
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

bool ForwardServer::is_running() const { return m_tunnel && m_tunnel->is_running(); }

DetachedTunnel::DetachedTunnel(int local_port, QString target_address, int target_port, bool listen_all,
                               std::shared_ptr<SshSession> transport)
    : m_local_port(local_port), m_target(std::move(target_address)), m_target_port(target_port),
      m_listen_all(listen_all), m_transport(std::move(transport)) {}

void DetachedTunnel::start() {
    if (std::exchange(m_started, true))
        return;
    try {
        // The server object goes out of scope at once; the started listener lives on in the
        // transport.
        ForwardServer server(m_local_port, m_target, m_target_port, m_listen_all, m_transport);
        server.start();
    } catch (const std::exception& e) {
        log().exception(QStringLiteral("Tunnel listener on port %1 ended").arg(m_local_port), e);
    }
}

std::shared_ptr<DetachedTunnel> make_tunnel(int local_port, const QString& target_address, int target_port,
                                            std::shared_ptr<SshSession> transport) {
    return std::make_shared<DetachedTunnel>(local_port, target_address, target_port, false, std::move(transport));
}

} // namespace orben
