// macOS parts of the POSIX process start: no SOCK_CLOEXEC or MSG_NOSIGNAL there, but
// fcntl, SO_NOSIGPIPE and posix_spawn's close-by-default flag.
#include "client/platform/process_launch_posix.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orben::posix_launch {

bool input_socket_pair(int fds[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return false;
    const int on = 1;
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0 ||
            ::setsockopt(fds[i], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
    }
    return true;
}

ssize_t send_no_signal(int fd, const char* data, std::size_t size) { return ::send(fd, data, size, 0); }

void close_inherited(posix_spawn_file_actions_t* actions, posix_spawnattr_t* attributes) {
    // Every descriptor the file actions do not name closes; standard output and error are
    // named so that they stay (standard input has its own action).
    posix_spawnattr_setflags(attributes, POSIX_SPAWN_CLOEXEC_DEFAULT);
    posix_spawn_file_actions_addinherit_np(actions, STDOUT_FILENO);
    posix_spawn_file_actions_addinherit_np(actions, STDERR_FILENO);
}

} // namespace orben::posix_launch
