#include "client/widgets/cluster/zorvin.h"

#include "ui_zorvin.h"

#include "client/connection/desktop/txt_manager.h"

namespace orben {

Zorvin::Zorvin(std::shared_ptr<HpcConnection> connection, std::shared_ptr<TxtManager> txt,
               std::shared_ptr<VncManager> vnc, Settings* settings)
    : ClusterWindow(std::move(connection), std::move(txt), std::move(vnc), settings,
                    Variant{QStringLiteral("Zorvin"), QStringLiteral("Closing ZORVIN Connection"), false}),
      m_ui(std::make_unique<Ui::Zorvin>()) {
    m_ui->setupUi(this);
    setup();
}

Zorvin::~Zorvin() = default;

SystemWindow* make_zorvin(std::shared_ptr<HpcConnection> connection, Settings* settings) {
    auto txt = std::make_shared<TxtManager>(connection->login_info(), connection->sshLocalPort(),
                                            verified_host_key(*connection));
    auto vnc = std::make_shared<VncManager>(connection);
    auto* window = new Zorvin(std::move(connection), std::move(txt), std::move(vnc), settings);
    window->show();
    return window;
}

} // namespace orben
