// Linux: TCP_QUICKACK. Setting it also sends an ACK that is due; the kernel leaves quick-ACK
// mode again on its own, so the transport sets it each time it matters.
#include "client/connection/ssh/quick_ack.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace orben::sshloop {

void ack_at_once(sock::socket_t fd) {
    const int on = 1;
    // A failure only leaves the ACK to the timer.
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

} // namespace orben::sshloop
