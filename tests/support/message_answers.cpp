/*
 * Records each message box and answers it from a queue, first in, first out. The constructor
 * installs a hook that leads to on_box, and the destructor puts the earlier hook back. Separately,
 * on_next_modal polls from the event loop until a modal widget is visible.
 */
#include "tests/support/message_answers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace orben::test {
namespace {

std::optional<QString> key_of(const QMessageBox& box, QAbstractButton* button) {
    if (!button)
        return std::nullopt;
    return key_for_button(box.standardButton(button));
}

ShownMessage describe(QMessageBox& box) {
    ShownMessage m;
    m.title = box.windowTitle();
    m.text = box.text();
    m.icon = box.icon();
    m.format = box.textFormat();
    m.modal = box.isModal();
    m.parent = box.parentWidget();
    for (QAbstractButton* b : box.buttons()) {
        // A button without a key is left out of both lists, so one index means the same button in
        // keys and texts.
        if (std::optional<QString> key = key_of(box, b)) {
            m.keys << *key;
            m.texts << b->text();
        }
    }
    m.default_key = key_of(box, box.defaultButton());
    return m;
}

void poll_modal(std::function<void(QWidget*)> action, int tries_left) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
        action(modal);
        return;
    }
    // From 500 tries, 10 ms apart, this ends after about 5 s and the action is never called.
    if (tries_left > 0) {
        QTimer::singleShot(
            10, [action = std::move(action), tries_left]() mutable { poll_modal(std::move(action), tries_left - 1); });
    }
}

} // namespace

void on_next_modal(std::function<void(QWidget*)> action) {
    QTimer::singleShot(0, [action = std::move(action)]() mutable { poll_modal(std::move(action), 500); });
}

MessageAnswers::MessageAnswers() {
    // The hook captures this, so nested instances must end in reverse order.
    m_previous = set_message_hook([this](QMessageBox& box) { return on_box(box); });
}

MessageAnswers::~MessageAnswers() { set_message_hook(std::move(m_previous)); }

void MessageAnswers::answer(const QString& key) { m_answers << button_for_key(key); }

void MessageAnswers::answer_button(QMessageBox::StandardButton button) { m_answers << button; }

std::optional<QMessageBox::StandardButton> MessageAnswers::on_box(QMessageBox& box) {
    // Recorded before the queue is checked, so unanswered boxes are in m_shown too.
    m_shown << describe(box);
    if (m_answers.isEmpty()) {
        ++m_unanswered;
        return QMessageBox::NoButton;
    }
    return m_answers.takeFirst();
}

} // namespace orben::test
