#pragma once
// The parts of the POSIX process start (process_launch_posix.cpp) that differ between Linux
// (process_launch_linux.cpp) and macOS (process_launch_macos.cpp).
#include <spawn.h>
#include <sys/types.h>

#include <cstddef>

namespace orben::posix_launch {

// A connected pair of stream sockets whose descriptors close on exec and whose writes never
// raise SIGPIPE. False (errno set) on failure.
bool input_socket_pair(int fds[2]);

// send() that reports a peer which has gone as an error instead of a signal.
ssize_t send_no_signal(int fd, const char* data, std::size_t size);

// Sets up the start so that the child inherits no descriptor above standard error.
void close_inherited(posix_spawn_file_actions_t* actions, posix_spawnattr_t* attributes);

} // namespace orben::posix_launch
