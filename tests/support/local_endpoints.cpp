/*
 * Provides loopback servers and a settings file that let tests exercise network code without
 * outside services. The NTP responder and the HTTP endpoints each answer on a thread started in
 * the constructor and joined in the destructor, while the test changes their replies and reads the
 * request counts. Other helpers cover connections that hang and connections that are refused.
 * Ports are known only after construction, so a test creates its endpoints first and then passes
 * their addresses to write_test_installation.
 */
#include "tests/support/local_endpoints.h"

#include "client/constants.h"

#include <QDateTime>
#include <QFile>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <httplib.h>
#include <stdexcept>
#include <toml++/toml.h>

namespace orben::test {
namespace {

// Seconds from 1900, where NTP time starts, to 1970: 25567 days of 86400 seconds. It is added to
// Unix time to get NTP time.
constexpr qint64 kNtpToUnix = 2208988800LL;

sockaddr_in loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binds a socket of the type to 127.0.0.1 on an ephemeral port; returns fd and port.
std::pair<int, quint16> bind_loopback(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    // Port 0 lets the kernel choose; getsockname then overwrites this address with the port it
    // picked.
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof(a);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    return {fd, ntohs(a.sin_port)};
}

} // namespace

NtpResponder::NtpResponder() {
    // The socket is bound before the thread starts, so a request sent early waits in its queue.
    std::tie(m_fd, m_port) = bind_loopback(SOCK_DGRAM);
    m_thread = std::thread([this] { serve(); });
}

NtpResponder::~NtpResponder() {
    // The order matters: the thread notices the flag within about 50 ms, and the descriptor may be
    // closed only once the thread no longer polls it.
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
}

// -1 means that the clock is used; the wider type keeps it apart from every 32-bit value, 0
// included.
void NtpResponder::set_transmit_seconds(std::optional<quint32> seconds) { m_fixed = seconds ? qint64(*seconds) : -1; }

void NtpResponder::serve() {
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char request[1024];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        const ssize_t got = ::recvfrom(m_fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got <= 0)
            continue;
        // Counted before the mode is looked at, so requests left unanswered in SILENT mode count
        // too.
        ++m_requests;
        QByteArray reply(48, '\0');
        reply[0] = 0x1C; // version 3, mode 4 (server)
        const qint64 fixed = m_fixed;
        // With no offset, Unix time 1700000000 becomes 3908988800.
        const quint32 seconds =
            fixed >= 0 ? quint32(fixed) : quint32(QDateTime::currentSecsSinceEpoch() + kNtpToUnix + m_clock_offset);
        // Bytes 40 to 43 carry the whole seconds of the transmit time; the fraction after them
        // stays zero.
        qToBigEndian<quint32>(seconds, reply.data() + 40);
        switch (m_mode.load()) {
        case Mode::SILENT:
            // Continues the outer loop, which skips the sendto below.
            continue;
        case Mode::EMPTY:
            // An empty datagram is still delivered, so the client receives zero bytes instead of
            // timing out.
            reply.clear();
            break;
        case Mode::SHORT:
            // Cuts the reply just before the transmit seconds.
            reply.truncate(40);
            break;
        case Mode::ANSWER:
            break;
        }
        ::sendto(m_fd, reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

HttpEndpoints::HttpEndpoints() : m_server(std::make_unique<httplib::Server>()) {
    m_server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        const QString path = QString::fromStdString(req.path);
        std::lock_guard lock(m_mutex);
        // Counted before the lookup, so paths answered with 404 are included.
        ++m_hits[path];
        const auto it = m_bodies.constFind(path);
        if (it == m_bodies.constEnd()) {
            res.status = 404;
            return;
        }
        res.status = it->second;
        res.set_content(it->first.toStdString(), "text/plain");
    });
    const int port = m_server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw std::runtime_error("cannot bind the HTTP endpoints");
    m_port = quint16(port);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Waits until the server runs, so that stop in the destructor ends the listen call and the
    // join can return.
    while (!m_server->is_running())
        std::this_thread::yield();
}

HttpEndpoints::~HttpEndpoints() {
    m_server->stop();
    m_thread.join();
}

QString HttpEndpoints::url(const QString& path) const {
    // The path is filled in last, so a percent sequence inside it stays as it is.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void HttpEndpoints::set_body(const QString& path, const QByteArray& body, int status) {
    std::lock_guard lock(m_mutex);
    m_bodies[path] = {body, status};
}

int HttpEndpoints::hits(const QString& path) const {
    std::lock_guard lock(m_mutex);
    return m_hits.value(path);
}

SilentTcpListener::SilentTcpListener() {
    // Nothing ever accepts: the kernel completes the handshake from the backlog, and the client
    // then waits for a reply that does not come.
    std::tie(m_fd, m_port) = bind_loopback(SOCK_STREAM);
    ::listen(m_fd, 16);
}

SilentTcpListener::~SilentTcpListener() { ::close(m_fd); }

QString SilentTcpListener::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

quint16 closed_port() {
    // Bound but never listened on; after the close, connections are refused for as long as no
    // other process takes the port.
    const auto [fd, port] = bind_loopback(SOCK_STREAM);
    ::close(fd);
    return port;
}

void write_test_installation(const QString& path, const TestInstallation& v) {
    const QString shipped = client_directory() + QStringLiteral("/configs/installation.toml");
    // Starting from the shipped settings keeps every key that is not set below.
    toml::table table = toml::parse_file(shipped.toStdString());
    auto set = [&table](const char* section, const char* key, auto value) {
        if (!table.contains(section))
            table.insert(section, toml::table{});
        table[section].as_table()->insert_or_assign(key, value);
    };
    set("ntp", "host", v.ntp_host.toStdString());
    set("ntp", "port", std::int64_t(v.ntp_port));
    set("external_address", "echo_page_url", v.echo_page_url.toStdString());
    set("external_address", "echo_https_url", v.echo_https_url.toStdString());
    set("external_address", "echo_plain_url", v.echo_plain_url.toStdString());
    set("external_address", "tls_ca_file", std::string());
    toml::array subst;
    for (const QString& s : v.substituted)
        subst.push_back(s.toStdString());
    set("external_address", "substituted", subst);
    set("update", "version_url", v.version_url.toStdString());
    set("update", "support_url", v.support_url.toStdString());
    std::ofstream out(path.toStdString(), std::ios::trunc);
    out << table << '\n';
    // A failed open also sets the stream's error state, so this one check covers opening as well
    // as writing.
    if (!out)
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace orben::test
