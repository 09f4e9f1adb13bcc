// Message boxes: the button key table, icon kinds, how a box is built, and real answers
// through the keyboard and mouse.
#include "client/widgets/common/message.h"
#include "tests/support/message_answers.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>

using namespace orben;
using orben::test::MessageAnswers;
using orben::test::on_next_modal;

namespace {

// Works on a copy, as the list is passed by value. Tests use it where only the set of buttons
// matters, not the order in which the box lists them: {"yes", "no"} and {"no", "yes"} both become
// {"no", "yes"}.
QStringList sorted(QStringList keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The key message() returned, or "<none>".
QString key_or_none(const std::optional<QString>& key) { return key.value_or(QStringLiteral("<none>")); }

} // namespace

// message() is tested in two ways. With a MessageAnswers object alive, queued answers stand in for
// the user and each box is recorded in shown(), so its title, text, icon and buttons can be
// compared. Without one, the real box opens and a callback given to on_next_modal() presses keys
// or buttons in it. Answers and callbacks must both be set up before the call that opens the box,
// because that call blocks until it is answered.
class TestWidgetsMessage : public QObject {
    Q_OBJECT
private slots:
    void button_table_data();
    void button_table();
    void icon_kinds_data();
    void icon_kinds();
    void builds_the_box();
    void buttons_named_by_their_action();
    void default_button_data();
    void default_button();
    void unknown_result_gives_no_key();
    void helpers_data();
    void helpers();
    void real_box_answers_data();
    void real_box_answers();
    void link_in_text_is_a_link();
    void seam_is_inert_without_a_test();
};

// These are the five keys whose mapping is checked in both directions. The buttons travel as int
// in the table and are cast back in button_table().
void TestWidgetsMessage::button_table_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("button");
    QTest::newRow("ok") << "ok" << int(QMessageBox::Ok);
    QTest::newRow("yes") << "yes" << int(QMessageBox::Yes);
    QTest::newRow("no") << "no" << int(QMessageBox::No);
    QTest::newRow("cancel") << "cancel" << int(QMessageBox::Cancel);
    QTest::newRow("discard") << "discard" << int(QMessageBox::Discard);
}

void TestWidgetsMessage::button_table() {
    QFETCH(QString, key);
    QFETCH(int, button);
    const auto b = static_cast<QMessageBox::StandardButton>(button);
    // The two functions must be inverses of each other. message() is asked for buttons by key and
    // answers with a key, so a pair that matched in one direction only would return something the
    // caller never offered.
    QCOMPARE(button_for_key(key), b);
    QCOMPARE(key_for_button(b), std::optional<QString>(key));
}

// Only the exact words "warning" and "question" get icons of their own here. The last three rows
// fix the fallback: another word, an empty string and a different case all give the information
// icon and no error.
void TestWidgetsMessage::icon_kinds_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("icon");
    QTest::newRow("warning") << "warning" << int(QMessageBox::Warning);
    QTest::newRow("question") << "question" << int(QMessageBox::Question);
    QTest::newRow("info") << "info" << int(QMessageBox::Information);
    QTest::newRow("critical is not special") << "critical" << int(QMessageBox::Information);
    QTest::newRow("empty") << "" << int(QMessageBox::Information);
    QTest::newRow("case matters") << "Warning" << int(QMessageBox::Information);
}

void TestWidgetsMessage::icon_kinds() {
    QFETCH(QString, kind);
    QFETCH(int, icon);
    QCOMPARE(int(icon_for_kind(kind)), icon);
}

