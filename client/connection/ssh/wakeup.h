#pragma once
// The loop's wake-up: a socket (or descriptor) that the loop's poll sees readable after
// signal(), until drain(). One implementation per platform: an eventfd on Linux
// (wakeup_linux.cpp), a pipe on macOS (wakeup_macos.cpp, by way of wakeup_posix.h), a
// connected loopback socket pair on Windows (wakeup_windows.cpp), where WSAPoll watches
// sockets only.
#include "client/platform/socket.h"

namespace orben::sshloop {

// Any thread may signal; only the loop drains.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    [[nodiscard]] sock::socket_t fd() const { return m_read_fd; }
    void signal();
    void drain();

private:
    sock::socket_t m_read_fd = sock::kNoSocket;
    sock::socket_t m_write_fd = sock::kNoSocket;
};

} // namespace orben::sshloop
