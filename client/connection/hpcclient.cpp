#include "client/connection/hpcclient.h"
#include "client/connection/sftp/sftp_session.h"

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
    log().info(QStringLiteral("Going to tunnel remote %1:%2 to %3:%4")
                   .arg(m_target)
                   .arg(m_target_port)
                   .arg(local)
                   .arg(local_port));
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

TunnelThread::TunnelThread(int local_port, QString target_address, int target_port, bool listen_all,
                           std::shared_ptr<SshSession> transport)
    : m_local_port(local_port), m_target(std::move(target_address)), m_target_port(target_port),
      m_listen_all(listen_all), m_transport(std::move(transport)) {}

void TunnelThread::start() {
    if (std::exchange(m_started, true))
        return;
    try {
        ForwardServer server(m_local_port, m_target, m_target_port, m_listen_all, m_transport);
        server.start();
    } catch (const std::exception& e) {
        log().exception(QStringLiteral("Tunnel listener on port %1 ended").arg(m_local_port), e);
    }
}

std::shared_ptr<TunnelThread> make_tunnel(int local_port, const QString& target_address, int target_port,
                                          std::shared_ptr<SshSession> transport) {
    return std::make_shared<TunnelThread>(local_port, target_address, target_port, false, std::move(transport));
}

// --- HpcConnection ------------------------------------------------------------------------

HpcConnection::HpcConnection(std::shared_ptr<SshSession> ssh, ConnectionInfo info,
                             std::shared_ptr<SessionManager> session_manager, QObject* parent)
    : QObject(parent), m_ssh(std::move(ssh)), m_info(std::move(info)), m_session_manager(std::move(session_manager)) {
    if (!m_ssh)
        return;
    // The transport calls this on its own thread; the signal goes out on this object's.
    // The destructor clears the handler, and the transport never runs it concurrently
    // with that, so `this` is alive whenever it runs.
    m_ssh->set_lost_handler([this](const QString& reason) {
        QMetaObject::invokeMethod(
            this, [this, reason] { emit connection_lost(reason); }, Qt::QueuedConnection);
    });
}

HpcConnection::~HpcConnection() {
    if (m_ssh)
        m_ssh->set_lost_handler({});
}

std::shared_ptr<SftpSession> HpcConnection::get_sftpclient() {
    if (!m_ssh || !m_ssh->is_connected())
        return nullptr;
    return SftpSession::open(m_ssh);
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

QString HpcConnection::check_forward(int local_port, const QString& remote_host) {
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
    return QString::fromLatin1(address);
}

void HpcConnection::forward_port(int local_port, const QString& remote_host, int remote_port, bool listen_all) {
    start_forward(local_port, remote_host, check_forward(local_port, remote_host), remote_port, listen_all);
}

void HpcConnection::start_forward(int local_port, const QString& remote_host, const QString& address, int remote_port,
                                  bool listen_all) {
    if (!m_ssh || !m_ssh->is_connected()) { // closed: nothing could be carried
        log().warning(QStringLiteral("Could not forwards %1:%2:%3").arg(local_port).arg(remote_host).arg(remote_port));
        return;
    }
    auto server = std::make_shared<ForwardServer>(local_port, address, remote_port, listen_all, m_ssh);
    server->start();
    m_forward_transports.push_back(m_ssh);
    m_forwards.push_back(Forward{ActiveForward{local_port, remote_host, remote_port, listen_all}, server});
}

QList<ActiveForward> HpcConnection::active_forwards() const {
    QList<ActiveForward> running;
    for (const Forward& f : m_forwards)
        if (f.server->is_running())
            running.append(f.info);
    return running;
}

void HpcConnection::stop_forward(int local_port) {
    for (auto it = m_forwards.begin(); it != m_forwards.end(); ++it) {
        if (it->info.local_port != local_port)
            continue;
        it->server->close();
        log().info(QStringLiteral("Stopped the forward of local port %1").arg(local_port));
        m_forwards.erase(it);
        return;
    }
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
