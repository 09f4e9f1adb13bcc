#pragma once
// Acknowledging what the server sent at once instead of after the receiver's delayed-ACK
// timer (40 ms on Linux).
//
// OpenSSH's sshd sets TCP_NODELAY only on sessions with a terminal, so on a connection that
// carries commands its Nagle algorithm holds a small packet back while an earlier one is
// unacknowledged. Right after the login it sends a small packet of its own (the host keys
// announcement) just before answering the first channel open: the answer then waited for
// this side's delayed ACK, 40 ms of every login on the simulated site. The transport asks
// for an immediate ACK whenever it has read from the server while an open or a channel
// request is waiting for its answer.
#include "client/platform/socket.h"

namespace orben::sshloop {

// Sends the pending ACK now and acknowledges the next segments at once (Linux
// TCP_QUICKACK, which the kernel drops again by itself); nothing where the platform has no
// per-socket control of it.
void ack_at_once(sock::socket_t fd);

} // namespace orben::sshloop
