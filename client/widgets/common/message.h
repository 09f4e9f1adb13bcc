#pragma once
// Message boxes through which every window asks and informs the user. Buttons are named by
// short lower-case keys ("ok", "yes", "no", "cancel", "discard", "yestoall"); the functions
// return the key of the pressed button. They block in a nested event loop until the user answers.
#include <QMap>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace orben {

// The default key and the keys in the order their buttons are added. labels gives a
// button the action it confirms as its text ("Delete", "Kill desktop") in place of the
// standard one; the key, the button's role and its place stay those of the standard button.
struct ButtonInfo {
    QString default_key = QStringLiteral("ok");
    QStringList keys = {QStringLiteral("ok")};
    QMap<QString, QString> labels = {};
};

// The standard button of a key; NoButton for a key outside the table.
QMessageBox::StandardButton button_for_key(const QString& key);
// The first key of the table (in table order) whose button is `button`; nullopt if none.
std::optional<QString> key_for_button(QMessageBox::StandardButton button);
// "warning" and "question" give their own icons; every other kind the information icon.
QMessageBox::Icon icon_for_kind(const QString& kind);

// Called with the built box just before it runs, to add what a caller needs beyond the keyed
// buttons (report.h adds "Copy details" this way).
using BoxExtras = std::function<void(QMessageBox&)>;

// Shows a rich-text box owned by parent and returns the key of the pressed button, or
// nullopt when the result matches no key. `modal` becomes the box's modality property; the
// box is run with a blocking modal loop either way. Line breaks in text show as line breaks.
std::optional<QString> message(QWidget* parent, const QString& title, const QString& icon, const QString& text = {},
                               const ButtonInfo& button_info = {}, bool modal = false, const BoxExtras& extras = {});

void info_message(QWidget* parent, const QString& text = {}, const QStringList& btns = {QStringLiteral("ok")},
                  const QString& default_key = QStringLiteral("ok"));
void warning_message(QWidget* parent, const QString& text = {}, const QStringList& btns = {QStringLiteral("ok")},
                     const QString& default_key = QStringLiteral("ok"));
// A failure: the box also has "Copy details" (report.h), which copies the text with the
// latest log lines and leaves the box open.
void error_message(QWidget* parent, const QString& text = {}, const QStringList& btns = {QStringLiteral("ok")},
                   const QString& default_key = QStringLiteral("ok"));

// Test seam. While a hook is installed, message() hands it the fully built box before
// running it; a hook that returns a button answers the box without showing it, one that
// returns nullopt lets the box run as usual. No hook is installed unless a test sets one.
// GUI thread only.
using MessageHook = std::function<std::optional<QMessageBox::StandardButton>(QMessageBox&)>;
// Installs hook (an empty function removes it) and returns the previous one.
MessageHook set_message_hook(MessageHook hook);

} // namespace orben
