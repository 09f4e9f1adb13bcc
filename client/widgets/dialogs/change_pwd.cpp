/*
 * Asks for a new password, checks it while the user types, and has a PasswordChecker change it on
 * the server. Each edit refreshes m_rules, and the change button is enabled only while all the
 * rules hold. run_password_change shows the dialog first, then runs the server dialogue on a
 * worker thread while a local event loop serves the GUI. Its result tells a cancel, a success and
 * a failure apart; show_change_password_dialog reduces that to an optional failure text.
 */
#include "client/widgets/dialogs/change_pwd.h"

#include "ui_change_pwd.h"

#include "client/connection/password_checker.h"
#include "client/logging.h"

#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStringView>
#include <QThread>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("change_pwd")); }

const QString kPrompt = QStringLiteral("You need to change your password:");

QString colour_style(bool ok) { return QStringLiteral("color: %1;").arg(ok ? "green" : "red"); }

} // namespace

// Judges all the rules on each call and keeps no state. "Abcdefghij1!" has exactly 12 characters
// and meets the first five; without the "1" it has 11 and fails both length and digit.
PasswordRules check_password_rules(const QString& new_password, const QString& old_password,
                                   const QString& confirmation) {
    PasswordRules rules{};
    // Code points, not UTF-16 units: a character outside the BMP is one character, and its
    // category is that of the whole character.
    const QList<uint> chars = QStringView(new_password).toUcs4();
    rules[RULE_LENGTH] = chars.size() >= MIN_PASSWORD_LENGTH;
    for (const uint c : chars) {
        const bool letter = QChar::isLetter(char32_t(c));
        const bool digit = QChar::isDigit(char32_t(c));
        rules[RULE_LOWER] = rules[RULE_LOWER] || QChar::isLower(char32_t(c));
        rules[RULE_UPPER] = rules[RULE_UPPER] || QChar::isUpper(char32_t(c));
        rules[RULE_DIGIT] = rules[RULE_DIGIT] || digit;
        // Whatever is neither letter nor decimal digit counts, so a space or "½" meets this rule
        // too.
        rules[RULE_SYMBOL] = rules[RULE_SYMBOL] || (!letter && !digit);
    }
    rules[RULE_NOT_OLD] = new_password != old_password;
    rules[RULE_CONFIRMED] = new_password == confirmation;
    return rules;
}

ChangePasswordDialog::ChangePasswordDialog(QWidget* parent, QString old_password, const QString& prompt)
    : QDialog(parent), m_ui(new Ui::ChangePasswordDialog), m_old_password(std::move(old_password)) {
    m_ui->setupUi(this);
    m_ui->label_prompt->setText(prompt);
    m_ui->label_not_prev->hide();
    m_ui->label_not_match->hide();
    // m_rules starts with every rule false, so the button stays off until an edit has proved them
    // all. The two hints are hidden because nothing has been typed yet.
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
    // Copies the rules before RULE_CONFIRMED, indexes 0 to 5; confirmation_changed sets the last
    // one below. This relies on RULE_CONFIRMED staying last in the enum.
    std::copy(now.begin(), now.begin() + RULE_CONFIRMED, m_rules.begin());
    m_ui->label_not_prev->setVisible(!m_rules[RULE_NOT_OLD]);
    // The labels must stand in the order of the enum from RULE_LENGTH to RULE_SYMBOL, since the
    // loop uses the rule's number as the index.
    QLabel* const lines[] = {m_ui->label_char, m_ui->label_lower, m_ui->label_upper, m_ui->label_num, m_ui->label_sym};
    for (int i = RULE_LENGTH; i <= RULE_SYMBOL; ++i)
        lines[i]->setStyleSheet(colour_style(m_rules[i]));
    // An edit of the new password can make or break the match with the confirmation, so that rule
    // and the button are refreshed as well.
    confirmation_changed();
}

void ChangePasswordDialog::confirmation_changed() {
    m_rules[RULE_CONFIRMED] = m_ui->lineEdit_newpass->text() == m_ui->lineEdit_confirm_pass->text();
    m_ui->label_not_match->setVisible(!m_rules[RULE_CONFIRMED]);
    update_button();
}

void ChangePasswordDialog::update_button() {
    const bool all = std::all_of(m_rules.begin(), m_rules.end(), [](bool b) { return b; });
    m_ui->pushButton_change_pass->setEnabled(all);
}

void ChangePasswordDialog::change_clicked() {
    m_success = true;
    accept();
}

void ChangePasswordDialog::cancel_clicked() {
    m_success = false;
    reject();
}

std::pair<bool, QString> ChangePasswordDialog::get_new_password() {
    // Reset before each showing, because Escape or the title bar's close button ends the dialog
    // without going through cancel_clicked and must still count as a cancel.
    m_success = false;
    exec();
    if (!m_success)
        return {false, QString()};
    return {true, m_ui->lineEdit_newpass->text()};
}

PasswordChange run_password_change(QWidget* parent, const std::shared_ptr<PasswordChecker>& checker) {
    std::pair<bool, QString> answer;
    {
        // The inner scope destroys the dialog before the progress note appears over the same
        // parent; the answer is copied out first.
        ChangePasswordDialog dialog(parent, checker->old_pwd(), kPrompt);
        answer = dialog.get_new_password();
    }
    if (!answer.first) {
        log().info(QStringLiteral("Password change cancelled"));
        checker->close();
        return {};
    }
    // The dialogue with the server takes several seconds of paced waits: run it on a worker
    // and keep the event loop turning meanwhile.
    std::optional<QString> result;
    QEventLoop loop;
    // The worker writes result through a reference to this function's local, so the function must
    // not return before the thread has ended. The checker and both passwords are captured by
    // value.
    QThread* worker = QThread::create([&result, checker, old_pw = checker->old_pwd(), new_pw = answer.second] {
        result = checker->change_password(old_pw, new_pw);
    });
    // The queued connection delivers quit through this thread's event queue. Should the worker
    // finish before loop.exec() starts, the quit still waits there; a direct call would be lost
    // and the loop would not end.
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // The null button text leaves out the cancel button, and the range 0 to 0 shows a busy
    // indicator instead of a percentage.
    QProgressDialog progress(QStringLiteral("Changing your password on the server..."), QString(), 0, 0, parent);
    progress.setObjectName(QStringLiteral("progress_change_pass"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.show();
    worker->start();
    loop.exec();
    // finished is emitted shortly before the thread has really ended, and deleting a QThread that
    // still runs aborts the program. After wait() result can also be read without a race.
    worker->wait();
    delete worker;
    progress.close();
    // A value is the failure text; nullopt means that the server took the new password.
    if (result)
        return {PasswordChange::FAILED, QString(), *result};
    return {PasswordChange::CHANGED, answer.second, QString()};
}

std::optional<QString> show_change_password_dialog(QWidget* parent, const std::shared_ptr<PasswordChecker>& checker) {
    PasswordChange change = run_password_change(parent, checker);
    // The password is not handed on from here, so this string is overwritten with zeros; after a
    // cancel or a failure it is empty and nothing changes.
    change.new_password.fill(QChar(0));
    if (change.outcome == PasswordChange::FAILED)
        return change.failure;
    return std::nullopt;
}

} // namespace orben
