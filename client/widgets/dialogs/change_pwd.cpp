/*
 * Checks a new password against the rules while the user types, then has it changed on the server
 * from a worker thread. Each edit in ChangePasswordDialog updates m_rules, which drives the
 * requirement lines, the two warnings and the button. PasswordChangeRun leads through the
 * sequence: its constructor opens the dialog, dialog_done() reads the answer and starts the
 * worker, server_done() takes the result, and finish() emits finished and schedules the run's
 * deletion. A cancelled dialog closes the checker and goes straight to finish().
 */
#include "client/widgets/dialogs/change_pwd.h"

#include "ui_change_pwd.h"

#include "client/connection/password_checker.h"
#include "client/logging.h"
#include "client/widgets/common/screen_fit.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStringView>
#include <QThread>

#include <thread>
#include <utility>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("change_pwd")); }

const QString kPrompt = QStringLiteral("You need to change your password:");

QString colour_style(bool ok) { return QStringLiteral("color: %1;").arg(ok ? "green" : "red"); }

// A requirement line says whether it holds in its text as well as in its colour, so that
// it reads right without colour and to a screen reader.
void show_requirement(QLabel* line, const QString& requirement, bool met) {
    line->setText((met ? QStringLiteral("\u2713 ") : QStringLiteral("\u2717 ")) + requirement);
    line->setStyleSheet(colour_style(met));
    // A name set explicitly does not follow the label's text, so it has to be renewed with each
    // change.
    line->setAccessibleName(line->text());
    line->setAccessibleDescription(met ? QCoreApplication::translate("ChangePasswordDialog", "Requirement met")
                                       : QCoreApplication::translate("ChangePasswordDialog", "Requirement not met"));
}

} // namespace

PasswordRules check_password_rules(const QString& new_password, const QString& old_password,
                                   const QString& confirmation) {
    // All rules start as false, so an empty password fails the length and the four character rules
    // without entering the loop.
    PasswordRules rules{};
    // Code points, not UTF-16 units: a character outside the BMP is one character, and its
    // category is that of the whole character.
    const QList<uint> chars = QStringView(new_password).toUcs4();
    rules[RULE_LENGTH] = chars.size() >= MIN_PASSWORD_LENGTH;
    for (const uint c : chars) {
        const bool letter = QChar::isLetter(char32_t(c));
        const bool digit = QChar::isDigit(char32_t(c));
        // A letter without case, such as a Chinese character, meets neither the lower nor the
        // upper rule, and being a letter it is no symbol either.
        rules[RULE_LOWER] = rules[RULE_LOWER] || QChar::isLower(char32_t(c));
        rules[RULE_UPPER] = rules[RULE_UPPER] || QChar::isUpper(char32_t(c));
        rules[RULE_DIGIT] = rules[RULE_DIGIT] || digit;
        // Whatever is neither letter nor decimal digit counts, a space included. For "aB3 " the a
        // sets lower, B upper, 3 digit and the space symbol.
        rules[RULE_SYMBOL] = rules[RULE_SYMBOL] || (!letter && !digit);
    }
    rules[RULE_NOT_OLD] = new_password != old_password;
    rules[RULE_CONFIRMED] = new_password == confirmation;
    return rules;
}

ChangePasswordDialog::ChangePasswordDialog(QWidget* parent, QString old_password, const QString& prompt)
    : QDialog(parent), m_ui(new Ui::ChangePasswordDialog), m_old_password(std::move(old_password)) {
    m_ui->setupUi(this);
    fit_and_remember(this, QStringLiteral("change_password"));
    m_ui->label_prompt->setText(prompt);
    // The bare texts are kept before show_requirements() puts a mark in front of them; marking the
    // label's current text instead would add one more mark with every edit.
    for (QLabel* line : requirement_lines())
        m_requirements.append(line->text());
    show_requirements();
    m_ui->label_not_prev->hide();
    m_ui->label_not_match->hide();
    // No rule has been checked yet; from the first edit on, update_button() decides.
    m_ui->pushButton_change_pass->setEnabled(false);
    m_ui->lineEdit_newpass->setFocus();
    connect(m_ui->lineEdit_newpass, &QLineEdit::textChanged, this, &ChangePasswordDialog::new_password_changed);
    connect(m_ui->lineEdit_confirm_pass, &QLineEdit::textChanged, this, &ChangePasswordDialog::confirmation_changed);
    connect(m_ui->pushButton_change_pass, &QPushButton::clicked, this, &ChangePasswordDialog::change_clicked);
    connect(m_ui->pushButton_cancel, &QPushButton::clicked, this, &ChangePasswordDialog::cancel_clicked);
}

ChangePasswordDialog::~ChangePasswordDialog() = default;

void ChangePasswordDialog::new_password_changed() {
    const PasswordRules now =
        check_password_rules(m_ui->lineEdit_newpass->text(), m_old_password, m_ui->lineEdit_confirm_pass->text());
    // Copies the rules before RULE_CONFIRMED only; confirmation_changed(), called below, sets that
    // one and then updates the button.
    std::copy(now.begin(), now.begin() + RULE_CONFIRMED, m_rules.begin());
    m_ui->label_not_prev->setVisible(!m_rules[RULE_NOT_OLD]);
    show_requirements();
    confirmation_changed();
}

