// The password entry and its eye.
#include "client/widgets/common/icons.h"
#include "client/widgets/common/password.h"

#include <QAction>
#include <QTest>
#include <QToolButton>

using namespace orben;

namespace {

// The button QLineEdit makes for the eye action.
QToolButton* eye_button(PasswordLineEdit& edit) {
    // Searches the line edit's child buttons for the one whose default action is the eye, since
    // QLineEdit does not hand out the button it creates. Callers must check for null.
    for (QToolButton* b : edit.findChildren<QToolButton*>()) {
        if (b->defaultAction() == edit.eye_action())
            return b;
    }
    return nullptr;
}

} // namespace

class TestWidgetsPassword : public QObject {
    Q_OBJECT
private slots:
    void starts_hidden();
    void eye_toggles_data();
    void eye_toggles();
    void typing_keeps_the_text();
};

void TestWidgetsPassword::starts_hidden() {
    PasswordLineEdit edit;
    QCOMPARE(edit.echoMode(), QLineEdit::Password);
    QAction* eye = edit.findChild<QAction*>(QStringLiteral("action_eye"));
    QVERIFY(eye);
    QCOMPARE(eye, edit.eye_action());
    QCOMPARE(eye->text(), QStringLiteral("THIS IS THE EYE"));
    QVERIFY(eye->isCheckable());
    QVERIFY(!eye->isChecked());
    // QIcon has no equality operator, so the cache keys are compared. They match only while
    // get_icon() returns icons that share their data for the same name.
    QCOMPARE(eye->icon().cacheKey(), get_icon(QStringLiteral("visibility_off.svg")).cacheKey());
    QVERIFY(edit.actions().contains(eye));
}

void TestWidgetsPassword::eye_toggles_data() {
    // An odd number of presses ends with the text shown, an even number with it hidden.
    QTest::addColumn<int>("presses");
    QTest::addColumn<bool>("shown");
    QTest::newRow("first press shows") << 1 << true;
    QTest::newRow("second press hides") << 2 << false;
    QTest::newRow("third press shows") << 3 << true;
}

void TestWidgetsPassword::eye_toggles() {
    QFETCH(int, presses);
    QFETCH(bool, shown);
    PasswordLineEdit edit;
    edit.show();
    // The button needs its final place and size before a simulated click can land on it.
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QToolButton* button = eye_button(edit);
    QVERIFY(button);
    for (int i = 0; i < presses; ++i)
        QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(edit.eye_action()->isChecked(), shown);
    QCOMPARE(edit.echoMode(), shown ? QLineEdit::Normal : QLineEdit::Password);
    const QString icon = shown ? QStringLiteral("visibility.svg") : QStringLiteral("visibility_off.svg");
    QCOMPARE(edit.eye_action()->icon().cacheKey(), get_icon(icon).cacheKey());
}

// text() holds what was typed and displayText() what is drawn. Only the second may change when the
// eye is toggled.
void TestWidgetsPassword::typing_keeps_the_text() {
    PasswordLineEdit edit;
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QTest::keyClicks(&edit, QStringLiteral("s3cr3t"));
    QCOMPARE(edit.text(), QStringLiteral("s3cr3t"));
    QVERIFY(edit.displayText() != edit.text());
    // Triggering a checkable action flips its state, just as a click on the eye does.
    edit.eye_action()->trigger();
    QCOMPARE(edit.displayText(), QStringLiteral("s3cr3t"));
    edit.eye_action()->trigger();
    QVERIFY(edit.displayText() != edit.text());
    QCOMPARE(edit.text(), QStringLiteral("s3cr3t"));
}

QTEST_MAIN(TestWidgetsPassword)
#include "test_widgets_password.moc"
