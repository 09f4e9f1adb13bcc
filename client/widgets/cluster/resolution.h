#pragma once
// The desktop size controls of a cluster window: the resolution choices of the combo box and
// the rules that keep it and the width and height spin boxes in step.
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;
class QScreen;
class QSpinBox;

namespace orben {

inline constexpr int MIN_WIDTH = 640, MAX_WIDTH = 5760, MIN_HEIGHT = 480, MAX_HEIGHT = 3240;

// The combo box texts: the screen's available area first, the presets, then "Custom".
QStringList resolution_choices(QSize screen_area);
// Width and height of a choice: its first two blank-separated all-digit words; nothing for
// "Custom" (any case) or a text without two such words.
std::optional<QSize> resolution_of(const QString& choice);
// The screen's available area in device pixels: a desktop is drawn pixel for pixel, so on a
// screen scaled by 2 the 800 x 500 logical area is offered as 1600 x 1000. A null screen
// gives the smallest size the spin boxes take.
QSize screen_area_in_pixels(const QScreen* screen);

// Keeps the combo box and the two spin boxes in step: a choice sets the spin boxes; changing
// both spin boxes away from the shown choice switches to "Custom".
class ResolutionControls : public QObject {
    Q_OBJECT
public:
    // Fills the choices, sets the ranges and connects the signals; apply_first() then sets
    // the spin boxes from the first choice.
    ResolutionControls(QComboBox* combo, QSpinBox* width, QSpinBox* height, QSize screen_area,
                       QObject* parent = nullptr);
    void apply_first();
    // The window moved to a screen with another area: the first choice follows it (and the
    // spin boxes too, while it is the current choice).
    void set_screen_area(QSize screen_area);

private:
    void choice_changed(const QString& text);
    void spin_changed();

    QComboBox* m_combo;
    QSpinBox* m_width;
    QSpinBox* m_height;
};

} // namespace orben
