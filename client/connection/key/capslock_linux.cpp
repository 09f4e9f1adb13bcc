#include "client/connection/key/yubikey.h"

#include "client/logging.h"

#include <QProcess>

namespace orben {

// Asks the X server through `xset q`; started on every call, as the status line is refreshed.
bool check_capslock() {
    QProcess xset;
    xset.setStandardInputFile(QProcess::nullDevice());
    xset.start(QStringLiteral("xset"), {QStringLiteral("q")});
    std::optional<bool> state;
    if (xset.waitForStarted(5000) && xset.waitForFinished(5000) && xset.exitStatus() == QProcess::NormalExit &&
        xset.exitCode() == 0)
        state = parse_xset_capslock(xset.readAllStandardOutput());
    if (xset.state() != QProcess::NotRunning) {
        xset.kill();
        xset.waitForFinished(1000);
    }
    if (!state) {
        get_logger(QStringLiteral("yubikey")).warning(QStringLiteral("Unable to check capslock with xset"));
        return false;
    }
    return *state;
}

} // namespace orben
