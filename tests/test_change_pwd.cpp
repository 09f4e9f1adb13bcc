// The change password dialog: its form, its seven rules (Unicode letters and digits of any
// script, characters outside the BMP counted once), and what it returns.
#include "client/connection/password_checker.h"
#include "client/widgets/common/password.h"
#include "client/widgets/dialogs/change_pwd.h"
#include "tests/support/message_answers.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace orben;

namespace {

// Has 14 characters with a capital, small letters, a digit and a hyphen, so it meets the five
// composition rules. A test that enters it as the new password therefore fails on the "not old"
// rule alone.
const QString kOld = QStringLiteral("Old-Password-1");

// Looks through the whole widget tree by object name and type, and gives null when either does not
// fit. A field can be fetched as QLineEdit or as PasswordLineEdit under the same name. Callers
// that use the result directly rely on the form keeping these object names.
template <class T>
T* child(QWidget& parent, const char* name) {
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// "1111111" style: one digit per rule, in the order of PasswordRule.
QString flags_text(const PasswordRules& rules) {
    // The text grows by one digit per rule, so its length follows PasswordRules. A rule added or
    // moved there changes the result of each row in rules_data.
    QString s;
    for (bool b : rules)
        s += b ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

// Empties the field first, because insert adds at the cursor and would otherwise join the new text
// to the old. The dialog's handlers may thus see an empty field for a moment before they see the
// text.
void type_into(QLineEdit* edit, const QString& text) {
    edit->clear();
    edit->insert(text);
}

} // namespace

// Works on three levels. rules() calls the rule function without a window, the dialog tests type
// into the real fields and read labels and buttons back, and cancel_sends_nothing() drives the run
// that ties a dialog to a checker. A slot ending in _data fills the table for the slot it is named
// after. Each test builds its own dialog, so nothing typed in one row reaches the next.
class TestChangePwd : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void form();
    void dialog_lines_data();
    void dialog_lines();
    void confirmation_typed_first();
    void returns_data();
    void returns();
    void cancel_sends_nothing();
    void enter_key_data();
    void enter_key();
};

// Each of the seven rules has a row that clears its digit alone and leaves the other six at 1, so
// a failing row points at one rule. The later rows cover other scripts and characters that take
// two UTF-16 units.
void TestChangePwd::rules_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    // length, lower, upper, digit, symbol, not old, confirmed
    QTest::addColumn<QString>("expected");
    const QString good = QStringLiteral("Abcdefgh12!x");
    QTest::newRow("all rules") << good << good << "1111111";
    // One letter fewer than the good password: seven letters, two digits, the mark and the x make
    // 11. Together with the first row this fixes the limit at exactly 12.
    QTest::newRow("11 characters") << "Abcdefg12!x"
                                   << "Abcdefg12!x"
                                   << "0111111";
    QTest::newRow("no lower") << "ABCDEFGH12!X"
                              << "ABCDEFGH12!X"
                              << "1011111";
    QTest::newRow("no upper") << "abcdefgh12!x"
                              << "abcdefgh12!x"
                              << "1101111";
    QTest::newRow("no digit") << "Abcdefghij!x"
                              << "Abcdefghij!x"
                              << "1110111";
    QTest::newRow("letters and digits only") << "Abcdefgh12xy"
                                             << "Abcdefgh12xy"
                                             << "1111011";
    // Eight letters, a blank, two digits and an x make 12. The blank is the only character that is
    // neither letter nor digit, so the symbol rule rests on it.
    QTest::newRow("blank is a symbol") << "Abcdefgh 12x"
                                       << "Abcdefgh 12x"
                                       << "1111111";
    // The confirmation repeats the old password, so the last digit stays 1 and only the sixth
    // turns to 0.
    QTest::newRow("old password") << kOld << kOld << "1111101";
    QTest::newRow("confirmation differs") << good << "Abcdefgh12!y"
                                          << "1111110";
    // Two empty fields are equal and differ from the old password, so the last two rules hold even
    // here. Those two alone must not be taken as a sign that something was entered.
    QTest::newRow("empty") << ""
                           << ""
                           << "0000011";
    QTest::newRow("Greek letters") << QStringLiteral("Ωμέγα-αλφα-7") << QStringLiteral("Ωμέγα-αλφα-7") << "1111111";
    // Six letters, a hyphen, four letters and a digit make 12. The small Cyrillic letters satisfy
    // the lowercase rule, and only the capital is lacking.
    QTest::newRow("Cyrillic without upper")
        << QStringLiteral("пароль-тест1") << QStringLiteral("пароль-тест1") << "1101111";
    QTest::newRow("Arabic-Indic digit") << QStringLiteral("Abcdefgh!xy٣") << QStringLiteral("Abcdefgh!xy٣")
                                        << "1111111";
    // Three ASCII characters and nine ideographs make 12. Ideographs have no case, so the A and
    // the b carry those two rules, and as letters they leave the symbol rule unmet.
    QTest::newRow("CJK letters are no symbol")
        << QStringLiteral("Ab1漢字漢字漢字漢字漢") << QStringLiteral("Ab1漢字漢字漢字漢字漢") << "1111011";
    // Outside the BMP: U+1D400 bold capital A (upper), U+10428 Deseret small long i (lower),
    // U+1D7CF bold digit one (digit), U+1F600 (a symbol).
    const QString astral = QStringLiteral("abcdefgh!x") + QString::fromUcs4(U"\U0001D400\U0001D7CF");
    // The ten ASCII characters contain neither a capital nor a digit. Both rules hold only if each
    // surrogate pair is read as one code point, and the length is then 10 + 2 = 12.
    QTest::newRow("upper and digit outside the BMP") << astral << astral << "1111111";
    const QString deseret = QStringLiteral("ABCDEFGH!1X") + QString::fromUcs4(U"\U00010428");
    // Eleven ASCII characters without a small letter, plus one Deseret letter, make 12. Looking at
    // single UTF-16 units would find no lowercase letter.
    QTest::newRow("lower outside the BMP") << deseret << deseret << "1111111";
    // 11 characters and an emoji: 12 characters, 13 UTF-16 units.
    const QString twelve = QStringLiteral("Abcdefgh12x") + QString::fromUcs4(U"\U0001F600");
    QTest::newRow("emoji is one character and a symbol") << twelve << twelve << "1111111";
    // Six emoji are 12 UTF-16 units but only 6 characters.
    const QString six = QString::fromUcs4(U"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600");
    QTest::newRow("six emoji are six characters") << six << six << "0000111";
}

