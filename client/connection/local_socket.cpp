#include "client/connection/local_socket.h"

namespace orben {

sock::socket_t bind_tcp_socket(int port, bool all_interfaces, bool reuse, int& error) {
    const sock::socket_t fd = sock::open_tcp();
    if (fd == sock::kNoSocket) {
        error = sock::last_socket_error();
        return fd;
    }
    if (!sock::bind_port(fd, port, all_interfaces, reuse)) {
        error = sock::last_socket_error(); // before the close, which may change it
        sock::close_socket(fd);
        return sock::kNoSocket;
    }
    error = 0;
    return fd;
}

int local_port_of(sock::socket_t fd) { return sock::local_port(fd); }

} // namespace orben
