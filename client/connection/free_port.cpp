/*
 * Tests local ports by binding a socket and closing it again at once. Nothing stays reserved:
 * another process can take the port before the caller binds it, so that later bind must still
 * handle failure.
 */
#include "client/connection/free_port.h"

#include "client/connection/local_socket.h"
#include "client/logging.h"

#include <string>
#include <system_error>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("hpcclient")); }

} // namespace

int find_free_port() {
    int error = 0;
    const sock::socket_t fd = bind_tcp_socket(0, true, false, error);
    if (fd == sock::kNoSocket)
        throw std::system_error(sock::socket_error_code(error), "Unable to bind a local port");
    // Must be read while the socket is open; the assigned number is known only through it.
    const int port = local_port_of(fd);
    sock::close_socket(fd);
    return port;
}

int check_free_port(int wanted) {
    int error = 0;
    const sock::socket_t fd = bind_tcp_socket(wanted, true, false, error);
    if (fd != sock::kNoSocket) {
        sock::close_socket(fd);
        return wanted;
    }
    // For example, a wanted 5901 that is taken gives this warning and some other port, so callers
    // must use the returned number.
    log().warning(QStringLiteral("Unable to bind to local port: %1").arg(wanted));
    return find_free_port();
}

void require_free_port(int port) {
    int error = 0;
    const sock::socket_t probe = bind_tcp_socket(port, true, false, error);
    if (probe == sock::kNoSocket)
        throw std::system_error(sock::socket_error_code(error), "Unable to bind to local port " + std::to_string(port));
    sock::close_socket(probe);
}

} // namespace orben