void TestWidgetsMessage::builds_the_box() {
    QWidget owner;
    MessageAnswers answers;
    // Queued before the call; message() takes it as the user's choice and returns its key.
    answers.answer(QStringLiteral("no"));
    const auto key = message(&owner, QStringLiteral("Closing PALLIX Connection"), QStringLiteral("question"),
                             QStringLiteral("line one\nline two"),
                             {QStringLiteral("no"), {QStringLiteral("yes"), QStringLiteral("no")}}, true);
    QCOMPARE(key_or_none(key), QStringLiteral("no"));
    QCOMPARE(answers.shown().size(), 1);
    const auto& box = answers.shown().first();
    QCOMPARE(box.title, QStringLiteral("Closing PALLIX Connection"));
    // The box shows rich text, where a bare newline is treated as a blank. The line break
    // therefore has to arrive as a <br> tag.
    QCOMPARE(box.text, QStringLiteral("line one<br>line two"));
    QCOMPARE(box.format, Qt::RichText);
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(sorted(box.keys), QStringList({"no", "yes"}));
    // The default is reported as a key, and it is the first member of the braced argument above;
    // the second member is the list of buttons to offer.
    QCOMPARE(box.default_key, std::optional<QString>(QStringLiteral("no")));
    QVERIFY(box.modal);
    QCOMPARE(box.parent, &owner);
}

// A label replaces the standard text; the key and the default stay.
void TestWidgetsMessage::buttons_named_by_their_action() {
    MessageAnswers answers;
    answers.answer(QStringLiteral("yes"));
    // The third member of the braces maps a key to its label. Only "yes" has one, so "no" shows
    // what happens to a button that is left out of the map.
    const auto key =
        message(nullptr, QStringLiteral("Kill VNC Session"), QStringLiteral("warning"), QStringLiteral("Kill?"),
                {QStringLiteral("no"),
                 {QStringLiteral("yes"), QStringLiteral("no")},
                 {{QStringLiteral("yes"), QStringLiteral("Kill desktop")}}});
    QCOMPARE(key_or_none(key), QStringLiteral("yes"));
    const auto& box = answers.shown().first();
    // keys and texts run in parallel: the text at an index belongs to the key at the same index.
    // The position is looked up rather than assumed, because the box may list its buttons in
    // another order than they were asked for.
    const int yes = int(box.keys.indexOf(QStringLiteral("yes")));
    const int no = int(box.keys.indexOf(QStringLiteral("no")));
    QCOMPARE(box.texts.at(yes), QStringLiteral("Kill desktop"));
    // The standard text is not compared word for word; it is enough that it exists and that the
    // label for "yes" did not land on this button too.
    QVERIFY(box.texts.at(no) != QStringLiteral("Kill desktop") && !box.texts.at(no).isEmpty());
    QCOMPARE(box.default_key, std::optional<QString>(QStringLiteral("no")));
}

void TestWidgetsMessage::default_button_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("default_key");
    QTest::addColumn<QString>("expected_default");
    QTest::addColumn<bool>("modal");
    QTest::newRow("viewer install question") << QStringList{"yes", "no"} << "yes"
                                             << "yes" << false;
    QTest::newRow("kill confirmation") << QStringList{"yes", "no"} << "no"
                                       << "no" << false;
    QTest::newRow("three buttons") << QStringList{"yes", "discard", "cancel"} << "cancel"
                                   << "cancel" << true;
    // A default that is not among the keys leaves the choice to Qt: none is set.
    QTest::newRow("default not offered") << QStringList{"ok"} << "yes"
                                         << "<none>" << false;
}

void TestWidgetsMessage::default_button() {
    QFETCH(QStringList, keys);
    QFETCH(QString, default_key);
    QFETCH(QString, expected_default);
    QFETCH(bool, modal);
    MessageAnswers answers;
    // The answer is the first key whatever the default is, so the two are tested apart. In "kill
    // confirmation" the call returns "yes" while the recorded default is "no".
    answers.answer(keys.first());
    const auto key =
        message(nullptr, QStringLiteral("t"), QStringLiteral("info"), QString(), {default_key, keys}, modal);
    QCOMPARE(key_or_none(key), keys.first());
    const auto& box = answers.shown().first();
    QCOMPARE(sorted(box.keys), sorted(keys));
    QCOMPARE(key_or_none(box.default_key), expected_default);
    QCOMPARE(box.modal, modal);
}

