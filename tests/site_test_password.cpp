// Expired passwords against the site's real PAM: the connect sequence stops at the expiry,
// the change dialogue through the dialog succeeds, a refused new password returns the
// server's text, and a cancelled dialog closes the connection.
#include "tests/site_test_connect_support.h"

#include "client/connection/free_port.h"
#include "client/connection/password_checker.h"
#include "client/widgets/dialogs/change_pwd.h"
#include "tests/support/message_answers.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace orben;
using namespace connecttest;

namespace {

const QString kErin = QStringLiteral("erin");
const QString kErinPassword = QStringLiteral("Expired-Erin-1");
const QString kFrank = QStringLiteral("frank");
const QString kFrankPassword = QStringLiteral("Expired-Frank-2");
const QString kNewPassword = QStringLiteral("Fresh Start 2026!"); // blanks on purpose

const QStringList kExpiredStatuses = {"Sending ORBEN packet...", "Opening SSH Connection...",
                                      "Checking for expired password...", "Password expired."};

// Fills the dialog once it shows and presses a button.
// Runs the password change as the login window does and answers its dialog; the server's
// final text when it failed, nothing when it was changed or cancelled.
std::optional<QString> answer_change_dialog(const std::shared_ptr<PasswordChecker>& checker, const QString& password,
                                            bool change) {
    std::optional<PasswordChange> outcome;
    auto* run = new PasswordChangeRun(nullptr, checker);
    QObject::connect(run, &PasswordChangeRun::finished, [&](const PasswordChange& c) { outcome = c; });
    ChangePasswordDialog* w = run->dialog();
    w->findChild<QLineEdit*>("lineEdit_newpass")->setText(password);
    w->findChild<QLineEdit*>("lineEdit_confirm_pass")->setText(password);
    w->findChild<QPushButton*>(change ? "pushButton_change_pass" : "pushButton_cancel")->click();
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 60000))
        return QStringLiteral("the password change did not end");
    if (outcome->outcome == PasswordChange::FAILED)
        return outcome->failure;
    return std::nullopt;
}

bool expired_now(const QString& user, const QString& password) {
    auto ssh = SshSession::connect(sitetest::options(sitetest::kPallix, user, password));
    PasswordChecker checker(ssh, password);
    const bool expired = checker.is_pw_expired();
    checker.close();
    return expired;
}

} // namespace

class SiteTestPassword : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void expired_login_stops();
    void change_through_dialog();
    void refused_new_password();
    void cancelled_dialog_closes();
    void unusual_server_data();
    void unusual_server();

private:
    ConnectRun login(const QString& user, const QString& password) {
        return run_connect(sitetest::kPallix, user, password, ConnectionEvent::CONNECTED_PALLIX, m_known_hosts);
    }
    QTemporaryDir m_dir;
    QString m_known_hosts;
};

void SiteTestPassword::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_known_hosts = m_dir.filePath("known_hosts");
    QVERIFY(copy_site_known_hosts(m_known_hosts));
}

void SiteTestPassword::expired_login_stops() {
    const int packets_before = verdicts(sitetest::kPallix).filter(QRegularExpression("^ACCEPT")).size();
    const ConnectRun run = login(kErin, kErinPassword);
    QCOMPARE(run.results.size(), 1);
    QCOMPARE(run.code(), int(ConnectionEvent::GET_NEW_PASSWORD));
    QCOMPARE(run.statuses, kExpiredStatuses);
    QCOMPARE(verdicts(sitetest::kPallix).filter(QRegularExpression("^ACCEPT")).size() - packets_before, 1);
    // No tunnel was opened.
    QCOMPARE(check_free_port(10022), 10022);
    const auto checker = run.checker();
    QVERIFY(checker);
    QCOMPARE(checker->old_pwd(), kErinPassword);
    QVERIFY(checker->is_connected());
    checker->close();
    QVERIFY(!checker->is_connected());
}

