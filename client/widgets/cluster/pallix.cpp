/*
 * Describes Pallix to the shared cluster window: make_pallix passes the filled description to
 * make_cluster_window, shows the window that comes back and returns it to the caller as a
 * SystemWindow.
 */
#include "client/widgets/cluster/pallix.h"

namespace orben {

ClusterDescription pallix_description() {
    ClusterDescription d;
    d.name = QStringLiteral("Pallix");
    d.heading = QStringLiteral("Pallix");
    d.close_title = ClusterWindow::tr("Closing PALLIX Connection");
    d.sharing = true;
    d.animation_color = Pallix::ANIMATION_COLOR;
    return d;
}

SystemWindow* make_pallix(std::shared_ptr<HpcConnection> connection, Settings* settings) {
    ClusterWindow* window = make_cluster_window(pallix_description(), std::move(connection), settings);
    window->show();
    return window;
}

} // namespace orben
