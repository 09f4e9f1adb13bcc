#pragma once
// Screenshots of widgets for the documentation. Tests call save_screenshot at the point a
// widget looks as a user would see it; it writes <dir>/<name>.png only when the environment
// variable ORBEN_SCREENSHOT_DIR names a directory (tools/screenshot/take sets it), and does
// nothing otherwise.
#include <QString>

class QWidget;

namespace orben::test {

// Returns the path written, or an empty text when screenshots are off or the save failed.
QString save_screenshot(QWidget& widget, const QString& name);

} // namespace orben::test
