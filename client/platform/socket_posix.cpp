// POSIX sockets (Linux and macOS). Linux makes a socket non-blocking and close-on-exec in
// the call that creates it (SOCK_NONBLOCK, SOCK_CLOEXEC, accept4) and suppresses SIGPIPE
// per send (MSG_NOSIGNAL); macOS has neither, so there fcntl follows the call and every
// socket carries SO_NOSIGPIPE. The feature tests below pick the way the system has.
#include "client/platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>

namespace orben::sock {
namespace {

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0; // SO_NOSIGPIPE on the socket instead
#endif

// What open_tcp and accept_connection could not set in the call itself.
void finish_socket(int fd, bool flags_set) {
    if (!flags_set)
        make_nonblocking(fd);
#if defined(SO_NOSIGPIPE)
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

// kPollErr and kPollHup are dropped here, because poll() reports those conditions whether or not
// they are asked for.
short to_native(short events) { return short(((events & kPollIn) ? POLLIN : 0) | ((events & kPollOut) ? POLLOUT : 0)); }

short from_native(short revents) {
    return short(((revents & POLLIN) ? kPollIn : 0) | ((revents & POLLOUT) ? kPollOut : 0) |
                 ((revents & (POLLERR | POLLNVAL)) ? kPollErr : 0) | ((revents & POLLHUP) ? kPollHup : 0));
}

} // namespace

void init_sockets() {
    // This also covers pipes, which a per-send or per-socket setting cannot. An ignored signal
    // stays ignored across exec, so a child starts that way unless its launch resets it.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

int last_socket_error() { return errno; }
std::string socket_error_text(int error) { return std::strerror(error); }
std::error_code socket_error_code(int error) { return {error, std::generic_category()}; }
// POSIX lets the two numbers differ, so both are tested.
bool is_would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool is_in_progress(int error) { return error == EINPROGRESS; }
bool is_interrupted(int error) { return error == EINTR; }
bool is_out_of_sockets(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }
bool is_refused(int error) { return error == ECONNREFUSED; }

std::string numeric_host(const Address& address) {
    // Zeroed, so that a family inet_ntop() rejects, such as the 0 of a default Address, gives an
    // empty string.
    char host[INET6_ADDRSTRLEN] = {};
    const void* raw = address.family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address.storage)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address.storage)->sin_addr);
    ::inet_ntop(address.family, raw, host, sizeof host);
    return host;
}

// Any family but AF_INET6 is read as a sockaddr_in, so a default Address gives port 0.
int port_of(const Address& address) {
    return address.family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(address.storage)->sin6_port)
                                      : ntohs(reinterpret_cast<const sockaddr_in*>(address.storage)->sin_port);
}

Resolved resolve(const std::string& host, int port, bool ipv4_only) {
    addrinfo hints{};
    hints.ai_family = ipv4_only ? AF_INET : AF_UNSPEC;
    // Without a socket type getaddrinfo() would list the same address again for each type it
    // supports.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    Resolved result;
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        // EAI_SYSTEM only says that the cause is in errno; the other codes have their text in
        // gai_strerror().
        result.error = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        return result;
    }
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // Keeps the memcpy below inside the 128 bytes of storage; a sockaddr_in6 takes 28.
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
#if defined(SOCK_NONBLOCK) && defined(SOCK_CLOEXEC)
    const int fd = ::socket(family ? family : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    constexpr bool flags_set = true;
#else
    const int fd = ::socket(family ? family : AF_INET, SOCK_STREAM, 0);
    constexpr bool flags_set = false;
#endif
    if (fd >= 0)
        finish_socket(fd, flags_set);
    return fd;
}

void close_socket(socket_t s) {
    if (s >= 0)
        ::close(s);
}

// F_SETFL and F_SETFD replace the whole set of flags, so each call reads the current ones first
// and adds its bit.
void make_nonblocking(socket_t s) {
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
    ::fcntl(s, F_SETFD, ::fcntl(s, F_GETFD) | FD_CLOEXEC);
}

