/*
 * Keeps the whole heading in m_text and derives the visible text from it again on each change of
 * heading or size, so a widened pane regains what was cut.
 */
#include "client/file_transfer/window/pane_header.h"

#include <QResizeEvent>

namespace orben {

PaneHeader::PaneHeader(QWidget* parent) : QLabel(parent) {
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    setTextFormat(Qt::PlainText);
    // Ignored lets the layout make the label narrower than its text; otherwise a long path would
    // hold the pane wide.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void PaneHeader::set_heading(const QString& text) {
    m_text = text;
    setToolTip(text);
    setAccessibleName(text);
    elide();
}

QSize PaneHeader::minimumSizeHint() const {
    return {fontMetrics().averageCharWidth() * 8, QLabel::sizeHint().height()};
}

void PaneHeader::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void PaneHeader::elide() { setText(fontMetrics().elidedText(m_text, Qt::ElideMiddle, std::max(0, width()))); }

} // namespace orben
