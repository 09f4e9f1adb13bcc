#pragma once
// A line edit for secrets: hidden while typed, with an eye at its trailing end that shows
// the text in the clear while it is checked.
#include <QLineEdit>

class QAction;

namespace orben {

class PasswordLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit PasswordLineEdit(QWidget* parent = nullptr);

    QAction* eye_action() const { return m_eye; }

private:
    void name_eye_button();
    void on_eye_toggled(bool shown);

    QAction* m_eye;
};

} // namespace orben
