#include "client/widgets/cluster/pallix.h"

#include "ui_pallix.h"

#include "client/connection/desktop/txt_manager.h"

namespace orben {

Pallix::Pallix(std::shared_ptr<HpcConnection> connection, std::shared_ptr<TxtManager> txt,
               std::shared_ptr<VncManager> vnc, Settings* settings)
    : ClusterWindow(std::move(connection), std::move(txt), std::move(vnc), settings,
                    Variant{QStringLiteral("Pallix"), QStringLiteral("Closing PALLIX Connection"), true}),
      m_ui(std::make_unique<Ui::Pallix>()) {
    m_ui->setupUi(this);
    setup();
}

Pallix::~Pallix() = default;

SystemWindow* make_pallix(std::shared_ptr<HpcConnection> connection, Settings* settings) {
    auto txt = std::make_shared<TxtManager>(connection->login_info(), connection->sshLocalPort(),
                                            verified_host_key(*connection));
    auto vnc = std::make_shared<VncManager>(connection);
    auto* window = new Pallix(std::move(connection), std::move(txt), std::move(vnc), settings);
    window->show();
    return window;
}

} // namespace orben
