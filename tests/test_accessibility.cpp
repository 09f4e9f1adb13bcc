// Every window and dialog as a screen reader meets it, through Qt's accessibility
// interfaces: each control that takes focus has a name, the fields are named by their own
// labels, the icon buttons by what they do, every window says what it is, and Tab in the
// login window follows the order in which the form reads.
#include "client/logging.h"
#include "client/widgets/common/password.h"
#include "tests/support/accessibility.h"
#include "tests/support/window_builders.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace orben;
using test::Built;
using test::LoginFixture;
using test::spoken_name;

namespace {

QMap<QString, test::Builder> builders() { return test::window_builders(); }

Built login_window() { return builders().value(QStringLiteral("login"))(); }

QWidget* named(QWidget* window, const QString& name) {
    auto* w = window->findChild<QWidget*>(name);
    if (!w)
        qFatal("no widget %s", qPrintable(name));
    return w;
}

// The eye of a password field: the button the line edit made for its action.
QWidget* eye_button(QWidget* window, const char* field) {
    auto* edit = window->findChild<PasswordLineEdit*>(QString::fromLatin1(field));
    for (QObject* o : edit ? edit->eye_action()->associatedObjects() : QObjectList())
        if (auto* button = qobject_cast<QToolButton*>(o))
            return button;
    qFatal("no eye button in %s", field);
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
    QTemporaryDir m_client;

    void add_windows() {
        QTest::addColumn<QString>("window");
        for (const QString& name : builders().keys())
            QTest::newRow(qPrintable(name)) << name;
    }

private slots:
    void initTestCase() {
        set_loglevel(LogLevel::ERROR);
        test::prepare_client_directory(m_client);
    }

    // A reader announces the window by its name and title: never empty, never the form's
    // "Form".
    void windowSaysWhatItIs_data() { add_windows(); }
    void windowSaysWhatItIs() {
        QFETCH(QString, window);
        const Built built = builders().value(window)();
        const QString name = spoken_name(built.window).trimmed();
        QVERIFY2(!name.isEmpty() && name != QLatin1String("Form"), qPrintable(window + ": \"" + name + '"'));
        const QString title = built.window->windowTitle().trimmed();
        QVERIFY2(!title.isEmpty() && title != QLatin1String("Form"), qPrintable(window + ": title \"" + title + '"'));
    }

    // Every control that takes focus, shown or not at the moment, has a name to announce.
    void everyControlHasAName_data() { add_windows(); }
    void everyControlHasAName() {
        QFETCH(QString, window);
        const Built built = builders().value(window)();
        const QStringList unnamed = test::unnamed_controls(built.window);
        QVERIFY2(unnamed.isEmpty(), qPrintable(window + ": " + unnamed.join(QStringLiteral(", "))));
    }

    // The names themselves: a field by its own label, not the group around it; an icon
    // button by its action; a window by what it is.
    void controlNames_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control"); // object name; empty: the window itself
        QTest::addColumn<QString>("name");
        QTest::newRow("username") << "login"
                                  << "line_edit_usr_name"
                                  << "Username";
        QTest::newRow("password") << "login"
                                  << "line_edit_usr_pswd"
                                  << "Password";
        QTest::newRow("custom address") << "login"
                                        << "customaddr"
                                        << "Address";
        QTest::newRow("width") << "pallix"
                               << "spinBox_width"
                               << "Width";
        QTest::newRow("height") << "zorvin"
                                << "spinBox_height"
                                << "Height";
        QTest::newRow("refresh icon") << "tessik"
                                      << "btn_refresh"
                                      << "Refresh instances";
        QTest::newRow("new password") << "change password"
                                      << "lineEdit_newpass"
                                      << "New password";
        QTest::newRow("confirm password") << "change password"
                                          << "lineEdit_confirm_pass"
                                          << "Confirm password";
        QTest::newRow("search") << "share"
                                << "lineEdit_usr_search"
                                << "Search";
        QTest::newRow("local port") << "forward port"
                                    << "lineEdit_local_port"
                                    << "Local port";
        QTest::newRow("remote host") << "forward port"
                                     << "lineEdit_remote_host"
                                     << "Remote host";
        QTest::newRow("about title") << "about" << QString() << "About ORBEN Client";
        QTest::newRow("notice title") << "notice" << QString() << "System Use Notice";
        QTest::newRow("share title") << "share" << QString() << "Share Desktop";
        QTest::newRow("forward title") << "forward port" << QString() << "Forward Port";
        QTest::newRow("change title") << "change password" << QString() << "Change Password";
    }
    void controlNames() {
        QFETCH(QString, window);
        QFETCH(QString, control);
        const Built built = builders().value(window)();
        QWidget* w = control.isEmpty() ? built.window : named(built.window, control);
        QTEST(spoken_name(w), "name");
    }

