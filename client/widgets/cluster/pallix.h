#pragma once
// Pallix, the first cluster: its window is the cluster window with sharing.
#include "client/widgets/cluster/cluster_window.h"

#include <memory>

namespace orben {

ClusterDescription pallix_description();

class Pallix : public ClusterWindow {
    Q_OBJECT
public:
    // The colour of the login window's animation while Pallix connects.
    static constexpr const char* ANIMATION_COLOR = "#00b0d9";

    Pallix(std::shared_ptr<HpcConnection> connection, std::shared_ptr<TxtManager> txt, std::shared_ptr<VncManager> vnc,
           Settings* settings)
        : ClusterWindow(pallix_description(), std::move(connection), std::move(txt), std::move(vnc), settings) {}
};

// Makes the terminal and VNC managers on the connection and the window, shows it and
// returns it; the window lists the desktops without holding up the caller.
SystemWindow* make_pallix(std::shared_ptr<HpcConnection> connection, Settings* settings);

} // namespace orben
