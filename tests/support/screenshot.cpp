/*
 * Grabs a widget into a pixmap and saves it as PNG, creating the directory when needed; each
 * failure returns an empty path.
 */
#include "tests/support/screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace orben::test {

QString save_screenshot(QWidget& widget, const QString& name) {
    const QString dir = qEnvironmentVariable("ORBEN_SCREENSHOT_DIR");
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return {};
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    return widget.grab().save(path) ? path : QString();
}

} // namespace orben::test
