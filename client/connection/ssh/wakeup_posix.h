#pragma once
// A wake-up on a non-blocking pipe, for POSIX systems without eventfd (macOS); built on
// Linux too, where its tests run.
namespace orben::sshloop::pipe_wakeup {

// Both ends non-blocking and close-on-exec; throws std::system_error on failure.
void open(int& read_fd, int& write_fd);
void close(int read_fd, int write_fd);
// One byte in (a full pipe is already readable: nothing is lost).
void signal(int write_fd);
// Everything written so far out.
void drain(int read_fd);

} // namespace orben::sshloop::pipe_wakeup
