#pragma once
// The connect steps of the transport (internal): TCP connect, SSH handshake, host key
// check and password authentication, all on the calling thread with their deadlines,
// before the transport's loop takes the session over.
#include "client/connection/ssh/session.h"

#include <libssh/libssh.h>

namespace orben::sshconnect {

struct Connected {
    // Connected and authenticated; the caller owns it and the TCP socket it was given
    // (SSH_OPTIONS_FD), which libssh does not close after ssh_disconnect.
    ssh_session session = nullptr;
    HostKey host_key;
};

// Throws the errors SshSession::connect documents; frees everything on failure.
[[nodiscard]] Connected connect(const SshConnectOptions& options);

// The libssh host key algorithms to ask for: OpenSSH's order, with the types already on
// record for the host first, so that a known host is checked against the key the user
// accepted before.
[[nodiscard]] QByteArray host_key_preference(const QStringList& stored_algorithms);

} // namespace orben::sshconnect
