#pragma once
// Windows that fit the screen they are on and open where the user left them. On a small or
// highly scaled screen (1600x1000 at scale 2 is 800x500 logical pixels, panels not counted)
// the size a window's content asks for can be larger than what is available; it is then
// shrunk to the available area, as far as its layout allows, and moved inside it. The size
// and position a window had when it was last hidden are kept in the settings store under a
// version-prefixed key per window ("1.4.2:window/pallix/geometry") and used again when they
// still lie on one of the current screens.
#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QWidget;

namespace orben {

// The size for a window that would like `wanted` (frame included) on `available`: no larger
// than the area, no smaller than `minimum`.
[[nodiscard]] QSize size_within(QSize wanted, QSize minimum, QSize available);

// What decides where a window opens. Sizes and rectangles are the client area's, in logical
// pixels; `frame` is what the window manager adds around it (none before it is mapped).
struct WindowPlacement {
    QSize wanted;                    // what the content asks for (sizeHint)
    QSize minimum;                   // below this the layout cannot go
    QRect current;                   // where the platform would open it; its position is kept when inside
    QMargins frame;                  // the window manager's frame
    QRect available;                 // the available area of the window's screen
    std::optional<QRect> remembered; // where the user left it last time
    QList<QRect> areas;              // the available areas of every current screen
};

// True when `remembered` is no smaller than `minimum` and, frame included, lies inside one
// of `areas`.
[[nodiscard]] bool remembered_fits(QRect remembered, QSize minimum, QMargins frame, const QList<QRect>& areas);

// The client geometry for a window: the remembered one when it fits the current screens,
// otherwise the wanted size bounded to the available area, at the current position moved
// inside that area.
[[nodiscard]] QRect placed_geometry(const WindowPlacement& placement);

// Applies placed_geometry (without a remembered geometry) to a top-level window on its
// screen and moves it inside the available area.
void fit_to_available_screen(QWidget* window);

// The one call every top-level window and dialog makes once, in its constructor: when first
// shown the window takes its remembered geometry or fits its screen (and fits again once the
// window manager's frame is known, should that push it off the area); whenever it is hidden
// its geometry is remembered under `name` ("pallix", "file_transfer/<system>", "about").
// An empty name fits without remembering.
void fit_and_remember(QWidget* window, const QString& name);

// The remembered geometry of a window, if any (this run's or the settings store's).
[[nodiscard]] std::optional<QRect> remembered_geometry(const QString& name);
void remember_geometry(const QString& name, QRect geometry);

} // namespace orben