void SiteTestPassword::change_through_dialog() {
    LogCapture logs;
    const ConnectRun run = login(kErin, kErinPassword);
    QCOMPARE(run.code(), int(ConnectionEvent::GET_NEW_PASSWORD));
    const std::optional<QString> failure = answer_change_dialog(run.checker(), kNewPassword, true);
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    QVERIFY(!run.checker()->is_connected());
    // What the server sent in each of the four exchanges was logged; no password was.
    QCOMPARE(logs.count(QStringLiteral("password_checker - DEBUG - >>>>>>>>>>>>>>>>>>>>>:  ")), 4);
    for (const QString& line : logs.lines()) {
        QVERIFY2(!line.contains(kErinPassword), qPrintable(line));
        QVERIFY2(!line.contains(kNewPassword), qPrintable(line));
    }
    // The new password logs in and is no longer expired; the old one is refused.
    const ConnectRun again = login(kErin, kNewPassword);
    QCOMPARE(again.code(), int(ConnectionEvent::CONNECTED_PALLIX));
    again.connection()->close();
    const ConnectRun old = login(kErin, kErinPassword);
    QCOMPARE(old.code(), int(ConnectionEvent::BAD_PASSWORD));
}

void SiteTestPassword::refused_new_password() {
    const ConnectRun run = login(kFrank, kFrankPassword);
    QCOMPARE(run.code(), int(ConnectionEvent::GET_NEW_PASSWORD));
    // Too short for the server's own rules.
    const std::optional<QString> failure = run.checker()->change_password(kFrankPassword, "abc");
    QVERIFY(failure.has_value());
    QVERIFY(!failure->isEmpty());
    QVERIFY2(!failure->contains("updated"), qPrintable(*failure));
    QVERIFY2(failure->contains("You must choose a longer password"), qPrintable(*failure)); // the server's own words
    QVERIFY(!failure->contains(kFrankPassword));
    QVERIFY(!run.checker()->is_connected());
    // Nothing changed on the server.
    QVERIFY(expired_now(kFrank, kFrankPassword));
}

void SiteTestPassword::cancelled_dialog_closes() {
    const ConnectRun run = login(kFrank, kFrankPassword);
    QCOMPARE(run.code(), int(ConnectionEvent::GET_NEW_PASSWORD));
    QCOMPARE(answer_change_dialog(run.checker(), kNewPassword, false), std::optional<QString>());
    QVERIFY(!run.checker()->is_connected());
    QVERIFY(expired_now(kFrank, kFrankPassword));
}

void SiteTestPassword::unusual_server_data() {
    QTest::addColumn<QByteArray>("profile"); // carol's ~/.bash_profile: what her PTY shell does
    QTest::addColumn<QString>("expected");   // part of the failure text
    // The terminal echoes what is sent and cat prints it again: the passwords come back.
    QTest::newRow("echoing terminal") << QByteArray("echo ready; exec cat\n") << "********";
    // Nothing after the login: the exchange gives up after its bounded waits.
    QTest::newRow("silent server") << QByteArray("stty -echo; exec sleep 600\n") << "did not answer";
}

void SiteTestPassword::unusual_server() {
    QFETCH(QByteArray, profile);
    QFETCH(QString, expected);
    const QString carol = QStringLiteral("carol");
    const QString carol_pw = QStringLiteral("Carol_Tessik_77");
    QFile file(QStringLiteral("/home/carol/.bash_profile"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(profile);
    file.close();
    LogCapture logs;
    auto ssh = SshSession::connect(sitetest::options(sitetest::kPallix, carol, carol_pw));
    PasswordChecker checker(ssh, carol_pw);
    checker.set_pacing(std::chrono::milliseconds(100), 5);
    const std::optional<QString> failure = checker.change_password(carol_pw, kNewPassword);
    QFile::remove(file.fileName());
    QVERIFY(failure.has_value());
    QVERIFY2(!failure->contains(carol_pw) && !failure->contains(kNewPassword), qPrintable(*failure));
    QVERIFY2(failure->contains(expected), qPrintable(*failure));
    QVERIFY(!checker.is_connected());
    for (const QString& line : logs.lines()) {
        QVERIFY2(!line.contains(carol_pw), qPrintable(line));
        QVERIFY2(!line.contains(kNewPassword), qPrintable(line));
    }
}

int main(int argc, char** argv) {
    if (!sitetest::on_site()) {
        fprintf(stderr, "not inside the simulated site (run through tests/site/run-site)\n");
        return 77;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // the dialog needs no display
    QApplication app(argc, argv);
    SiteTestPassword t;
    return QTest::qExec(&t, argc, argv);
}

#include "site_test_password.moc"
