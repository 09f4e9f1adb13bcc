#include "client/connection/hpcclient.h"

#include "client/connection/ssh/error.h"
#include "client/logging.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>
#include <thread>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("hpcclient")); }

// A TCP socket bound to port on all interfaces (or 127.0.0.1); -1 with errno on failure.
int bound_socket(int port, bool all_interfaces, bool reuse) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (reuse) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(all_interfaces ? INADDR_ANY : INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int local_port_of(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

bool send_all(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Copies both ways in blocks of at most 1024 bytes until either side ends; no half-close:
// the first end of stream ends both directions.
void pump(int fd, SshChannel& channel) {
    char block[1024];
    for (;;) {
        const ssize_t n = ::recv(fd, block, sizeof block, MSG_DONTWAIT);
        if (n > 0) {
            channel.write(block, n);
            continue;
        }
        if (n == 0)
            return;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return;
        const qint64 got = channel.read_or_fd(block, sizeof block, fd);
        if (got == SshChannel::FD_READY)
            continue;
        if (got == 0 || !send_all(fd, block, got))
            return;
    }
}

void handle(int fd, QString peer_host, int peer_port, QString target, int target_port,
            std::shared_ptr<SshSession> transport) {
    std::unique_ptr<SshChannel> channel;
    try {
        if (transport)
            channel = transport->direct_tcpip(target, target_port, peer_host, peer_port);
    } catch (const std::exception& e) {
        log().exception(QStringLiteral("Error in Handler.handle()"), e);
    }
    if (channel) {
        try {
            pump(fd, *channel);
            channel->close();
        } catch (const std::exception& e) {
            log().debug(QStringLiteral("Tunnel to %1:%2 ended: %3").arg(target).arg(target_port).arg(e.what()));
        }
    }
    ::close(fd);
}

bool is_identifier(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

} // namespace

// --- clean execution ----------------------------------------------------------------------

QString draw_marker() {
    // No cryptographic strength needed: the marker only has to differ from what start-up
    // files and earlier commands print.
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> digits(100000000, 999999999);
    return QStringLiteral("DELIMIT") + QString::number(digits(engine));
}

QString clean_exec_command_line(const QString& marker, const QString& command, const CommandEnvironment& env) {
    QString line = QStringLiteral("echo;echo ") + marker + QLatin1Char(';');
    for (const auto& [name, value] : env) {
        if (!is_identifier(name))
            throw std::invalid_argument("Not a variable name: " + name.toStdString());
        // read -r with an empty IFS keeps the value byte for byte (blanks, backslashes).
        line += QStringLiteral("IFS= read -r %1;export %1;").arg(name);
    }
    return line + command;
}

ExecStreams clean_exec(SshSession& ssh, const QString& command, const CommandEnvironment& env) {
    for (const auto& entry : env)
        if (entry.second.contains(QLatin1Char('\n')) || entry.second.contains(QLatin1Char('\r')))
            throw std::invalid_argument("The value of " + entry.first.toStdString() + " contains a line break");
    const QString marker = draw_marker();
    const QString line = clean_exec_command_line(marker, command, env);
    if (!line.contains(QLatin1String("PASSWORD")))
        log().debug(QStringLiteral("_cleanExec:  %1").arg(line));
    std::shared_ptr<SshChannel> channel = ssh.exec(line.toUtf8());
    if (!env.empty()) {
        QByteArray values;
        for (const auto& entry : env)
            values += entry.second.toUtf8() + '\n';
        channel->write(values);
    }
    const QByteArray marker_bytes = marker.toLatin1();
    for (;;) {
        const QByteArray l = channel->read_line();
        if (l.isEmpty() || l.startsWith(marker_bytes))
            break; // the marker, or end of stream before it: the caller sees empty output
    }
    return ExecStreams{channel, RemoteInput(channel), RemoteOutput(channel, SshChannel::Stream::STDOUT),
                       RemoteOutput(channel, SshChannel::Stream::STDERR)};
}

// --- local ports --------------------------------------------------------------------------

int find_free_port() {
    const int fd = bound_socket(0, true, false);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Unable to bind a local port");
    const int port = local_port_of(fd);
    ::close(fd);
    return port;
}

int check_free_port(int wanted) {
    const int fd = bound_socket(wanted, true, false);
    if (fd >= 0) {
        ::close(fd);
        return wanted;
    }
    log().warning(QStringLiteral("Unable to bind to local port: %1").arg(wanted));
    return find_free_port();
}

// --- tunnels ------------------------------------------------------------------------------

ForwardServer::ForwardServer(int local_port, QString target_address, int target_port, bool listen_all,
                             std::shared_ptr<SshSession> transport)
    : m_port(local_port), m_target(std::move(target_address)), m_target_port(target_port),
      m_transport(std::move(transport)) {
    const QString local = listen_all ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1");
    log().info(QStringLiteral("Going to tunnel remote %1:%2 to %3:%4").arg(m_target).arg(m_target_port).arg(local).arg(local_port));
    m_fd = bound_socket(local_port, listen_all, true);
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

void ForwardServer::serve_forever() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
                errno == ENOMEM) {
                if (errno != EINTR && errno != ECONNABORTED)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // out of resources: breathe
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "accept");
        }
        char host[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        std::thread(handle, fd, QString::fromLatin1(host), int(ntohs(peer.sin_port)), m_target, m_target_port,
                    m_transport)
            .detach();
    }
}

void tunnelTCP(int local_port, const QString& target_address, int target_port, bool listen_all,
               std::shared_ptr<SshSession> transport) {
    ForwardServer server(local_port, target_address, target_port, listen_all, std::move(transport));
    server.serve_forever();
}

TunnelThread::TunnelThread(int local_port, QString target_address, int target_port, bool listen_all,
                           std::shared_ptr<SshSession> transport)
    : m_local_port(local_port), m_target(std::move(target_address)), m_target_port(target_port),
      m_listen_all(listen_all), m_transport(std::move(transport)) {}

void TunnelThread::start() {
    if (std::exchange(m_started, true))
        return;
    std::thread([port = m_local_port, target = m_target, target_port = m_target_port, all = m_listen_all,
                 transport = m_transport] {
        try {
            tunnelTCP(port, target, target_port, all, transport);
        } catch (const std::exception& e) {
            log().exception(QStringLiteral("Tunnel listener on port %1 ended").arg(port), e);
        }
    }).detach();
}

std::shared_ptr<TunnelThread> make_tunnel(int local_port, const QString& target_address, int target_port,
                                          std::shared_ptr<SshSession> transport) {
    return std::make_shared<TunnelThread>(local_port, target_address, target_port, false, std::move(transport));
}

// --- HpcConnection ------------------------------------------------------------------------

HpcConnection::HpcConnection(std::shared_ptr<SshSession> ssh, ConnectionInfo info,
                             std::shared_ptr<SessionManager> session_manager, QObject* parent)
    : QObject(parent), m_ssh(std::move(ssh)), m_info(std::move(info)),
      m_session_manager(std::move(session_manager)) {}

HpcConnection::~HpcConnection() = default;

std::shared_ptr<SftpSession> HpcConnection::get_sftpclient() {
    if (!m_ssh || !m_ssh->is_connected())
        return nullptr;
    return m_ssh->sftp();
}

ExecStreams HpcConnection::cleanExec(const QString& command, const CommandEnvironment& env) {
    if (!m_ssh)
        throw SshClosedError("The SSH connection is closed");
    return clean_exec(*m_ssh, command, env);
}

QString HpcConnection::cleanerExec(const QString& command) {
    ExecStreams streams = cleanExec(command);
    const QByteArray output = streams.out.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(output);
    if (decoder.hasError())
        throw std::runtime_error("The output of the command is not valid UTF-8");
    return text.trimmed();
}

void HpcConnection::forward_port(int local_port, const QString& remote_host, int remote_port, bool listen_all) {
    const int probe = bound_socket(local_port, true, false);
    if (probe < 0)
        throw std::system_error(errno, std::generic_category(),
                                "Unable to bind to local port " + std::to_string(local_port));
    ::close(probe);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = remote_host.toUtf8();
    if (const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &found); rc != 0)
        throw ResolveError("Unable to resolve " + name.toStdString() + ": " + ::gai_strerror(rc));
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, address, sizeof address);
    ::freeaddrinfo(found);
    if (!m_ssh || !m_ssh->is_connected()) { // closed: nothing could be carried
        log().warning(QStringLiteral("Could not forwards %1:%2:%3").arg(local_port).arg(remote_host).arg(remote_port));
        return;
    }
    auto thread = std::make_shared<TunnelThread>(local_port, QString::fromLatin1(address), remote_port, listen_all, m_ssh);
    thread->start();
    m_forward_threads.push_back(thread);
    m_forward_transports.push_back(m_ssh);
    m_active_forwards.append(ActiveForward{local_port, remote_host, remote_port, listen_all});
}

