#pragma once
// The CloudLink of a cloud login: commands and forwards over its HpcConnection, and the
// console list read over a second SSH connection of its own through the forward to the
// controller's SSH service.
#include "client/cloud/manager.h"
#include "client/connection/ssh/session.h"

#include <memory>

namespace orben {

class HpcConnection;

struct CloudLinkOptions {
    // Asked when the controller's host key is not on record (empty: such a key is refused).
    HostKeyPrompt confirm_unknown_host;
    QString known_hosts_file; // empty: ~/.ssh/known_hosts
};

// After the connection is closed, commands and forwards fail with the SSH client's error.
std::shared_ptr<CloudLink> make_hpc_cloud_link(std::shared_ptr<HpcConnection> ssh, CloudLinkOptions options = {});

} // namespace orben