void TestChangePwd::rules() {
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, expected);
    // The old password is the second argument and the confirmation the third. All three are
    // strings, so swapping them would still compile and would mix up the last two rules.
    QCOMPARE(flags_text(check_password_rules(password, kOld, confirmation)), expected);
}

// Checks the dialog before anything is typed: texts, size, colours, hidden warnings, the eyes, the
// first focus and the disabled button.
void TestChangePwd::form() {
    ChangePasswordDialog dialog(nullptr, kOld, QStringLiteral("You need to change your password:"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Change Password"));
    QCOMPARE(dialog.size(), QSize(407, 252));
    const QList<QPair<const char*, QString>> texts = {
        {"label_prompt", "You need to change your password:"},
        {"label", "New password"},
        {"label_not_prev", "Can not be your current password"},
        {"label_2", "Confirm password"},
        {"label_not_match", "Passwords do not match"},
        {"label_5", "Minimum requirements"},
        // Each requirement says in its text that it does not hold yet, not only in red.
        {"label_char", "\u2717 12 characters"},
        {"label_lower", "\u2717 1 lowercase letter"},
        {"label_upper", "\u2717 1 UPPERCASE letter"},
        {"label_num", "\u2717 1 number"},
        {"label_sym", "\u2717 1 symbol"},
    };
    // The name serves as the failure message, and the null check ends the test before text() would
    // be called on a missing label.
    for (const auto& [name, text] : texts) {
        QLabel* label = child<QLabel>(dialog, name);
        QVERIFY2(label, name);
        QCOMPARE(label->text(), text);
    }
    QVERIFY(child<QLabel>(dialog, "label_prompt")->font().bold());
    QVERIFY(child<QLabel>(dialog, "label_5")->font().bold());
    for (const char* name :
         {"label_char", "label_lower", "label_upper", "label_num", "label_sym", "label_not_prev", "label_not_match"})
        QVERIFY2(child<QLabel>(dialog, name)->styleSheet().contains("red"), name);
    // isVisible() is false for any child of a hidden window, so the two warnings can be shown to
    // be hidden on their own account only once the dialog is on screen.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!child<QLabel>(dialog, "label_not_prev")->isVisible());
    QVERIFY(!child<QLabel>(dialog, "label_not_match")->isVisible());
    // Both fields hide the text and have the eye that shows it.
    for (const char* name : {"lineEdit_newpass", "lineEdit_confirm_pass"}) {
        auto* edit = child<PasswordLineEdit>(dialog, name);
        QVERIFY2(edit, name);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        // The action is a toggle: the first trigger shows the text and the second hides it again,
        // so both directions are covered.
        edit->eye_action()->trigger();
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        edit->eye_action()->trigger();
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
    }
    QCOMPARE(dialog.focusWidget(), child<QLineEdit>(dialog, "lineEdit_newpass"));
    QPushButton* change = child<QPushButton>(dialog, "pushButton_change_pass");
    QCOMPARE(change->text(), QStringLiteral("Change password"));
    // The empty fields already meet two of the seven rules, yet the button stays off because it
    // needs all of them.
    QVERIFY(!change->isEnabled());
    QCOMPARE(child<QPushButton>(dialog, "pushButton_cancel")->text(), QStringLiteral("Cancel"));
}

// Five rules have a line that is always there and changes colour. The other two have a warning
// that appears only when they are broken, hence the separate columns. The button is enabled only
// in the row where all seven hold.
void TestChangePwd::dialog_lines_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    // char, lower, upper, num, sym: "g" green, "r" red
    QTest::addColumn<QString>("colours");
    QTest::addColumn<bool>("not_prev_shown");
    QTest::addColumn<bool>("not_match_shown");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("good and confirmed") << "Abcdefgh12!x"
                                        << "Abcdefgh12!x"
                                        << "ggggg" << false << false << true;
    QTest::newRow("11 characters") << "Abcdefg12!x"
                                   << "Abcdefg12!x"
                                   << "rgggg" << false << false << false;
    // The confirmation lacks the final x while the password itself has 12 characters. The five
    // lines stay green and the mismatch alone disables the button.
    QTest::newRow("not confirmed") << "Abcdefgh12!x"
                                   << "Abcdefgh12!"
                                   << "ggggg" << false << true << false;
    QTest::newRow("old password") << kOld << kOld << "ggggg" << true << false << false;
    // Twelve digits meet the length and number rules and none of the three others, which gives
    // green, red, red, green, red.
    QTest::newRow("digits only") << "123456789012"
                                 << "123456789012"
                                 << "grrgr" << false << false << false;
}

void TestChangePwd::dialog_lines() {
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, colours);
    QFETCH(bool, not_prev_shown);
    QFETCH(bool, not_match_shown);
    QFETCH(bool, enabled);
    ChangePasswordDialog dialog(nullptr, kOld, QStringLiteral("prompt"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    type_into(child<QLineEdit>(dialog, "lineEdit_newpass"), password);
    type_into(child<QLineEdit>(dialog, "lineEdit_confirm_pass"), confirmation);
    // The two arrays and the letters of the colours column share one index, so a line added or
    // moved has to change in all three.
    const char* lines[] = {"label_char", "label_lower", "label_upper", "label_num", "label_sym"};
    const QString texts[] = {"12 characters", "1 lowercase letter", "1 UPPERCASE letter", "1 number", "1 symbol"};
    for (int i = 0; i < 5; ++i) {
        const bool met = colours[i] == 'g';
        QLabel* line = child<QLabel>(dialog, lines[i]);
        QCOMPARE(line->styleSheet(), met ? "color: green;" : "color: red;");
        // The same in the text and for a screen reader, so that colour is not the only sign.
        const QString shown = (met ? QString("\u2713 ") : QString("\u2717 ")) + texts[i];
        QCOMPARE(line->text(), shown);
        QCOMPARE(line->accessibleName(), shown);
        QCOMPARE(line->accessibleDescription(), met ? "Requirement met" : "Requirement not met");
    }
    QCOMPARE(child<QLabel>(dialog, "label_not_prev")->isVisible(), not_prev_shown);
    QCOMPARE(child<QLabel>(dialog, "label_not_match")->isVisible(), not_match_shown);
    QCOMPARE(child<QPushButton>(dialog, "pushButton_change_pass")->isEnabled(), enabled);
}

// Fills the fields in the reverse order of dialog_lines(), to show that a change in either field
// makes the dialog compare both again.
void TestChangePwd::confirmation_typed_first() {
    ChangePasswordDialog dialog(nullptr, kOld, QStringLiteral("prompt"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* newpass = child<QLineEdit>(dialog, "lineEdit_newpass");
    auto* confirm = child<QLineEdit>(dialog, "lineEdit_confirm_pass");
    auto* mismatch = child<QLabel>(dialog, "label_not_match");
    auto* change = child<QPushButton>(dialog, "pushButton_change_pass");
    // The new password is still empty, so a confirmation of 13 characters already counts as a
    // mismatch.
    type_into(confirm, "Abcdefgh12!xy");
    QVERIFY(mismatch->isVisible());
    // One character short: still disabled; the mismatch line follows the new password.
    type_into(newpass, "Abcdefgh12!");
    QVERIFY(mismatch->isVisible());
    QVERIFY(!change->isEnabled());
    // After the x the password has 12 characters but still differs from the confirmation. The y
    // makes both 13 characters long and equal, which clears the warning and enables the button.
    QTest::keyClicks(newpass, "xy");
    QVERIFY(!mismatch->isVisible());
    QVERIFY(change->isEnabled());
    // Back to 12 characters, which is still long enough, so it is the mismatch alone that disables
    // the button again.
    QTest::keyClick(newpass, Qt::Key_Backspace);
    QVERIFY(mismatch->isVisible());
    QVERIFY(!change->isEnabled());
}

// The password column is empty for cancel and close although valid text is typed in those rows
// too: what stands in the fields counts only after the change button.
void TestChangePwd::returns_data() {
    QTest::addColumn<QString>("how"); // "change", "cancel", "close"
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("password");
    QTest::newRow("change") << "change" << true << "Abcdefgh12!x";
    QTest::newRow("cancel") << "cancel" << false << "";
    QTest::newRow("window closed") << "close" << false << "";
}

void TestChangePwd::returns() {
    QFETCH(QString, how);
    QFETCH(bool, success);
    QFETCH(QString, password);
    ChangePasswordDialog dialog(nullptr, kOld, QStringLiteral("prompt"));
    // The spy has to be connected before the dialog can end, or the one signal it counts would be
    // missed.
    QSignalSpy finished(&dialog, &QDialog::finished);
    // open() returns at once, whereas exec() would hold the test in a loop of its own before it
    // could type or click.
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    type_into(child<QLineEdit>(dialog, "lineEdit_newpass"), "Abcdefgh12!x");
    type_into(child<QLineEdit>(dialog, "lineEdit_confirm_pass"), "Abcdefgh12!x");
    if (how == "change")
        child<QPushButton>(dialog, "pushButton_change_pass")->click();
    else if (how == "cancel")
        child<QPushButton>(dialog, "pushButton_cancel")->click();
    else
        dialog.close();
    // Exactly one signal for each way out. Closing the window counts as a rejection in QDialog, so
    // it reports like the cancel button.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(dialog.success(), success);
    QCOMPARE(dialog.new_password(), password);
}

// The run opens its dialog and returns at once (no loop of its own); the answer comes
// later through finished. A cancel sends nothing; a change is attempted on the checker.
void TestChangePwd::cancel_sends_nothing() {
    // A checker without a connection: sending anything would come back as a failure text.
    auto checker = std::make_shared<PasswordChecker>(nullptr, kOld);
    // Empty means that no answer has come yet, which keeps "still waiting" apart from each real
    // outcome.
    std::optional<PasswordChange> change;
    auto* run = new PasswordChangeRun(nullptr, checker);
    // Turns null when the run is destroyed, so the test can watch for its end without touching
    // freed memory.
    QPointer<PasswordChangeRun> alive(run);
    connect(run, &PasswordChangeRun::finished, this, [&](const PasswordChange& c) { change = c; });
    QVERIFY(run->dialog());
    QTRY_VERIFY(run->dialog()->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(run->dialog()));
    QVERIFY(!change);
    type_into(child<QLineEdit>(*run->dialog(), "lineEdit_newpass"), "Abcdefgh12!x");
    child<QPushButton>(*run->dialog(), "pushButton_cancel")->click();
    // No events are processed between the click and this check, so finished has to be emitted
    // within the click itself.
    QVERIFY(change);
    QCOMPARE(change->outcome, PasswordChange::CANCELLED);
    QTRY_VERIFY(!alive); // it deletes itself

    // The same checker, confirmed: the change is attempted and its failure comes back.
    checker->set_pacing(std::chrono::milliseconds(1), 1);
    // Clears the cancelled result of the first run. Otherwise the wait below would end at once on
    // the old answer.
    change.reset();
    run = new PasswordChangeRun(nullptr, checker);
    connect(run, &PasswordChangeRun::finished, this, [&](const PasswordChange& c) { change = c; });
    QTRY_VERIFY(run->dialog()->isVisible());
    type_into(child<QLineEdit>(*run->dialog(), "lineEdit_newpass"), "Abcdefgh12!x");
    type_into(child<QLineEdit>(*run->dialog(), "lineEdit_confirm_pass"), "Abcdefgh12!x");
    child<QPushButton>(*run->dialog(), "pushButton_change_pass")->click();
    // The dialog is gone as soon as the change is confirmed, while the run lives on until the
    // checker answers. Code that holds a run must expect dialog() to be null in that time.
    QVERIFY(!run->dialog());
    QTRY_VERIFY_WITH_TIMEOUT(change, 30000);
    QCOMPARE(change->outcome, PasswordChange::FAILED);
    // The failure text may be shown to the user, so it must not carry the password that was tried.
    QVERIFY(!change->failure.contains("Abcdefgh12!x"));
}

// Two result columns are needed because success is false both for a cancelled dialog and for one
// that ignored the key. Only closed tells them apart.
void TestChangePwd::enter_key_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("closed");
    // Enter while the rules do not hold must neither cancel nor accept.
    QTest::newRow("rules not met") << "short" << false << false;
    QTest::newRow("rules met") << "Abcdefgh12!x" << true << true;
}

void TestChangePwd::enter_key() {
    QFETCH(QString, password);
    QFETCH(bool, success);
    QFETCH(bool, closed);
    ChangePasswordDialog dialog(nullptr, kOld, QStringLiteral("prompt"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    type_into(child<QLineEdit>(dialog, "lineEdit_newpass"), password);
    auto* confirm = child<QLineEdit>(dialog, "lineEdit_confirm_pass");
    type_into(confirm, password);
    // Puts the focus where a user would be after typing the confirmation, so that Enter is tried
    // from a text field and not from a button.
    confirm->setFocus();
    QTest::keyClick(confirm, Qt::Key_Return);
    QCOMPARE(dialog.success(), success);
    QCOMPARE(!dialog.isVisible(), closed);
}

QTEST_MAIN(TestChangePwd)
#include "test_change_pwd.moc"
