// macOS has no per-socket switch for delayed ACKs: the timer decides.
#include "client/connection/ssh/quick_ack.h"

namespace orben::sshloop {

void ack_at_once(sock::socket_t) {}

} // namespace orben::sshloop
