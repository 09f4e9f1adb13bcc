// macOS has no eventfd: the wake-up is a pipe.
#include "client/connection/ssh/wakeup.h"
#include "client/connection/ssh/wakeup_posix.h"

namespace orben::sshloop {

Wakeup::Wakeup() { pipe_wakeup::open(m_read_fd, m_write_fd); }
Wakeup::~Wakeup() { pipe_wakeup::close(m_read_fd, m_write_fd); }
void Wakeup::signal() { pipe_wakeup::signal(m_write_fd); }
void Wakeup::drain() { pipe_wakeup::drain(m_read_fd); }

} // namespace orben::sshloop
