/*
 * Describes the Zorvin window as plain data and builds it through make_cluster_window, not the
 * Zorvin constructor; both routes use the same description, so a change there reaches either kind
 * of window.
 */
#include "client/widgets/cluster/zorvin.h"

namespace orben {

ClusterDescription zorvin_description() {
    ClusterDescription d;
    d.name = QStringLiteral("Zorvin");
    d.heading = QStringLiteral("ZORVIN");
    d.heading_format = Qt::RichText;
    d.close_title = ClusterWindow::tr("Closing ZORVIN Connection");
    d.sharing = false;
    d.animation_color = Zorvin::ANIMATION_COLOR;
    return d;
}

SystemWindow* make_zorvin(std::shared_ptr<HpcConnection> connection, Settings* settings) {
    ClusterWindow* window = make_cluster_window(zorvin_description(), std::move(connection), settings);
    window->show();
    return window;
}

} // namespace orben
