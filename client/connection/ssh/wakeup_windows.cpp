// Windows: WSAPoll watches sockets only, so the wake-up is a connected pair of loopback TCP
// sockets. The listener that makes the pair accepts exactly the connection it started
// itself (checked by port), so no other local program can slip into the pair.
#include "client/connection/ssh/wakeup.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace orben::sshloop {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPairDeadline = std::chrono::seconds(5);

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("The transport's wake-up socket pair failed (") + what +
                             "): " + sock::socket_error_text(sock::last_socket_error()));
}

// The deadline is absolute, so the time left is worked out anew for each poll and repeated calls
// share one limit. Less than a millisecond left is cut to 0 and counts as expired.
bool wait_for(sock::socket_t s, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        sock::PollEntry entry{s, events, 0};
        if (sock::poll_sockets(&entry, 1, int(left)) > 0)
            return true;
    }
}

// The connection on listener that comes from the port of writer.
sock::socket_t accept_own(sock::socket_t listener, sock::socket_t writer, Clock::time_point deadline) {
    // The local port of the connecting end is the peer port the accepting end sees: if writer has
    // port 50001, only a loopback peer with port 50001 is taken.
    const int own_port = sock::local_port(writer);
    while (wait_for(listener, sock::kPollIn, deadline)) {
        sock::Address peer;
        const sock::socket_t s = sock::accept_connection(listener, &peer);
        if (s == sock::kNoSocket)
            continue;
        if (sock::port_of(peer) == own_port && sock::numeric_host(peer) == "127.0.0.1")
            return s;
        sock::close_socket(s); // someone else's
    }
    return sock::kNoSocket;
}

} // namespace

Wakeup::Wakeup() {
    sock::init_sockets();
    // One limit of five seconds covers both the accept and the end of the connect, not five for
    // each.
    const auto deadline = Clock::now() + kPairDeadline;
    const sock::socket_t listener = sock::open_tcp();
    if (listener == sock::kNoSocket)
        fail("socket");
    // Closes the listener on every way out, exceptions included; the pair no longer needs it once
    // connected.
    struct Closer {
        sock::socket_t s;
        ~Closer() { sock::close_socket(s); }
    } listener_closer{listener};
    // Port 0 lets the system pick a free port, which local_port() reads back below for the
    // connect.
    if (!sock::bind_port(listener, 0, false, false) || !sock::listen_on(listener, 4))
        fail("listen");
    const sock::Resolved loopback = sock::resolve("127.0.0.1", sock::local_port(listener), true);
    if (loopback.addresses.empty())
        throw std::runtime_error("The transport's wake-up socket pair failed: " + loopback.error);
    m_write_fd = sock::open_tcp();
    if (m_write_fd == sock::kNoSocket)
        fail("socket");
    // Only an outright failure ends here; a connect still in progress is awaited after the accept.
    const sock::ConnectStart start = sock::start_connect(m_write_fd, loopback.addresses.front());
    if (start == sock::ConnectStart::FAILED) {
        sock::close_socket(m_write_fd);
        fail("connect");
    }
    m_read_fd = accept_own(listener, m_write_fd, deadline);
    // Writable means that the connect has finished, not that it succeeded, hence the check of
    // connect_error() after the wait.
    if (m_read_fd == sock::kNoSocket || !wait_for(m_write_fd, sock::kPollOut, deadline) ||
        sock::connect_error(m_write_fd) != 0) {
        // The destructor does not run when a constructor throws, so the sockets are closed by
        // hand.
        sock::close_socket(m_read_fd);
        sock::close_socket(m_write_fd);
        fail("accept");
    }
    // Lets each one-byte signal leave at once instead of being held back to be merged with later
    // ones.
    sock::set_no_delay(m_write_fd);
}

Wakeup::~Wakeup() {
    sock::close_socket(m_read_fd);
    sock::close_socket(m_write_fd);
}

void Wakeup::signal() {
    const char one = 1;
    [[maybe_unused]] const auto n = sock::send_some(m_write_fd, &one, 1); // full: already readable
}

void Wakeup::drain() {
    char buffer[256];
    while (sock::recv_some(m_read_fd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace orben::sshloop
