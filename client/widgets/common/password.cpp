#include "client/widgets/common/password.h"

#include "client/widgets/common/icons.h"

#include <QAction>
#include <QToolButton>

namespace orben {

PasswordLineEdit::PasswordLineEdit(QWidget* parent) : QLineEdit(parent), m_eye(new QAction(this)) {
    setEchoMode(QLineEdit::Password);
    m_eye->setObjectName(QStringLiteral("action_eye"));
    m_eye->setText(tr("THIS IS THE EYE"));
    m_eye->setCheckable(true);
    m_eye->setChecked(false);
    m_eye->setIcon(get_icon(QStringLiteral("visibility_off.svg")));
    addAction(m_eye, QLineEdit::TrailingPosition);
    name_eye_button();
    connect(m_eye, &QAction::toggled, this, &PasswordLineEdit::on_eye_toggled);
}

void PasswordLineEdit::name_eye_button() {
    // The line edit shows the action as a button of its own, which a screen reader would
    // announce by the action's text; it is named by what it does instead.
    for (QObject* object : m_eye->associatedObjects())
        if (auto* button = qobject_cast<QToolButton*>(object)) {
            button->setAccessibleName(tr("Show password"));
            button->setAccessibleDescription(tr("Shows the password in the clear while pressed"));
        }
}

void PasswordLineEdit::on_eye_toggled(bool shown) {
    setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    m_eye->setIcon(get_icon(shown ? QStringLiteral("visibility.svg") : QStringLiteral("visibility_off.svg")));
}

} // namespace orben
