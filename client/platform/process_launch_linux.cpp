// Linux parts of the POSIX process start.
#include "client/platform/process_launch_posix.h"

#include <sys/socket.h>

namespace orben::posix_launch {

bool input_socket_pair(int fds[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0; }

ssize_t send_no_signal(int fd, const char* data, std::size_t size) { return ::send(fd, data, size, MSG_NOSIGNAL); }

void close_inherited(posix_spawn_file_actions_t* actions, posix_spawnattr_t*) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(actions, 3);
#else
    (void)actions; // older C libraries: only close-on-exec descriptors are closed
#endif
}

} // namespace orben::posix_launch
