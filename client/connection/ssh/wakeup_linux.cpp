#include "client/connection/ssh/wakeup.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace orben::sshloop {

Wakeup::Wakeup() {
    m_read_fd = m_write_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_read_fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wakeup::~Wakeup() { ::close(m_read_fd); }

void Wakeup::signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_write_fd, &one, sizeof one);
}

void Wakeup::drain() {
    std::uint64_t value = 0;
    [[maybe_unused]] const auto n = ::read(m_read_fd, &value, sizeof value);
}

DescriptorId descriptor_id(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

void close_if_same(int fd, DescriptorId id) {
    if (id.inode == 0)
        return;
    const DescriptorId now = descriptor_id(fd);
    if (now.device == id.device && now.inode == id.inode)
        ::close(fd);
}

void prepare_socket(int fd, bool nodelay) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    if (nodelay) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

} // namespace orben::sshloop
