// Winsock. A socket is made non-inheritable as it is created (WSA_FLAG_NO_HANDLE_INHERIT)
// and non-blocking with FIONBIO; Windows has no SIGPIPE. A port is held with
// SO_EXCLUSIVEADDRUSE: SO_REUSEADDR there would let another program bind the same port and
// take a tunnel's connections. WSAPoll takes only the "normal data" bits in events.
#include "client/platform/socket.h"

#include <QString>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>
#include <type_traits>

static_assert(std::is_same_v<orben::sock::socket_t, SOCKET>);
static_assert(orben::sock::kNoSocket == INVALID_SOCKET);

namespace orben::sock {
namespace {

short to_native(short events) {
    return short(((events & kPollIn) ? POLLRDNORM : 0) | ((events & kPollOut) ? POLLWRNORM : 0));
}

short from_native(short revents) {
    return short(((revents & (POLLRDNORM | POLLRDBAND)) ? kPollIn : 0) | ((revents & POLLWRNORM) ? kPollOut : 0) |
                 ((revents & (POLLERR | POLLNVAL)) ? kPollErr : 0) | ((revents & POLLHUP) ? kPollHup : 0));
}

// The errors a user meets most, in the words POSIX systems use, for a Windows that has no
// text of its own for them (Wine's FormatMessage knows no Winsock code).
const char* known_error_text(int error) {
    switch (error) {
    case WSAEACCES:
        return "Permission denied";
    case WSAEADDRINUSE:
        return "Address already in use";
    case WSAEADDRNOTAVAIL:
        return "Cannot assign requested address";
    case WSAENETUNREACH:
        return "Network is unreachable";
    case WSAECONNABORTED:
        return "Software caused connection abort";
    case WSAECONNRESET:
        return "Connection reset by peer";
    case WSAETIMEDOUT:
        return "Connection timed out";
    case WSAECONNREFUSED:
        return "Connection refused";
    case WSAEHOSTUNREACH:
        return "No route to host";
    case WSAHOST_NOT_FOUND:
        return "Host not found";
    default:
        return nullptr;
    }
}

} // namespace

void init_sockets() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data); // a failure shows in the first socket call
    });
}

int last_socket_error() { return ::WSAGetLastError(); }

std::string socket_error_text(int error) {
    wchar_t* text = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const char* known = known_error_text(error);
    QString result = n       ? QString::fromWCharArray(text, int(n)).trimmed()
                     : known ? QString::fromLatin1(known)
                             : QStringLiteral("Winsock error %1").arg(error);
    if (text)
        ::LocalFree(text);
    return result.toStdString();
}

namespace {
// MinGW's libstdc++ (GCC 12) describes system_category() codes with strerror(), which knows
// no Winsock code ("Unknown error code"): this category asks Windows for the text.
class WinsockCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "winsock"; }
    std::string message(int error) const override { return socket_error_text(error); }
};
} // namespace

std::error_code socket_error_code(int error) {
    static const WinsockCategory category;
    return {error, category};
}

bool is_would_block(int error) { return error == WSAEWOULDBLOCK; }
bool is_in_progress(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }
bool is_interrupted(int error) { return error == WSAEINTR; }
bool is_out_of_sockets(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }
bool is_refused(int error) { return error == WSAECONNREFUSED; }

std::string numeric_host(const Address& address) {
    char host[INET6_ADDRSTRLEN] = {};
    const void* raw = address.family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address.storage)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address.storage)->sin_addr);
    ::inet_ntop(address.family, raw, host, sizeof host);
    return host;
}

int port_of(const Address& address) {
    return address.family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(address.storage)->sin6_port)
                                      : ntohs(reinterpret_cast<const sockaddr_in*>(address.storage)->sin_port);
}

Resolved resolve(const std::string& host, int port, bool ipv4_only) {
    addrinfo hints{};
    hints.ai_family = ipv4_only ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    Resolved result;
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        result.error = socket_error_text(rc); // getaddrinfo's codes are Winsock errors
        return result;
    }
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(Address::storage))
            continue;
        Address address;
        address.family = a->ai_family;
        address.length = int(a->ai_addrlen);
        std::memcpy(address.storage, a->ai_addr, a->ai_addrlen);
        result.addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return result;
}

socket_t open_tcp(int family) {
    const SOCKET s =
        ::WSASocketW(family ? family : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s != INVALID_SOCKET)
        make_nonblocking(s);
    return s;
}

