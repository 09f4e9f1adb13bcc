#pragma once
// The dialog in which the user chooses a new password when the old one has expired, and
// the run that changes it on the server.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <utility>

class QLabel;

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

    // The password typed, after "Change password" (success()); empty otherwise.
    [[nodiscard]] QString new_password() const;

    [[nodiscard]] const PasswordRules& rules() const { return m_rules; }
    [[nodiscard]] bool success() const { return m_success; }

private slots:
    void new_password_changed();
    void confirmation_changed();
    void change_clicked();
    void cancel_clicked();

private:
    void update_button();
    // The five lines of rules 1 to 5, in rule order.
    [[nodiscard]] std::array<QLabel*, RULE_SYMBOL + 1> requirement_lines() const;
    // Each line as "✓ <requirement>" or "✗ <requirement>", green or red.
    void show_requirements();

    std::unique_ptr<Ui::ChangePasswordDialog> m_ui;
    QString m_old_password;
    bool m_success = false;
    PasswordRules m_rules{};
    QStringList m_requirements; // the five lines' texts from the form, without their marks
};

// How a password change ended.
struct PasswordChange {
    enum Outcome { CANCELLED, CHANGED, FAILED };
    Outcome outcome = CANCELLED;
    QString new_password; // CHANGED only: the login goes on with it
    QString failure;      // FAILED only: the server's final text
};

// One password change, driven by signals: it opens the dialog over parent (modal to the
// user, without a nested event loop), then runs the server's dialogue
// (PasswordChecker::change_password) on a worker thread while a progress note shows. A
// cancel closes the checker's connection and sends nothing. Emits finished exactly once and
// then deletes itself; destroyed earlier (with its parent), it emits nothing and the worker
// ends on its own.
class PasswordChangeRun : public QObject {
    Q_OBJECT
public:
    PasswordChangeRun(QWidget* parent, std::shared_ptr<PasswordChecker> checker);
    ~PasswordChangeRun() override;

    // The dialog while it is open, else null.
    [[nodiscard]] ChangePasswordDialog* dialog() const;

Q_SIGNALS:
    void finished(const orben::PasswordChange& change);

private:
    void dialog_done();
    void server_done();
    void finish(PasswordChange change);

    struct Worker;
    std::shared_ptr<PasswordChecker> m_checker;
    QPointer<ChangePasswordDialog> m_dialog;
    QPointer<QWidget> m_progress;
    std::shared_ptr<Worker> m_worker;
    QString m_new_password;
    bool m_finished = false;
};

} // namespace orben
