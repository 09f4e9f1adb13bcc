#include "client/app/build_login.h"

#include <QCoreApplication>

#include "client/app/system_window_factories.h"
#include "client/logging.h"
#include "client/update/update_check.h"
#include "client/widgets/login/login.h"
#include "client/widgets/common/message.h"

namespace orben {

std::unique_ptr<QWidget> build_login_window(const LoginInfo& login, Settings& settings,
                                            const ConfigurationManager& manager, YubikeyMonitor& monitor,
                                            bool informational) {
    LoginEnvironment env = standard_login_environment();
    if (informational)
        env.update_check = [] {
            (void)check_if_update_available();
            return std::optional<QString>();
        };
    return std::make_unique<Login>(login, &settings, &manager, &monitor, std::move(env));
}

void show_already_running(QWidget* login) {
    get_logger(QStringLiteral("orben_client"))
        .info(QStringLiteral("Another ORBEN client is running; refusing to start"));
    error_message(login, QCoreApplication::translate(
                             "Login", "Client is already running.  Only one ORBEN client can be running at a time."));
}

} // namespace orben