std::array<QLabel*, RULE_SYMBOL + 1> ChangePasswordDialog::requirement_lines() const {
    // The order must be that of the rule indexes from RULE_LENGTH to RULE_SYMBOL, because
    // show_requirements() uses one index for the label, its text and its rule.
    return {m_ui->label_char, m_ui->label_lower, m_ui->label_upper, m_ui->label_num, m_ui->label_sym};
}

void ChangePasswordDialog::show_requirements() {
    const auto lines = requirement_lines();
    for (int i = RULE_LENGTH; i <= RULE_SYMBOL; ++i)
        show_requirement(lines[i], m_requirements[i], m_rules[i]);
}

void ChangePasswordDialog::confirmation_changed() {
    // Compared here again because this slot also runs on its own, when only the confirmation was
    // edited.
    m_rules[RULE_CONFIRMED] = m_ui->lineEdit_newpass->text() == m_ui->lineEdit_confirm_pass->text();
    m_ui->label_not_match->setVisible(!m_rules[RULE_CONFIRMED]);
    update_button();
}

void ChangePasswordDialog::update_button() {
    // This includes RULE_NOT_OLD and RULE_CONFIRMED, which have a warning label instead of a
    // requirement line.
    const bool all = std::all_of(m_rules.begin(), m_rules.end(), [](bool b) { return b; });
    m_ui->pushButton_change_pass->setEnabled(all);
}

void ChangePasswordDialog::change_clicked() {
    // Set before accept(), which emits finished: dialog_done() reads the outcome and the password
    // from within that signal.
    m_success = true;
    accept();
}

void ChangePasswordDialog::cancel_clicked() {
    m_success = false;
    reject();
}

QString ChangePasswordDialog::new_password() const { return m_success ? m_ui->lineEdit_newpass->text() : QString(); }

// What the worker thread and the run share: the result is written before the thread's
// finished signal, read after it.
struct PasswordChangeRun::Worker {
    // Empty when the change succeeded, otherwise the text of the failure.
    std::optional<QString> failure;
};

PasswordChangeRun::PasswordChangeRun(QWidget* parent, std::shared_ptr<PasswordChecker> checker)
    : QObject(parent), m_checker(std::move(checker)) {
    m_dialog = new ChangePasswordDialog(parent, m_checker->old_pwd(), kPrompt);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_dialog, &QDialog::finished, this, &PasswordChangeRun::dialog_done);
    m_dialog->open(); // modal to the user; the caller's code goes on
}

PasswordChangeRun::~PasswordChangeRun() {
    if (m_dialog) {
        // Gone before the user answered: nothing is sent. Closing joins the transport's
        // thread, which is not the GUI thread's to wait for.
        delete m_dialog.data();
        // The lambda holds its own shared_ptr, so the checker stays alive until close() returns,
        // even though this run is gone by then.
        std::thread([checker = m_checker] { checker->close(); }).detach();
    }
    delete m_progress.data();
}

ChangePasswordDialog* PasswordChangeRun::dialog() const { return m_dialog.data(); }

void PasswordChangeRun::dialog_done() {
    // From here on m_dialog is null, which tells the destructor that the user has answered. The
    // dialog can still be read, since WA_DeleteOnClose deletes it only later, from the event loop.
    const QPointer<ChangePasswordDialog> dialog = std::exchange(m_dialog, nullptr);
    const bool success = dialog && dialog->success();
    m_new_password = success ? dialog->new_password() : QString();
    if (!success) {
        log().info(QStringLiteral("Password change cancelled"));
        m_checker->close();
        finish({});
        return;
    }
    // The dialogue with the server takes several seconds of paced waits: it runs on a worker
    // whose end comes back as a queued signal. Nobody waits for the thread: it deletes itself.
    m_worker = std::make_shared<Worker>();
    // The worker holds shared pointers and copies and nothing of this object, so the run may be
    // destroyed while the server is still answering; server_done() is then simply not called. The
    // thread gets no parent, because a parent's destructor would delete it while it runs.
    QThread* thread =
        QThread::create([worker = m_worker, checker = m_checker, old_pw = m_checker->old_pwd(),
                         new_pw = m_new_password] { worker->failure = checker->change_password(old_pw, new_pw); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, &PasswordChangeRun::server_done);
    // The empty label leaves out the cancel button, and the range 0 to 0 shows a busy bar, as the
    // progress is not known.
    auto* progress = new QProgressDialog(
        QCoreApplication::translate("ChangePasswordDialog", "Changing your password on the server..."), QString(), 0, 0,
        qobject_cast<QWidget*>(parent()));
    progress->setObjectName(QStringLiteral("progress_change_pass"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    progress->show();
    m_progress = progress;
    // Started after both connections are made, so that even a worker that ends at once is heard.
    thread->start();
}

void PasswordChangeRun::server_done() {
    // Removed before finish(), so that the receivers of finished do not run with the window-modal
    // progress box still up.
    delete m_progress.data();
    const std::optional<QString> failure = m_worker->failure;
    if (failure)
        finish({PasswordChange::FAILED, QString(), *failure});
    else
        finish({PasswordChange::CHANGED, m_new_password, QString()});
    // The member is still there after finish(), because deleteLater() destroys the run only when
    // control is back in the event loop.
    m_new_password.fill(QChar(0));
}

void PasswordChangeRun::finish(PasswordChange change) {
    // Lets finished be emitted once at most, however often this is called.
    if (std::exchange(m_finished, true))
        return;
    Q_EMIT finished(change);
    change.new_password.fill(QChar(0));
    deleteLater();
}

} // namespace orben
