/*
 * Carries wake-ups as bytes through a pipe: signal() adds one, and the read end stays readable
 * until drain() empties it.
 */
#include "client/connection/ssh/wakeup_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orben::sshloop::pipe_wakeup {

void open(int& read_fd, int& write_fd) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    for (const int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    read_fd = fds[0];
    write_fd = fds[1];
}

void close(int read_fd, int write_fd) {
    ::close(read_fd);
    ::close(write_fd);
}

void signal(int write_fd) {
    const char one = 1;
    [[maybe_unused]] const auto n = ::write(write_fd, &one, 1);
}

void drain(int read_fd) {
    char buffer[256];
    // Ends only because open() made the pipe non-blocking: with 300 bytes pending the reads give
    // 256, then 44, then fail.
    while (::read(read_fd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace orben::sshloop::pipe_wakeup