void TestWidgetsMessage::unknown_result_gives_no_key() {
    MessageAnswers answers;
    // Retry is a real Qt button that is not among the five keys tested above, and NoButton stands
    // for no choice. Each call uses up one queued answer, and both must give an empty optional, so
    // a caller comparing with "yes" does not go ahead by mistake.
    answers.answer_button(QMessageBox::Retry);
    answers.answer_button(QMessageBox::NoButton);
    QVERIFY(!message(nullptr, QStringLiteral("t"), QStringLiteral("info")).has_value());
    QVERIFY(!message(nullptr, QStringLiteral("t"), QStringLiteral("info")).has_value());
    QCOMPARE(answers.unanswered(), 0);
}

// which is an index into the helpers array in helpers(), so the rows and that array must keep the
// same order.
void TestWidgetsMessage::helpers_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    QTest::newRow("info_message") << 0 << "Info" << int(QMessageBox::Information);
    QTest::newRow("warning_message") << 1 << "Warning" << int(QMessageBox::Warning);
    // Errors carry the warning icon, not the critical one.
    QTest::newRow("error_message") << 2 << "Error" << int(QMessageBox::Warning);
}

void TestWidgetsMessage::helpers() {
    QFETCH(int, which);
    QFETCH(QString, title);
    QFETCH(int, icon);
    using Helper = void (*)(QWidget*, const QString&, const QStringList&, const QString&);
    // One pointer type for all three means they must share a signature. Default arguments do not
    // work through a function pointer, so the calls below pass all four.
    const Helper helpers[] = {info_message, warning_message, error_message};
    QWidget owner;
    MessageAnswers answers;
    // Two answers for two calls, used in order: the first box offers only "ok", the second gets
    // "cancel".
    answers.answer(QStringLiteral("ok"));
    answers.answer(QStringLiteral("cancel"));
    helpers[which](&owner, QStringLiteral("Please enter a password."), {QStringLiteral("ok")}, QStringLiteral("ok"));
    helpers[which](&owner, QStringLiteral("a\nb"), {QStringLiteral("ok"), QStringLiteral("cancel")},
                   QStringLiteral("cancel"));
    QCOMPARE(answers.shown().size(), 2);
    for (const auto& box : answers.shown()) {
        QCOMPARE(box.title, title);
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(box.parent, &owner);
        QVERIFY(!box.modal);
    }
    // The records are in the order of the calls: index 0 is the one-button box, index 1 the box
    // with the line break and two buttons.
    QCOMPARE(answers.shown()[0].text, QStringLiteral("Please enter a password."));
    QCOMPARE(answers.shown()[0].keys, QStringList({"ok"}));
    QCOMPARE(answers.shown()[0].default_key, std::optional<QString>(QStringLiteral("ok")));
    QCOMPARE(answers.shown()[1].text, QStringLiteral("a<br>b"));
    QCOMPARE(sorted(answers.shown()[1].keys), QStringList({"cancel", "ok"}));
    QCOMPARE(answers.shown()[1].default_key, std::optional<QString>(QStringLiteral("cancel")));
}

// No seam here: a real box runs its own modal loop and the keyboard or mouse answers it.
void TestWidgetsMessage::real_box_answers_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("default_key");
    QTest::addColumn<QString>("press"); // "esc", "enter" or the key of a button to click
    QTest::addColumn<QString>("expected");
    const QStringList yes_no{"yes", "no"};
    QTest::newRow("esc on yes/no gives no") << yes_no << "no"
                                            << "esc"
                                            << "no";
    // Escape must not follow the default. With "yes" as the default, Enter gives "yes" but Escape
    // still gives "no", so dismissing a question does not confirm it.
    QTest::newRow("esc on yes/no with default yes still gives no") << yes_no << "yes"
                                                                   << "esc"
                                                                   << "no";
    // With a single button Escape has only that one to choose, so a plain notice still returns a
    // key and not an empty result.
    QTest::newRow("esc on single ok gives ok") << QStringList{"ok"} << "ok"
                                               << "esc"
                                               << "ok";
    QTest::newRow("enter takes the default no") << yes_no << "no"
                                                << "enter"
                                                << "no";
    QTest::newRow("enter takes the default yes") << yes_no << "yes"
                                                 << "enter"
                                                 << "yes";
    QTest::newRow("click yes") << yes_no << "no"
                               << "yes"
                               << "yes";
    QTest::newRow("click discard") << QStringList{"yes", "discard", "cancel"} << "yes"
                                   << "discard"
                                   << "discard";
}

