#pragma once
// Local IPv4 TCP sockets for port choice and tunnel listeners.

namespace orben {

// A TCP socket bound to port on all interfaces (or 127.0.0.1 only); -1 with errno on
// failure. With reuse, a port just freed by a closed listener can be bound again at once.
[[nodiscard]] int bind_tcp_socket(int port, bool all_interfaces, bool reuse);
// The local port a bound socket holds.
[[nodiscard]] int local_port_of(int fd);

} // namespace orben
