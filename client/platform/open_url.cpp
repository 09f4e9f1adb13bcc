#include "client/platform/open_url.h"

#include "client/logging.h"
#include "client/platform/process_launch.h"
#include "client/program_args.h"

#include <QStandardPaths>

#include <exception>

namespace orben {

bool open_url_with_shell(const QString& url); // open_url_<platform>.cpp

std::optional<QString> open_url(const QString& url) {
    const Logger& log = get_logger(QStringLiteral("open_url"));
    const auto call = url_launcher_call(current_platform(), url);
    if (!call) {
        if (open_url_with_shell(url))
            return std::nullopt;
        log.error(QStringLiteral("Error opening browser"));
        return QStringLiteral("the system did not open the default browser");
    }
    const QString launcher = QStandardPaths::findExecutable(call->program);
    if (launcher.isEmpty()) {
        log.warning(
            QStringLiteral("No program to open web pages with (%1); not opening the browser").arg(call->program));
        return QStringLiteral("the program %1 that opens web pages is not installed").arg(call->program);
    }
    try {
        const int status = run_and_wait({launcher, call->arguments, launch_environment(), std::nullopt, {}});
        if (status == 0)
            return std::nullopt;
        log.error(QStringLiteral("Error opening browser: %1 exited with status %2").arg(call->program).arg(status));
        return QStringLiteral("%1 ended with status %2").arg(call->program).arg(status);
    } catch (const std::exception& e) {
        log.exception(QStringLiteral("Error opening browser"), e);
        return QStringLiteral("%1 could not be started (%2)").arg(call->program, QString::fromUtf8(e.what()));
    }
}

} // namespace orben
