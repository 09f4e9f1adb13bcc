#pragma once
// The window of a Zorvin login.
#include "client/widgets/cluster/cluster_window.h"

#include <memory>

namespace Ui {
class Zorvin;
}

namespace orben {

class Zorvin : public ClusterWindow {
    Q_OBJECT
public:
    // The colour of the login window's animation while Zorvin connects.
    static constexpr const char* ANIMATION_COLOR = "#f7504d";

    Zorvin(std::shared_ptr<HpcConnection> connection, std::shared_ptr<TxtManager> txt, std::shared_ptr<VncManager> vnc,
           Settings* settings);
    ~Zorvin() override;

private:
    std::unique_ptr<Ui::Zorvin> m_ui;
};

// Makes the terminal and VNC managers on the connection (the VNC manager lists the desktops
// at once), makes the window, shows it and returns it.
SystemWindow* make_zorvin(std::shared_ptr<HpcConnection> connection, Settings* settings);

} // namespace orben
