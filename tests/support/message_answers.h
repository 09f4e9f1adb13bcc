#pragma once
// Answers message boxes in tests so that no modal box blocks: queue the answers, run the
// code under test, then look at what was shown. Installs the message hook for its lifetime.
#include "client/widgets/common/message.h"

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace orben::test {

// Runs action on the next modal widget (a box or dialog run with exec) once it is showing,
// from the event loop that runs it. Gives up after about five seconds without one.
void on_next_modal(std::function<void(QWidget*)> action);

// What one box looked like when it was answered.
struct ShownMessage {
    QString title;
    QString text; // as set on the box (line breaks already turned into <br>)
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList keys;  // the keys of the box's buttons, in the button box's own order
    QStringList texts; // the buttons' texts, in the same order
    std::optional<QString> default_key;
    Qt::TextFormat format = Qt::AutoText;
    bool modal = false;
    QWidget* parent = nullptr;
};

class MessageAnswers {
public:
    MessageAnswers();
    ~MessageAnswers();
    MessageAnswers(const MessageAnswers&) = delete;
    MessageAnswers& operator=(const MessageAnswers&) = delete;

    // The next box is answered as if the button of key were pressed.
    void answer(const QString& key);
    // The next box is answered with this exact result (NoButton for "no button matched").
    void answer_button(QMessageBox::StandardButton button);

    const QList<ShownMessage>& shown() const { return m_shown; }
    // Boxes that appeared with no answer queued (answered with NoButton).
    int unanswered() const { return m_unanswered; }
    int pending() const { return static_cast<int>(m_answers.size()); }

private:
    std::optional<QMessageBox::StandardButton> on_box(QMessageBox& box);

    QList<QMessageBox::StandardButton> m_answers;
    QList<ShownMessage> m_shown;
    int m_unanswered = 0;
    MessageHook m_previous;
};

} // namespace orben::test
