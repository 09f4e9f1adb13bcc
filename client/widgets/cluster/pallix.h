#pragma once
// The window of a Pallix login.
#include "client/widgets/cluster/cluster_window.h"

#include <memory>

namespace Ui {
class Pallix;
}

namespace orben {

class Pallix : public ClusterWindow {
    Q_OBJECT
public:
    // The colour of the login window's animation while Pallix connects.
    static constexpr const char* ANIMATION_COLOR = "#00b0d9";

    Pallix(std::shared_ptr<HpcConnection> connection, std::shared_ptr<TxtManager> txt, std::shared_ptr<VncManager> vnc,
           Settings* settings);
    ~Pallix() override;

private:
    std::unique_ptr<Ui::Pallix> m_ui;
};

// Makes the terminal and VNC managers on the connection (the VNC manager lists the desktops
// at once), makes the window, shows it and returns it.
SystemWindow* make_pallix(std::shared_ptr<HpcConnection> connection, Settings* settings);

} // namespace orben