    // A combo box is named by its current choice (on Linux); the reader finds its label
    // through the "labelled by" relation, which must lead to the label beside it.
    void comboBoxesByTheirLabels_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("label");
        QTest::newRow("configuration") << "login"
                                       << "config_combobox"
                                       << "Config -";
        QTest::newRow("resolution") << "pallix"
                                    << "comboBox_resolution"
                                    << "Resolution";
        QTest::newRow("project") << "tessik"
                                 << "projectlist"
                                 << "Project";
    }
    void comboBoxesByTheirLabels() {
        QFETCH(QString, window);
        QFETCH(QString, control);
        const Built built = builders().value(window)();
        QTEST(test::label_of(named(built.window, control)), "label");
    }

    // The eye is named by what it does; its state says whether the password shows.
    void eyeSaysWhatItDoes() {
        const Built built = login_window();
        QWidget* eye = eye_button(built.window, "line_edit_usr_pswd");
        QCOMPARE(spoken_name(eye), QStringLiteral("Show password"));
        QVERIFY(!QAccessible::queryAccessibleInterface(eye)->text(QAccessible::Description).isEmpty());
    }

    // Tab from Username on goes through the form as it reads: the fields, the login buttons
    // top to bottom, the tool row left to right, and round to the first field shown.
    void loginTabOrderFollowsTheForm_data() {
        QTest::addColumn<QString>("configuration");
        QTest::addColumn<bool>("cancel_shown");
        QTest::addColumn<QStringList>("order");
        const QStringList form{"line_edit_usr_name", "line_edit_usr_pswd", "btn_login_pallix", "btn_login_tessik",
                               "btn_login_zorvin"};
        const QStringList tools{"toolButton_about", "toolButton_orben_web", "toolButton_close"};
        QTest::newRow("site configuration") << "office" << false << form + tools + QStringList{"config_combobox"};
        QTest::newRow("custom") << "Custom" << false
                                << form + tools +
                                       QStringList{"customaddr", "customport", "customext", "config_combobox"};
        // The Cancel of a running login stands between the form and the tool row.
        QTest::newRow("with cancel") << "office" << true
                                     << form + QStringList{"pushButton_cancel_login"} + tools +
                                            QStringList{"config_combobox"};
    }
    void loginTabOrderFollowsTheForm() {
        QFETCH(QString, configuration);
        QFETCH(bool, cancel_shown);
        LoginFixture f;
        QWidget* login = f.login.get();
        static_cast<QComboBox*>(named(login, "config_combobox"))->setCurrentText(configuration);
        static_cast<QLineEdit*>(named(login, "line_edit_usr_name"))->setText(QStringLiteral("alice"));
        static_cast<QLineEdit*>(named(login, "line_edit_usr_pswd"))->setText(QStringLiteral("secret"));
        static_cast<QLineEdit*>(named(login, "customaddr"))->setText(QStringLiteral("127.0.0.1"));
        static_cast<QLineEdit*>(named(login, "customport"))->setText(QStringLiteral("22"));
        // Every login button shown, so that the order is checked for all of them.
        for (const char* button : {"btn_login_pallix", "btn_login_tessik", "btn_login_zorvin"})
            named(login, button)->setVisible(true);
        named(login, "pushButton_cancel_login")->setVisible(cancel_shown);
        QTEST(test::tab_chain(named(login, "line_edit_usr_name")), "order");
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
