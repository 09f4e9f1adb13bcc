#pragma once
// Windows that fit the screen they are on. On a small or highly scaled screen (1600x1000 at
// scale 2 is 800x500 logical pixels, panels not counted) a window's designed size can be
// larger than what is available; it is then shrunk to the available area, as far as its
// layout allows, and moved inside it.
#include <QRect>
#include <QSize>

class QWidget;

namespace orben {

// The size for a window that would like `wanted` (frame included) on `available`: no larger
// than the area, no smaller than `minimum`.
[[nodiscard]] QSize size_within(QSize wanted, QSize minimum, QSize available);

// Applies size_within to a top-level window on its screen's available area and moves it
// inside that area. Call it when the window is shown (its screen and frame are then known).
void fit_to_available_screen(QWidget* window);

} // namespace orben
