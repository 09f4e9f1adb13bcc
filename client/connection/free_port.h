#pragma once
// The choice of local ports for tunnels.

namespace orben {

// The local port if a TCP socket can be bound to it on all interfaces; otherwise logs the
// warning "Unable to bind to local port: <port>" and returns find_free_port().
[[nodiscard]] int check_free_port(int wanted);
// A port the system assigns to a socket bound to port 0 on all interfaces (closed again).
[[nodiscard]] int find_free_port();
// Throws std::system_error when no TCP socket can be bound to port on all interfaces.
void require_free_port(int port);

} // namespace orben
