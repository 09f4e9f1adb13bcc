#include "client/connection/free_port.h"

#include "client/connection/local_socket.h"
#include "client/logging.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("hpcclient")); }

} // namespace

int find_free_port() {
    const int fd = bind_tcp_socket(0, true, false);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Unable to bind a local port");
    const int port = local_port_of(fd);
    ::close(fd);
    return port;
}

int check_free_port(int wanted) {
    const int fd = bind_tcp_socket(wanted, true, false);
    if (fd >= 0) {
        ::close(fd);
        return wanted;
    }
    log().warning(QStringLiteral("Unable to bind to local port: %1").arg(wanted));
    return find_free_port();
}

void require_free_port(int port) {
    const int probe = bind_tcp_socket(port, true, false);
    if (probe < 0)
        throw std::system_error(errno, std::generic_category(), "Unable to bind to local port " + std::to_string(port));
    ::close(probe);
}

} // namespace orben
