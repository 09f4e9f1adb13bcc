// Windows: left to the stack's delayed-ACK timer (200 ms at most, often much less); its
// SIO_TCP_SET_ACK_FREQUENCY would be the switch, not measured here.
#include "client/connection/ssh/quick_ack.h"

namespace orben::sshloop {

void ack_at_once(sock::socket_t) {}

} // namespace orben::sshloop
