#pragma once
// The client's TCP sockets on every platform: the few socket calls the transport, the
// tunnels and the port choice make, with the differences kept inside (socket_posix.cpp for
// Linux and macOS, socket_windows.cpp for Winsock). Every socket made here is non-blocking,
// is not inherited by started programs and never raises SIGPIPE.
//
// Errors are the platform's own numbers (errno, or WSAGetLastError() on Windows): read them
// with last_socket_error() right after the failing call and test them with the is_*()
// functions, never against errno values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace orben::sock {

#if defined(_WIN32)
using socket_t = std::uintptr_t; // SOCKET (checked in socket_windows.cpp)
inline constexpr socket_t kNoSocket = ~socket_t(0);
#else
using socket_t = int;
inline constexpr socket_t kNoSocket = -1;
#endif

// Once at start, before any other call here (idempotent, thread-safe): Winsock's
// WSAStartup on Windows; on POSIX, SIGPIPE ignored, so that a write to a socket or pipe
// whose reader has gone fails with an error instead of ending the process.
void init_sockets();

[[nodiscard]] int last_socket_error();
[[nodiscard]] std::string socket_error_text(int error);
// For std::system_error: what() then carries the platform's text of the error.
[[nodiscard]] std::error_code socket_error_code(int error);
[[nodiscard]] bool is_would_block(int error);    // non-blocking call found nothing to do
[[nodiscard]] bool is_in_progress(int error);    // a non-blocking connect goes on
[[nodiscard]] bool is_interrupted(int error);    // a signal interrupted the call: try again
[[nodiscard]] bool is_out_of_sockets(int error); // descriptors or buffers exhausted
[[nodiscard]] bool is_refused(int error);        // nobody listens at the address

// A socket address held by value (a sockaddr_in or sockaddr_in6).
struct Address {
    int family = 0;
    int length = 0;
    alignas(8) unsigned char storage[128] = {};
};
[[nodiscard]] std::string numeric_host(const Address& address); // "127.0.0.1", "::1"
[[nodiscard]] int port_of(const Address& address);

struct Resolved {
    std::vector<Address> addresses;
    std::string error; // the resolver's text when addresses is empty
};
// The addresses of host for TCP at port (IPv4 ones only with ipv4_only). Blocks on the
// system resolver: never on the GUI thread.
[[nodiscard]] Resolved resolve(const std::string& host, int port, bool ipv4_only);

// A new TCP socket for family (AF_INET when 0); kNoSocket on failure.
[[nodiscard]] socket_t open_tcp(int family = 0);
void close_socket(socket_t s);
// Makes a socket from elsewhere (a listener handed to a tunnel) like open_tcp's.
void make_nonblocking(socket_t s);
// Sends small requests at once instead of after the previous packet's acknowledgement.
void set_no_delay(socket_t s);
// Sends the ACK that is due now and acknowledges the next segments at once instead of after
// the delayed-ACK timer (Linux TCP_QUICKACK, which the kernel drops again by itself, so it
// is set each time it matters); nothing where the platform has no per-socket switch for it
// (macOS; Windows' SIO_TCP_SET_ACK_FREQUENCY is not used). A failure leaves the ACK to the
// timer.
void ack_at_once(socket_t s);
// Lets a connection that carries bulk data keep more of it unacknowledged than the system's
// send-buffer tuning would (on Linux that stops at tcp_wmem's maximum, 4 MiB by default,
// which over a 10 ms line held every upload on one connection to about 180 MiB/s), where
// the system allows a program a larger buffer (net.core.wmem_max): up to 8 MiB. Data not yet
// sent stays bounded (TCP_NOTSENT_LOWAT, 256 KiB), so other channels on the connection do
// not queue behind a large upload. Nothing elsewhere, and nothing where the system's own
// tuning already reaches as far, or where the bound cannot be set.
void widen_send_buffer(socket_t s);

// Binds s to port (0: the system picks) on 127.0.0.1, or on every interface. The port stays
// this program's: on Windows SO_EXCLUSIVEADDRUSE, so that no other program can bind it as
// well; on POSIX, with reuse, SO_REUSEADDR, so that a port whose listener has just closed
// can be bound again at once (POSIX never lets a second socket listen on it).
[[nodiscard]] bool bind_port(socket_t s, int port, bool all_interfaces, bool reuse);
[[nodiscard]] bool listen_on(socket_t s, int backlog);
// The local port s is bound to; 0 when it is not bound.
[[nodiscard]] int local_port(socket_t s);
// An accepted connection made like open_tcp's, with its peer's address; kNoSocket when
// there is none waiting (is_would_block) or on failure.
[[nodiscard]] socket_t accept_connection(socket_t listener, Address* peer);

enum class ConnectStart { CONNECTED, IN_PROGRESS, FAILED };
[[nodiscard]] ConnectStart start_connect(socket_t s, const Address& to);
// The outcome of a connect that was in progress once s polls writable: 0 or the error.
[[nodiscard]] int connect_error(socket_t s);

// Bytes sent or received, or -1 (error in last_socket_error()); recv returns 0 at the
// peer's end of stream. A send to a peer that has gone fails, it never raises a signal.
[[nodiscard]] std::int64_t send_some(socket_t s, const char* data, std::size_t size);
[[nodiscard]] std::int64_t recv_some(socket_t s, char* data, std::size_t size);
// No more sends (the peer reads the end of stream); both ways with both.
void shutdown_send(socket_t s);
void shutdown_both(socket_t s);

// poll(): kPollIn / kPollOut wanted in events; revents also gets kPollErr and kPollHup.
inline constexpr short kPollIn = 0x1;
inline constexpr short kPollOut = 0x2;
inline constexpr short kPollErr = 0x4;
inline constexpr short kPollHup = 0x8;
struct PollEntry {
    socket_t fd = kNoSocket;
    short events = 0;
    short revents = 0;
};
// Waits up to timeout_ms (-1: no limit) until an entry is ready: the number of ready
// entries, 0 at the timeout or when a signal interrupted the wait, -1 on failure.
[[nodiscard]] int poll_sockets(PollEntry* entries, std::size_t count, int timeout_ms);

// What an open socket is, to tell later whether its number still names the same one (a
// library may have closed it meanwhile and the number been reused): the file's device and
// inode on POSIX, the connection's two ports on Windows.
struct SocketId {
    unsigned long long a = 0;
    unsigned long long b = 0;
    [[nodiscard]] bool known() const { return a != 0 || b != 0; }
};
[[nodiscard]] SocketId socket_id(socket_t s);
// Closes s when it still is what id was taken of; otherwise leaves it alone.
void close_if_same(socket_t s, SocketId id);

} // namespace orben::sock
