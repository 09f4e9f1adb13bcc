#pragma once
// Zorvin, the second cluster: its window is the cluster window without sharing.
#include "client/widgets/cluster/cluster_window.h"

#include <memory>

namespace orben {

ClusterDescription zorvin_description();

class Zorvin : public ClusterWindow {
    Q_OBJECT
public:
    // The colour of the login window's animation while Zorvin connects.
    static constexpr const char* ANIMATION_COLOR = "#f7504d";

    Zorvin(std::shared_ptr<HpcConnection> connection, std::shared_ptr<TxtManager> txt, std::shared_ptr<VncManager> vnc,
           Settings* settings)
        : ClusterWindow(zorvin_description(), std::move(connection), std::move(txt), std::move(vnc), settings) {}
};

// Makes the terminal and VNC managers on the connection and the window, shows it and
// returns it; the window lists the desktops without holding up the caller.
SystemWindow* make_zorvin(std::shared_ptr<HpcConnection> connection, Settings* settings);

} // namespace orben
