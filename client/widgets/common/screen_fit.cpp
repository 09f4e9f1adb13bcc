/*
 * Shrinks a top-level window to its screen's available area, then moves it; the size comes first
 * because the position is judged on the resulting frame.
 */
#include "client/widgets/common/screen_fit.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace orben {

// The minimum is applied last, so it wins over the area: 900x700 wanted with minimum 600x550 on
// 800x500 gives 800x550.
QSize size_within(QSize wanted, QSize minimum, QSize available) {
    return wanted.boundedTo(available).expandedTo(minimum);
}

void fit_to_available_screen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The window manager's frame counts against the area too; it is known once mapped.
    const QSize frame = window->frameGeometry().size() - window->size();
    const QSize inner =
        size_within(window->size(), window->minimumSizeHint().expandedTo(window->minimumSize()), area.size() - frame);
    if (inner != window->size())
        window->resize(inner);
    QRect placed = window->frameGeometry();
    if (area.contains(placed))
        return;
    // QRect::right() is left + width - 1, hence the + 1. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp requires; a window wider than the area lands
    // on its left edge.
    placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() - placed.width() + 1)));
    placed.moveTop(std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() - placed.height() + 1)));
    window->move(placed.topLeft());
}

} // namespace orben
