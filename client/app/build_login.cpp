#include "client/app/build_login.h"

#include "client/logging.h"
#include "client/update_check.h"
#include "client/widgets/settings.h"

#include <QMessageBox>

namespace orben {

std::unique_ptr<QWidget> build_login_window(const LoginInfo&, Settings&, const ConfigurationManager&, YubikeyMonitor&) {
    // The login window asks for the update notice while it is built; without the window the
    // check still runs so that --info reports it.
    if (const std::optional<QString> notice = check_if_update_available())
        get_logger(QStringLiteral("orben_client")).info(QStringLiteral("New version available: ") + *notice);
    return nullptr;
}

void show_already_running(QWidget* login) {
    QMessageBox::critical(login, QStringLiteral("Error"),
                          QStringLiteral("Client is already running.  Only one ORBEN client can be running at a time."));
}

} // namespace orben
