/*
 * Shrinks a window to the available screen area first and then moves it, because the position
 * limits depend on the final size.
 */
#include "client/widgets/common/fit_screen.h"

#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace orben {
namespace {
// Before the window manager has framed a window its frame is unknown; this covers a title
// bar and borders.
constexpr int FRAME_ALLOWANCE = 40;
} // namespace

void fit_to_available_screen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize frame = window->frameGeometry().size() - window->size();
    const int extra_w = std::max(frame.width(), 0);
    // For an unframed 725 px window not yet visible on a 500 px area, this gives 40, the bound
    // becomes 460 and the window shrinks to 460.
    const int extra_h = std::max(frame.height(), window->isVisible() ? 0 : FRAME_ALLOWANCE);
    const QSize bound(std::max(area.width() - extra_w, 1), std::max(area.height() - extra_h, 1));
    // The minimum size is applied last and wins over the bound.
    const QSize fitted = window->size().boundedTo(bound).expandedTo(window->minimumSize());
    if (fitted != window->size())
        window->resize(fitted);
    QRect frame_rect(window->pos(), fitted + QSize(extra_w, extra_h));
    if (!area.contains(frame_rect)) {
        // The inner max keeps the clamp's upper limit from falling below its lower one when the
        // frame fills the area; the left edge then wins.
        frame_rect.moveLeft(std::clamp(frame_rect.left(), area.left(), std::max(area.left(), area.right() - frame_rect.width())));
        frame_rect.moveTop(std::clamp(frame_rect.top(), area.top(), std::max(area.top(), area.bottom() - frame_rect.height())));
        window->move(frame_rect.topLeft());
    }
}

} // namespace orben
