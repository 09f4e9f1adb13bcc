// Linux: one eventfd is both ends of the wake-up.
#include "client/connection/ssh/wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace orben::sshloop {

Wakeup::Wakeup() {
    // Non-blocking, so that drain() returns at once when no signal is pending.
    m_read_fd = m_write_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_read_fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

// Both members hold the same descriptor, so it is closed once.
Wakeup::~Wakeup() { ::close(m_read_fd); }

void Wakeup::signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_write_fd, &one, sizeof one);
}

// One read resets the counter: three signals leave 3, and reading it clears them all.
void Wakeup::drain() {
    std::uint64_t value = 0;
    [[maybe_unused]] const auto n = ::read(m_read_fd, &value, sizeof value);
}

} // namespace orben::sshloop
