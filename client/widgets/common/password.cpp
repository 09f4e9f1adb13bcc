/*
 * A password field whose checkable eye action switches the echo mode; only the display changes,
 * and text() returns the same string either way.
 */
#include "client/widgets/common/password.h"

#include "client/widgets/common/icons.h"

#include <QAction>

namespace orben {

PasswordLineEdit::PasswordLineEdit(QWidget* parent) : QLineEdit(parent), m_eye(new QAction(this)) {
    setEchoMode(QLineEdit::Password);
    m_eye->setObjectName(QStringLiteral("action_eye"));
    m_eye->setText(QStringLiteral("THIS IS THE EYE"));
    m_eye->setCheckable(true);
    m_eye->setChecked(false);
    // The first icon is set by hand: the action starts unchecked and toggled is emitted only on a
    // change, so on_eye_toggled() has not run yet.
    m_eye->setIcon(get_icon(QStringLiteral("visibility_off.svg")));
    addAction(m_eye, QLineEdit::TrailingPosition);
    connect(m_eye, &QAction::toggled, this, &PasswordLineEdit::on_eye_toggled);
}

void PasswordLineEdit::on_eye_toggled(bool shown) {
    setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    m_eye->setIcon(get_icon(shown ? QStringLiteral("visibility.svg") : QStringLiteral("visibility_off.svg")));
}

} // namespace orben
