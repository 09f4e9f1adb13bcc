/*
 * Builds and runs the message boxes behind info_message, warning_message and error_message.
 * message() turns button keys such as "yes" into Qt buttons, lets an optional callback adjust the
 * box, runs it and turns the pressed button back into its key; one table serves both directions.
 * run_box() asks the installed hook first, so a hook can answer without a box appearing.
 */
#include "client/widgets/common/message.h"

#include "client/logging.h"
#include "client/widgets/common/report.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QWidget>

#include <array>

namespace orben {
namespace {

struct ButtonKey {
    const char* key;
    QMessageBox::StandardButton button;
};

// Lookup order of a pressed button.
constexpr std::array<ButtonKey, 6> BUTTON_KEYS{{
    {"ok", QMessageBox::Ok},
    {"yes", QMessageBox::Yes},
    {"no", QMessageBox::No},
    {"cancel", QMessageBox::Cancel},
    {"discard", QMessageBox::Discard},
    {"yestoall", QMessageBox::YesToAll},
}};

// Built on first use and returned by reference, so set_message_hook() and run_box() share one
// slot.
MessageHook& message_hook() {
    static MessageHook hook;
    return hook;
}

// An empty hook, or one that returns nullopt, leads to the real box.
QMessageBox::StandardButton run_box(QMessageBox& box) {
    if (const MessageHook& hook = message_hook()) {
        if (std::optional<QMessageBox::StandardButton> answer = hook(box))
            return *answer;
    }
    // Always a blocking modal loop, whatever the modality property says.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

// An unknown key gives NoButton, for which addButton() returns no button; message() then logs the
// key and goes on.
QMessageBox::StandardButton button_for_key(const QString& key) {
    for (const ButtonKey& entry : BUTTON_KEYS) {
        if (key == QLatin1String(entry.key))
            return entry.button;
    }
    return QMessageBox::NoButton;
}

std::optional<QString> key_for_button(QMessageBox::StandardButton button) {
    for (const ButtonKey& entry : BUTTON_KEYS) {
        if (entry.button == button)
            return QString::fromLatin1(entry.key);
    }
    return std::nullopt;
}

// Any other kind, "info" included, gets the information icon.
QMessageBox::Icon icon_for_kind(const QString& kind) {
    if (kind == QLatin1String("warning"))
        return QMessageBox::Warning;
    if (kind == QLatin1String("question"))
        return QMessageBox::Question;
    return QMessageBox::Information;
}

std::optional<QString> message(QWidget* parent, const QString& title, const QString& icon, const QString& text,
                               const ButtonInfo& button_info, bool modal, const BoxExtras& extras) {
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::RichText);
    // Links in the text can be followed (install hints carry download addresses).
    box.setTextInteractionFlags(Qt::TextBrowserInteraction);
    box.setModal(modal);
    box.setIcon(icon_for_kind(icon));
    QString html = text;
    // Rich text treats a newline as a mere space, so breaks become tags. The \r\n pair goes first,
    // or its \r would be left behind: a\r\nb\nc becomes three lines with two break tags.
    html.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    box.setText(html);
    for (const QString& key : button_info.keys) {
        QPushButton* button = box.addButton(button_for_key(key));
        if (!button) {
            get_logger(QStringLiteral("message"))
                .warning(QStringLiteral("unknown message box button key: %1").arg(key));
            continue;
        }
        if (const auto label = button_info.labels.constFind(key); label != button_info.labels.constEnd())
            button->setText(*label);
        // A default_key missing from keys matches nothing here, and the choice of default stays
        // with Qt.
        if (key == button_info.default_key)
            box.setDefaultButton(button);
    }
    // Runs once the buttons exist and before the box is shown, so it can still change anything set
    // above.
    if (extras)
        extras(box);
    return key_for_button(run_box(box));
}

void info_message(QWidget* parent, const QString& text, const QStringList& btns, const QString& default_key) {
    message(parent, QCoreApplication::translate("Message", "Info"), QStringLiteral("info"), text, {default_key, btns});
}

void warning_message(QWidget* parent, const QString& text, const QStringList& btns, const QString& default_key) {
    message(parent, QCoreApplication::translate("Message", "Warning"), QStringLiteral("warning"), text,
            {default_key, btns});
}

void error_message(QWidget* parent, const QString& text, const QStringList& btns, const QString& default_key) {
    // The warning icon, not the critical one: these boxes report, they do not alarm.
    const QString title = QCoreApplication::translate("Message", "Error");
    // The details are captured before the box opens and held by the lambda, so they describe the
    // moment of the report, not of a later button press.
    message(parent, title, QStringLiteral("warning"), text, {default_key, btns}, false,
            [details = FailureDetails::capture(title, plain_text(text))](QMessageBox& box) {
                add_copy_details_button(box, details);
            });
}

// Gives back the hook it replaces, so a caller can put that one in again afterwards.
MessageHook set_message_hook(MessageHook hook) { return std::exchange(message_hook(), std::move(hook)); }

} // namespace orben
