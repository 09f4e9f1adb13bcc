/*
 * Turns resolution texts into sizes and keeps a combo box and two spin boxes agreeing on one. The
 * combo text is the only record of the choice: both directions parse it again with resolution_of,
 * so each numeric choice must read back as its own size. A new choice writes the spin boxes, whose
 * signals come back through spin_changed, and that may in turn select the custom entry. The custom
 * entry parses to nothing, which ends the exchange.
 */
#include "client/widgets/cluster/resolution.h"

#include <QComboBox>
#include <QScreen>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace orben {
namespace {
// Translated when asked for, so that a translation loaded after start-up applies. Being
// without two numbers, it reads as no resolution in any language (resolution_of).
QString custom_choice() { return ResolutionControls::tr("Custom"); }
} // namespace

QStringList resolution_choices(QSize screen_area) {
    // The bracketed words hold no all-digit word, so this entry parses back to the screen's size
    // just as the presets do.
    return {ResolutionControls::tr("%1 x %2 [Screen Res]").arg(screen_area.width()).arg(screen_area.height()),
            QStringLiteral("1024 x 768"),
            QStringLiteral("1280 x 1024"),
            QStringLiteral("1600 x 1200"),
            QStringLiteral("1680 x 1050"),
            QStringLiteral("1920 x 1080"),
            custom_choice()};
}

std::optional<QSize> resolution_of(const QString& choice) {
    const QString text = choice.toLower();
    if (text == QLatin1String("custom"))
        return std::nullopt;
    QList<int> numbers;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = word.toInt(&ok);
        // toInt alone would accept a sign, as in "-5"; the digit check refuses it, while ok
        // refuses numbers too large for an int. "1024 x 768" leaves 1024 and 768.
        const bool digits = std::all_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); });
        if (ok && digits)
            numbers << n;
    }
    if (numbers.size() < 2)
        return std::nullopt;
    return QSize(numbers[0], numbers[1]);
}

QSize screen_area_in_pixels(const QScreen* screen) {
    if (!screen)
        return QSize(MIN_WIDTH, MIN_HEIGHT);
    const QSize logical = screen->availableGeometry().size();
    const qreal ratio = screen->devicePixelRatio();
    return QSize(int(std::lround(logical.width() * ratio)), int(std::lround(logical.height() * ratio)));
}

ResolutionControls::ResolutionControls(QComboBox* combo, QSpinBox* width, QSpinBox* height, QSize screen_area,
                                       QObject* parent)
    : QObject(parent), m_combo(combo), m_width(width), m_height(height) {
    // Filling comes before connecting, so the first item becoming current does not yet reach the
    // spin boxes. The ranges must be set before apply_first(), since a spin box clamps values to
    // its range.
    m_combo->addItems(resolution_choices(screen_area));
    m_width->setRange(MIN_WIDTH, MAX_WIDTH);
    m_height->setRange(MIN_HEIGHT, MAX_HEIGHT);
    connect(m_combo, &QComboBox::currentTextChanged, this, &ResolutionControls::choice_changed);
    connect(m_width, &QSpinBox::valueChanged, this, &ResolutionControls::spin_changed);
    connect(m_height, &QSpinBox::valueChanged, this, &ResolutionControls::spin_changed);
}

void ResolutionControls::apply_first() { choice_changed(m_combo->currentText()); }

void ResolutionControls::set_screen_area(QSize screen_area) {
    const QString first = resolution_choices(screen_area).first();
    // With the area unchanged, nothing is applied again, so a single spin box edited beside the
    // first choice keeps its value.
    if (m_combo->itemText(0) == first)
        return;
    const bool current = m_combo->currentIndex() == 0;
    m_combo->setItemText(0, first);
    if (current)
        choice_changed(first);
}

void ResolutionControls::choice_changed(const QString& text) {
    const std::optional<QSize> size = resolution_of(text);
    if (!size)
        return;
    m_width->setValue(size->width());
    m_height->setValue(size->height());
}

// From "1024 x 768", changing the width to 1100 keeps the choice; changing the height to 800 as
// well selects the custom entry.
void ResolutionControls::spin_changed() {
    const std::optional<QSize> size = resolution_of(m_combo->currentText());
    if (!size)
        return;
    // Only both values leaving the choice make it custom, so a choice can set them in turn.
    if (m_width->value() != size->width() && m_height->value() != size->height())
        m_combo->setCurrentText(custom_choice());
}

} // namespace orben