void close_socket(socket_t s) {
    if (s != INVALID_SOCKET)
        ::closesocket(s);
}

void make_nonblocking(socket_t s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

void set_no_delay(socket_t s) {
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void ack_at_once(socket_t) {}

// Windows tunes its send buffer by the connection's measured backlog itself (setting
// SO_SNDBUF would turn that off).
void widen_send_buffer(socket_t) {}

bool bind_port(socket_t s, int port, bool all_interfaces, bool /*reuse: Windows rebinds a closed listener's port*/) {
    const BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(u_short(port));
    addr.sin_addr.s_addr = htonl(all_interfaces ? INADDR_ANY : INADDR_LOOPBACK);
    return ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool listen_on(socket_t s, int backlog) { return ::listen(s, backlog) == 0; }

int local_port(socket_t s) {
    sockaddr_storage addr{};
    int len = sizeof addr;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    Address a;
    a.family = addr.ss_family;
    std::memcpy(a.storage, &addr, std::min<std::size_t>(std::size_t(len), sizeof a.storage));
    return port_of(a);
}

socket_t accept_connection(socket_t listener, Address* peer) {
    sockaddr_storage addr{};
    int len = sizeof addr;
    const SOCKET s = ::accept(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    make_nonblocking(s); // Winsock hands the listener's non-blocking mode on; inheritance not
    if (peer) {
        peer->family = addr.ss_family;
        peer->length = int(std::min<std::size_t>(std::size_t(len), sizeof peer->storage));
        std::memcpy(peer->storage, &addr, std::size_t(peer->length));
    }
    return s;
}

ConnectStart start_connect(socket_t s, const Address& to) {
    if (::connect(s, reinterpret_cast<const sockaddr*>(to.storage), to.length) == 0)
        return ConnectStart::CONNECTED;
    return is_in_progress(::WSAGetLastError()) ? ConnectStart::IN_PROGRESS : ConnectStart::FAILED;
}

int connect_error(socket_t s) {
    int error = 0;
    int len = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0)
        return ::WSAGetLastError();
    return error;
}

std::int64_t send_some(socket_t s, const char* data, std::size_t size) {
    return ::send(s, data, int(std::min<std::size_t>(size, 1 << 30)), 0);
}
std::int64_t recv_some(socket_t s, char* data, std::size_t size) {
    return ::recv(s, data, int(std::min<std::size_t>(size, 1 << 30)), 0);
}
void shutdown_send(socket_t s) { ::shutdown(s, SD_SEND); }
void shutdown_both(socket_t s) { ::shutdown(s, SD_BOTH); }

int poll_sockets(PollEntry* entries, std::size_t count, int timeout_ms) {
    thread_local std::vector<WSAPOLLFD> fds; // the loop polls every turn: no allocation each time
    fds.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        fds[i] = {entries[i].fd, to_native(entries[i].events), 0};
    const int rc = ::WSAPoll(fds.data(), ULONG(count), timeout_ms);
    if (rc == SOCKET_ERROR)
        return ::WSAGetLastError() == WSAEINTR ? 0 : -1;
    for (std::size_t i = 0; i < count; ++i)
        entries[i].revents = from_native(fds[i].revents);
    return rc;
}

// A socket handle value is reused once closed; the connection's two ports tell the socket
// libssh was given from a later one with the same number.
SocketId socket_id(socket_t s) {
    sockaddr_storage local{}, peer{};
    int local_len = sizeof local, peer_len = sizeof peer;
    if (s == INVALID_SOCKET || ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_len) != 0)
        return {};
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
        peer_len = 0;
    Address l, p;
    l.family = local.ss_family;
    std::memcpy(l.storage, &local, std::min<std::size_t>(std::size_t(local_len), sizeof l.storage));
    p.family = peer.ss_family;
    std::memcpy(p.storage, &peer, std::min<std::size_t>(std::size_t(peer_len), sizeof p.storage));
    return {(static_cast<unsigned long long>(s) << 16) | unsigned(port_of(l)),
            peer_len ? unsigned(port_of(p)) + 1ULL : 0ULL};
}

void close_if_same(socket_t s, SocketId id) {
    if (!id.known())
        return;
    const SocketId now = socket_id(s);
    if (now.a == id.a && now.b == id.b)
        ::closesocket(s);
}

} // namespace orben::sock
