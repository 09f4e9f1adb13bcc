#pragma once
// The dialog in which the user chooses a new password when the old one has expired, and
// the entry point that runs the change on the server.
#include <QDialog>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace Ui {
class ChangePasswordDialog;
}

namespace orben {

class PasswordChecker;

// The seven requirements, in this order: at least 12 characters; a lower-case letter; an
// upper-case letter; a digit; a character that is neither letter nor digit; different from
// the old password; equal to the confirmation. Characters are Unicode code points (a
// surrogate pair is one character) judged by their Unicode categories, so letters and
// digits of every script count.
enum PasswordRule { RULE_LENGTH, RULE_LOWER, RULE_UPPER, RULE_DIGIT, RULE_SYMBOL, RULE_NOT_OLD, RULE_CONFIRMED };
inline constexpr int PASSWORD_RULE_COUNT = 7;
inline constexpr int MIN_PASSWORD_LENGTH = 12;
using PasswordRules = std::array<bool, PASSWORD_RULE_COUNT>;

[[nodiscard]] PasswordRules check_password_rules(const QString& new_password, const QString& old_password,
                                                 const QString& confirmation);

class ChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    ChangePasswordDialog(QWidget* parent, QString old_password, const QString& prompt);
    ~ChangePasswordDialog() override;

    // Shows the dialog modally; (true, new password) after "Change password", (false, "")
    // otherwise.
    [[nodiscard]] std::pair<bool, QString> get_new_password();

    [[nodiscard]] const PasswordRules& rules() const { return m_rules; }
    [[nodiscard]] bool success() const { return m_success; }

private slots:
    void new_password_changed();
    void confirmation_changed();
    void change_clicked();
    void cancel_clicked();

private:
    void update_button();

    std::unique_ptr<Ui::ChangePasswordDialog> m_ui;
    QString m_old_password;
    bool m_success = false;
    PasswordRules m_rules{};
};

// How a password change ended.
struct PasswordChange {
    enum Outcome { CANCELLED, CHANGED, FAILED };
    Outcome outcome = CANCELLED;
    QString new_password; // CHANGED only: the login goes on with it
    QString failure;      // FAILED only: the server's final text
};

// Asks for a new password over parent and changes it on the server through checker, on a
// worker thread while a progress note shows (the GUI stays responsive). A cancel closes the
// checker's connection and sends nothing.
[[nodiscard]] PasswordChange run_password_change(QWidget* parent, const std::shared_ptr<PasswordChecker>& checker);

// run_password_change without the new password: nothing when the user cancelled or the
// change succeeded; the server's final text when it failed.
[[nodiscard]] std::optional<QString> show_change_password_dialog(QWidget* parent,
                                                                 const std::shared_ptr<PasswordChecker>& checker);

} // namespace orben
