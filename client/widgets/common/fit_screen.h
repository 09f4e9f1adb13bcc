#pragma once
// Windows sized by their forms must still fit small or scaled screens: a 725 px tall window
// on an 800 x 500 logical screen (1600 x 1000 at scale 2) would hide its lower buttons.
class QWidget;

namespace orben {

// Shrinks the window to the available area of the screen it is on (leaving room for the
// window frame) and moves it so that it lies inside that area. Call when it is first shown;
// content that no longer fits must scroll (the system windows' forms have a scroll area).
void fit_to_available_screen(QWidget* window);

} // namespace orben
