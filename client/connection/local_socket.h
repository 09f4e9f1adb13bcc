#pragma once
// Local IPv4 TCP sockets for port choice and tunnel listeners.
#include "client/platform/socket.h"

namespace orben {

// A TCP socket bound to port on all interfaces (or 127.0.0.1 only); sock::kNoSocket on
// failure, with the platform's error number in error. With reuse, a port just freed by a closed
// listener can be bound again at once. No other program can bind the port meanwhile.
[[nodiscard]] sock::socket_t bind_tcp_socket(int port, bool all_interfaces, bool reuse, int& error);
// The local port a bound socket holds.
[[nodiscard]] int local_port_of(sock::socket_t fd);

} // namespace orben