void TestWidgetsMessage::real_box_answers() {
    QFETCH(QStringList, keys);
    QFETCH(QString, default_key);
    QFETCH(QString, press);
    QFETCH(QString, expected);
    QWidget owner;
    owner.show();
    // Set only once the callback has a message box in hand. Without the check at the end, a case
    // where nothing was pressed could be mistaken for a correct answer.
    bool pressed = false;
    on_next_modal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return;
        pressed = true;
        if (press == QLatin1String("esc"))
            QTest::keyClick(box, Qt::Key_Escape);
        else if (press == QLatin1String("enter"))
            QTest::keyClick(box, Qt::Key_Return);
        else
            QTest::mouseClick(box->button(button_for_key(press)), Qt::LeftButton);
    });
    const auto key =
        message(&owner, QStringLiteral("WARNING - Preparing to kill VNC Session"), QStringLiteral("warning"),
                QStringLiteral("You will lose any unsaved data.  Continue?"), {default_key, keys});
    QVERIFY(pressed);
    QCOMPARE(key_or_none(key), expected);
}

void TestWidgetsMessage::link_in_text_is_a_link() {
    QLabel* label = nullptr;
    QString text;
    on_next_modal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return;
        // This is the object name Qt itself gives to the text label inside a QMessageBox. The
        // flags that make a link clickable live on that label.
        label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label) {
            // The text is copied while the box is open. Afterwards the label pointer is only
            // compared with null and not followed, since the label belongs to the box.
            text = label->text();
            QVERIFY(label->textFormat() == Qt::RichText);
            QVERIFY(label->openExternalLinks());
            QVERIFY(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
        }
        // The call below gives only a parent and a text, so this button is there only if the
        // default arguments of info_message() offer "ok".
        box->button(QMessageBox::Ok)->click();
    });
    info_message(nullptr, QStringLiteral("Download it from\n<a href=\"https://viewer.example/\">here</a>."));
    QVERIFY(label != nullptr);
    // The newline was replaced but the anchor was left as it was: message text is treated as
    // markup, not escaped. Text that should appear literally has to be escaped by the caller.
    QCOMPARE(text, QStringLiteral("Download it from<br><a href=\"https://viewer.example/\">here</a>."));
}

void TestWidgetsMessage::seam_is_inert_without_a_test() {
    { MessageAnswers answers; }
    // With the answers gone the previous (empty) hook is back: a hook returning nothing
    // must let the real box run.
    const MessageHook none = set_message_hook(MessageHook());
    QVERIFY(!none);
    int seen = 0;
    // An empty optional means "no answer from me". The hook is still called, which seen counts,
    // and then the real box opens and waits for the Escape key sent below.
    set_message_hook([&](QMessageBox&) -> std::optional<QMessageBox::StandardButton> {
        ++seen;
        return std::nullopt;
    });
    on_next_modal([](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w))
            QTest::keyClick(box, Qt::Key_Escape);
    });
    const auto key = message(nullptr, QStringLiteral("t"), QStringLiteral("info"), QStringLiteral("x"),
                             {QStringLiteral("no"), {QStringLiteral("yes"), QStringLiteral("no")}});
    // The hook refers to the local variable seen, so it has to be removed before this function
    // returns.
    set_message_hook(MessageHook());
    QCOMPARE(seen, 1);
    QCOMPARE(key_or_none(key), QStringLiteral("no"));
}

// Provides the application object and its event loop support, which the real boxes in this test
// need.
QTEST_MAIN(TestWidgetsMessage)
#include "test_widgets_message.moc"