void set_no_delay(socket_t s) {
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

#ifdef __linux__
namespace {
// The n-th number of a file under /proc/sys, or 0.
long proc_sys_number(const char* path, int n) {
    std::ifstream in(path);
    long value = 0;
    // Reads and overwrites until number n is in value: for "4096 16384 4194304" and n = 2 that is
    // 4194304. A file that cannot be opened or holds too few numbers gives 0.
    for (int i = 0; i <= n; ++i)
        if (!(in >> value))
            return 0;
    return value;
}
} // namespace
#endif

void widen_send_buffer([[maybe_unused]] socket_t s) {
#ifdef __linux__
    constexpr long kWanted = 8L << 20; // the kernel doubles what is asked for
    constexpr int kUnsentBound = 256 * 1024;
    const long tuned_up_to = proc_sys_number("/proc/sys/net/ipv4/tcp_wmem", 2);
    const long allowed = proc_sys_number("/proc/sys/net/core/wmem_max", 0);
    // Half of kWanted, since the kernel doubles it: with wmem_max at 16 MiB this asks for 4 MiB
    // and gets 8 MiB.
    const long asked = std::min(allowed, kWanted / 2);
    // A fixed SO_SNDBUF ends the kernel's own tuning for this socket, so it must reach further
    // than tuning can. With wmem_max at 212992, the doubled 425984 is below a tcp_wmem maximum of
    // 4194304 and nothing is changed. An unreadable limit counts as 0 and also ends here.
    if (tuned_up_to <= 0 || 2 * asked <= tuned_up_to)
        return;
    // Set before the buffer grows: without this bound the larger buffer would fill with unsent
    // data.
    if (::setsockopt(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentBound, sizeof kUnsentBound) != 0)
        return;
    const int size = int(asked);
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
#endif
}

void ack_at_once([[maybe_unused]] socket_t s) {
#ifdef TCP_QUICKACK
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
}

bool bind_port(socket_t s, int port, bool all_interfaces, bool reuse) {
    if (reuse) {
        // Has to come before bind(), which is where the option is looked at.
        const int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Only 16 bits are kept, so port must lie in 0 to 65535; 65536 would become 0 and let the
    // system pick.
    addr.sin_port = htons(std::uint16_t(port));
    // The address is IPv4, so s must be an AF_INET socket, which open_tcp() makes by default.
    addr.sin_addr.s_addr = htonl(all_interfaces ? INADDR_ANY : INADDR_LOOPBACK);
    return ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool listen_on(socket_t s, int backlog) { return ::listen(s, backlog) == 0; }

int local_port(socket_t s) {
    // Large enough for either family. A socket not yet bound has port 0 here, the same answer as a
    // failed call.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    Address a;
    a.family = addr.ss_family;
    std::memcpy(a.storage, &addr, std::min<std::size_t>(len, sizeof a.storage));
    return port_of(a);
}

socket_t accept_connection(socket_t listener, Address* peer) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
#if defined(__linux__)
    // On Linux an accepted socket does not take over the listener's O_NONBLOCK, so both flags are
    // asked for again.
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    constexpr bool flags_set = true;
#else
    const int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    constexpr bool flags_set = false;
#endif
    if (fd < 0)
        return kNoSocket;
    finish_socket(fd, flags_set);
    if (peer) {
        // addr was filled by the accept call, so the peer needs no getpeername(), which could fail
        // if it has already gone.
        peer->family = addr.ss_family;
        peer->length = int(std::min<std::size_t>(len, sizeof peer->storage));
        std::memcpy(peer->storage, &addr, std::size_t(peer->length));
    }
    return fd;
}

ConnectStart start_connect(socket_t s, const Address& to) {
    if (::connect(s, reinterpret_cast<const sockaddr*>(to.storage), socklen_t(to.length)) == 0)
        return ConnectStart::CONNECTED;
    // After IN_PROGRESS, wait for kPollOut with poll_sockets() and then ask connect_error();
    // writable alone does not mean connected.
    return errno == EINPROGRESS ? ConnectStart::IN_PROGRESS : ConnectStart::FAILED;
}

int connect_error(socket_t s) {
    int error = 0;
    socklen_t len = sizeof error;
    // Reading SO_ERROR also clears it, so a second call would return 0 after a failed connect:
    // keep the first result.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        return errno;
    return error;
}

// May take fewer bytes than size; the caller goes on from the count returned.
std::int64_t send_some(socket_t s, const char* data, std::size_t size) { return ::send(s, data, size, kSendFlags); }
std::int64_t recv_some(socket_t s, char* data, std::size_t size) { return ::recv(s, data, size, 0); }
void shutdown_send(socket_t s) { ::shutdown(s, SHUT_WR); }
void shutdown_both(socket_t s) { ::shutdown(s, SHUT_RDWR); }

int poll_sockets(PollEntry* entries, std::size_t count, int timeout_ms) {
    // Each thread has its own array, so polls on different threads do not disturb each other.
    thread_local std::vector<pollfd> fds; // the loop polls every turn: no allocation each time
    fds.resize(count);
    // poll() skips a negative descriptor and gives it no events, so an entry left at kNoSocket
    // does no harm.
    for (std::size_t i = 0; i < count; ++i)
        fds[i] = {entries[i].fd, to_native(entries[i].events), 0};
    const int rc = ::poll(fds.data(), nfds_t(count), timeout_ms);
    // Returns before revents is written, so the entries keep their earlier values: look at the
    // result before reading them. After a timeout they are all 0.
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    for (std::size_t i = 0; i < count; ++i)
        entries[i].revents = from_native(fds[i].revents);
    return rc;
}

SocketId socket_id(socket_t s) {
    struct stat st {};
    // The empty id stands for "not known", which close_if_same() never closes on.
    if (s < 0 || ::fstat(s, &st) != 0)
        return {};
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

void close_if_same(socket_t s, SocketId id) {
    // Without this test an unknown id would equal that of a descriptor already closed, as both are
    // zero.
    if (!id.known())
        return;
    // If s has been closed meanwhile, this is the empty id, which differs from any known one, and
    // nothing is closed.
    const SocketId now = socket_id(s);
    if (now.a == id.a && now.b == id.b)
        ::close(s);
}

} // namespace orben::sock