QList<ActiveForward> HpcConnection::active_forwards() const { return m_active_forwards; }

// The listener threads of this transport cannot be stopped yet: the forward is only
// forgotten here until the transport serves tunnels in its own loop.
void HpcConnection::stop_forward(int local_port) {
    m_active_forwards.removeIf([&](const ActiveForward& f) { return f.local_port == local_port; });
}

std::shared_ptr<TunnelThread> HpcConnection::make_tunnel(int local_port, const QString& target_address,
                                                         int target_port) {
    return orben::make_tunnel(local_port, target_address, target_port, m_ssh);
}

UserMap user_map(const QList<UserInfo>& users) {
    UserMap map;
    for (const UserInfo& u : users) {
        auto it = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == u.uid; });
        if (it != map.end())
            it->second = u;
        else
            map.append({u.uid, u});
    }
    return map;
}

// A connection without a session manager (none could be set up) knows only its own user,
// as one whose session manager refuses every message does.
QList<UserInfo> HpcConnection::getUserList() const {
    if (!m_session_manager)
        return {UserInfo{m_info.login_info.username, QString(), m_info.uid}};
    return m_session_manager->getUserList(m_info.login_info.username);
}

UserMap HpcConnection::get_user_map() const { return user_map(getUserList()); }

QByteArray HpcConnection::sessionMessage(const QString& command, const QString& parameters) const {
    if (!m_session_manager)
        return {};
    return m_session_manager->sessionMessage(command, parameters);
}

void HpcConnection::close() {
    if (m_ssh)
        m_ssh->close();
    for (const auto& transport : m_forward_transports)
        transport->close();
}

} // namespace orben
