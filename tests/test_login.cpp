// The login window driven as a user would, on the offscreen platform: a scripted key behind
// the real key monitor, site files of the test's own, message boxes answered by the hook.
#include "tests/support/copy_folder.h"
#include "client/connection/hpcclient.h"
#include "client/installation.h"
#include "client/key/monitor.h"
#include "client/key/scripted.h"
#include "client/widgets/common/loading.h"
#include "client/app/system_window_factories.h"
#include "client/widgets/login/login.h"
#include "client/widgets/common/password.h"
#include "client/widgets/common/running_transfers.h"
#include "client/widgets/common/screen_fit.h"
#include "client/widgets/common/settings.h"
#include "client/widgets/dialogs/terms.h"
#include "tests/support/message_answers.h"
#include "tests/support/screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace orben;
using test::MessageAnswers;

namespace {

// The serial the scripted key reports while it is plugged in. It must differ from 0, because the
// tests pass a serial of 0 to mean that no key is there.
constexpr qint64 SERIAL = 4711;

// Site files of the test: "office" on every system, "lab" on Pallix and Tessik only,
// "pallix_only", and entries that each break one rule of the login checks.
const char* const PALLIX_YAML = R"(office:
  serverAddressTxt: 127.0.0.1
  serverPort: 62201
lab:
  serverAddressTxt: 127.0.0.1
  serverPort: 62201
pallix_only:
  serverAddressTxt: 127.0.0.1
  serverPort: 62201
short_address:
  serverAddressTxt: 127.0.1
  serverPort: 62201
port_too_big:
  serverAddressTxt: 127.0.0.1
  serverPort: 65536
odd_external:
  serverAddressTxt: 127.0.0.1
  serverPort: 62201
  externalAddress: 203.0.113
)";
// Every name here also stands in the Pallix file, so this file adds no item to the configuration
// box. The entries have no port, and an entry's presence is enough for the Tessik button to be
// enabled.
const char* const TESSIK_YAML = R"(office:
  serverAddressTxt: 127.0.0.1
lab:
  serverAddressTxt: 127.0.0.1
)";
// "lab" is left out on purpose: choosing it disables the Zorvin button, and a direct login to
// Zorvin then has no entry to use.
const char* const ZORVIN_YAML = R"(office:
  serverAddressTxt: 127.0.0.1
)";

// A failed QVERIFY in a helper records the failure and returns from the helper alone, so the
// caller carries on. The file is flushed and closed when f goes out of scope, which makes it
// readable as soon as the call returns.
void write_file(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// A system window that only records how it was used.
class FakeWindow : public SystemWindow {
public:
    // The connection is moved into the window, which holds a share of it from then on. The list
    // behind closed is borrowed and belongs to the Fixture, so it has to outlive the window.
    FakeWindow(ClientSystem system, std::shared_ptr<HpcConnection> connection, QList<ClientSystem>* closed)
        : system(system), connection(std::move(connection)), m_closed(closed) {}
    ClientSystem system;
    std::shared_ptr<HpcConnection> connection;

protected:
    // The system is recorded before close_signal goes out, so whoever reacts to the signal finds
    // the list up to date. The order of entries is the order in which windows closed, which
    // several tests compare. The event is left accepted, so the close goes through.
    void closeEvent(QCloseEvent*) override {
        m_closed->append(system);
        emit close_signal();
    }

private:
    QList<ClientSystem>* m_closed;
};

// A transfer window as the close question sees it: so many transfers really running.
class FakeTransfers : public QWidget, public RunningTransfers {
public:
    // Shown at once, because running_transfers() counts nothing for a hidden window. The count
    // passed in stays fixed; hiding the window is what brings the reported number to 0.
    explicit FakeTransfers(int running) : running(running) { show(); }
    int running;
    bool cancelled = false;
    int running_transfers() const override { return isVisible() ? running : 0; }
    // Sets the flag first and then closes, so that a test can tell a cancelled window from one
    // that was merely hidden. After close() the window is invisible and reports 0 running
    // transfers.
    void cancel_transfers_and_close() override {
        cancelled = true;
        close();
    }
};

// A connection with a user name and no password, built with null for its other two arguments. Each
// call returns a new object, so comparing pointers shows whether a window got the very connection
// that was sent. The name "alice" matters to connectionLostOffersLogin(), which expects it back in
// the form.
std::shared_ptr<HpcConnection> fake_connection() {
    ConnectionInfo info;
    info.login_info = {QStringLiteral("alice"), QString()};
    return std::make_shared<HpcConnection>(nullptr, info, nullptr);
}

// Everything a Login needs, built fresh for each test. The constructor prepares key, monitor,
// configuration and settings; the window itself comes from make(), so a test can still change
// toml, settings, capslock or notice in between and have the window start with those values.
struct Fixture {
    // The options have to be passed in here, since the configuration manager receives them on
    // construction. The key backend is shared by the monitor and the test, so that set_serials()
    // can plug or pull the key while the monitor runs.
    explicit Fixture(bool key_present = true, Options options = {}) {
        key = std::make_shared<ScriptedKeyBackend>(QList<qint64>{key_present ? SERIAL : 0});
        // Both durations are 10 ms, so that a change of the scripted serial shows up well within
        // the time the QTRY macros wait.
        monitor = std::make_unique<YubikeyMonitor>(YubikeyInterface(key), std::chrono::milliseconds(10),
                                                   std::chrono::milliseconds(10));
        manager = std::make_unique<ConfigurationManager>(options, 0, QStringLiteral("127.0.0.1"), toml);
        settings = std::make_unique<Settings>(manager.get(), &toml);
        // The tests of this program use one settings store, under the directory set in
        // initTestCase(). Without this, a username or custom address stored by one test would fill
        // the form of the next.
        settings->clear_settings();
        // Accepted in advance, so that a login goes straight to its attempt. Tests about the
        // system use notice set it back to false before they log in.
        settings->set_terms_conds(true);
        // With a key, the constructor waits until the monitor has seen it; otherwise make() could
        // build the window in its no-key state, with the fields disabled. Without a key there is
        // nothing to wait for.
        monitor->start();
        if (key_present)
            QTRY_VERIFY(monitor->yk_inserted());
    }
    // The login window goes first, while the settings, manager and monitor it received as raw
    // pointers still exist. The fake windows have no parent to delete them, so those left are
    // deleted here; a QPointer whose window is already gone yields null, and deleting null does
    // nothing.
    ~Fixture() {
        login.reset();
        for (const QPointer<FakeWindow>& w : windows)
            delete w.data();
    }

    // The lambdas read the fixture's members when they are called, not when they are made, so a
    // later change of capslock reaches a window that already exists. They capture this, so the
    // Fixture must stay where it was built. The returned reference is valid until login is reset
    // or replaced by another make().
    Login& make(const LoginInfo& info = {}) {
        LoginEnvironment env;
        env.capslock = [this] { return capslock; };
        env.update_check = [this] { return notice; };
        env.factories.pallix = [this](std::shared_ptr<HpcConnection> c, Settings*) {
            return open(ClientSystem::PALLIX, std::move(c));
        };
        env.factories.zorvin = [this](std::shared_ptr<HpcConnection> c, Settings*) {
            return open(ClientSystem::ZORVIN, std::move(c));
        };
        // This factory takes a parent widget as well, which the other two do not. It is recorded
        // for connectedOpensWindow() to compare, but the fake window is not made its child, so the
        // fixture keeps the ownership of it.
        env.factories.tessik = [this](QWidget* parent, std::shared_ptr<HpcConnection> c, Settings*) {
            tessik_parent = parent;
            return open(ClientSystem::TESSIK, std::move(c));
        };
        login = std::make_unique<Login>(info, settings.get(), manager.get(), monitor.get(), env);
        return *login;
    }

    // The window shown and active, so that focus and keys reach it as a user's would.
    Login& make_active() {
        Login& l = make();
        l.show();
        l.activateWindow(); // without a window manager (screenshots under Xvfb) nobody else does
        // Ends the whole run, because key presses sent to an inactive window would fail later in
        // confusing ways. QVERIFY is no choice here: its failure path is a plain return, which a
        // function returning a reference cannot contain.
        if (!QTest::qWaitForWindowActive(&l))
            qFatal("the login window did not become active");
        return l;
    }

    // The one place where fake windows are made. They are appended in the order of opening, and an
    // entry stays in the list after its window is deleted, so windows[0] keeps meaning the first
    // one opened.
    SystemWindow* open(ClientSystem system, std::shared_ptr<HpcConnection> connection) {
        auto* w = new FakeWindow(system, std::move(connection), &closed);
        windows << w;
        return w;
    }

    // Looks a widget up by object name and type, at any depth below the login window. A wrong name
    // and a wrong type both give null from findChild, and both stop the run here with the name,
    // rather than as a null dereference in some test. make() must have been called before.
    template <class T>
    T* get(const char* name) const {
        T* w = login->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    QString status() const { return get<QLabel>("label_status")->text(); }
    QLineEdit* user() const { return get<QLineEdit>("line_edit_usr_name"); }
    QLineEdit* password() const { return get<QLineEdit>("line_edit_usr_pswd"); }
    QComboBox* combo() const { return get<QComboBox>("config_combobox"); }
    QPushButton* button(ClientSystem s) const {
        switch (s) {
        case ClientSystem::PALLIX:
            return get<QPushButton>("btn_login_pallix");
        case ClientSystem::TESSIK:
            return get<QPushButton>("btn_login_tessik");
        case ClientSystem::ZORVIN:
            return get<QPushButton>("btn_login_zorvin");
        }
        return nullptr;
    }
    // Sets the fields from code, which fires their change signals but bypasses validators and key
    // handling. In a box that cannot be edited, setCurrentText() ignores a text that is not among
    // its items, so a misspelt configuration would leave the former one selected.
    void fill(const QString& configuration, const QString& username, const QString& pwd) const {
        combo()->setCurrentText(configuration);
        user()->setText(username);
        password()->setText(pwd);
    }
    // Plays the part of a connection attempt by emitting the login window's own result signal,
    // with no thread involved. The tests check the effects directly after the call. If the result
    // brings up a message box, its answer must be queued beforehand.
    void result(int code, ConnectPayload payload) const {
        emit login->result_signal(ConnectResult{code, std::move(payload)});
    }

    // Members are destroyed from the bottom up, so the order here matters: settings holds pointers
    // to manager and toml and has to go before both, and login, which uses settings, manager and
    // monitor, stands last to go first.
    TomlCfg toml;
    std::shared_ptr<ScriptedKeyBackend> key;
    std::unique_ptr<YubikeyMonitor> monitor;
    std::unique_ptr<ConfigurationManager> manager;
    std::unique_ptr<Settings> settings;
    bool capslock = false;
    std::optional<QString> notice;
    // QPointers, because a window may be deleted before the test ends; the entry then turns null
    // instead of dangling.
    QList<QPointer<FakeWindow>> windows;
    QList<ClientSystem> closed;
    // Stays null unless the Tessik factory was called.
    QWidget* tessik_parent = nullptr;
    std::unique_ptr<Login> login;
};

// A QString, so that both sides of a QCOMPARE with the status text have one type.
const QString IDLE = QString::fromLatin1(Login::STATUS_IDLE);

} // namespace

// Lets test data columns carry a ClientSystem. It specialises a Qt template and therefore has to
// stand at global scope, after the namespace above is closed.
Q_DECLARE_METATYPE(ClientSystem)

class TestLogin : public QObject {
    Q_OBJECT
    QTemporaryDir m_client;

private slots:
    // Runs once before the tests and builds a complete client directory in m_client, which lives
    // as long as the test object. The site files are the test's own, while images and
    // installation.toml are copied from the source tree, as form() checks icons and toolButtons()
    // reads the operator's site. A failure in here makes Qt Test skip the tests.
    void initTestCase() {
        QDir root(m_client.path());
        root.mkpath(QStringLiteral("configs"));
        write_file(root.filePath("configs/pallix.yaml"), PALLIX_YAML);
        write_file(root.filePath("configs/tessik.yaml"), TESSIK_YAML);
        write_file(root.filePath("configs/zorvin.yaml"), ZORVIN_YAML);
        QVERIFY(test::copy_folder_files(QStringLiteral(ORBEN_SOURCE_DIR "/client/images"), root.filePath("images")));
        QVERIFY(QFile::copy(QStringLiteral(ORBEN_SOURCE_DIR "/client/configs/installation.toml"),
                            root.filePath("configs/installation.toml")));
        // Set before the first Fixture exists, so that no configuration or settings object is
        // created with the directories of the user running the test.
        qputenv("ORBEN_CLIENT_DIRECTORY", m_client.path().toUtf8());
        // A settings store of this test alone (tests run in parallel).
        qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
    }

    void form() {
        Fixture f;
        Login& login = f.make();
        QCOMPARE(login.size(), QSize(414, 471));
        QVERIFY(login.windowTitle().startsWith("ORBEN Client "));
        QStringList items;
        for (int i = 0; i < f.combo()->count(); ++i)
            items << f.combo()->itemText(i);
        // The box lists the names in the order of the Pallix file and puts "Custom" after them.
        // The entries that break a rule are listed too: their values are checked at login, not
        // when the files are read.
        QCOMPARE(items, (QStringList{"office", "lab", "pallix_only", "short_address", "port_too_big", "odd_external",
                                     "Custom"}));
        QCOMPARE(f.combo()->currentText(), QString("office"));
        QCOMPARE(f.combo()->minimumWidth(), 130);
        const std::pair<const char*, const char*> labels[] = {
            {"address", "Address -"},   {"port", "Port -"},      {"externalip", "External IP -"},
            {"config_lbl", "Config -"}, {"label", "Username -"}, {"label_2", "Password -"}};
        for (const auto& [name, text] : labels)
            QCOMPARE(f.get<QLabel>(name)->text(), QString(text));
        QCOMPARE(f.button(ClientSystem::PALLIX)->text(), QString("Login Pallix"));
        QCOMPARE(f.button(ClientSystem::TESSIK)->text(), QString("Login Tessik"));
        QCOMPARE(f.button(ClientSystem::ZORVIN)->text(), QString("Login ZORVIN"));
        QVERIFY(!f.button(ClientSystem::PALLIX)->icon().isNull());
        QVERIFY(!f.button(ClientSystem::TESSIK)->icon().isNull());
        QVERIFY(f.button(ClientSystem::ZORVIN)->icon().isNull());
        QCOMPARE(f.password()->echoMode(), QLineEdit::Password);
        QVERIFY(qobject_cast<PasswordLineEdit*>(f.password()));
        const std::tuple<const char*, const char*, const char*> tools[] = {
            {"toolButton_about", "About", "About this application"},
            {"toolButton_orben_web", "Website", "Go to Tessik website"},
            {"toolButton_close", "Close", "Close"}};
        for (const auto& [name, text, tip] : tools) {
            auto* b = f.get<QToolButton>(name);
            QCOMPARE(b->text(), QString(text));
            QCOMPARE(b->toolTip(), QString(tip));
            QCOMPARE(b->iconSize(), QSize(32, 32));
            QVERIFY(!b->icon().isNull());
        }
        auto* stack = f.get<QStackedWidget>("stackedWidget_logon_info");
        QCOMPARE(stack->count(), 2);
        QCOMPARE(stack->currentIndex(), 0);
        // The cast gives both sides the type QWidget*, which QCOMPARE needs to compare them by
        // pointer.
        QCOMPARE(stack->widget(1), static_cast<QWidget*>(login.animation()));
        QCOMPARE(f.status(), IDLE);
        save(login, "login_idle");

        // Tab order: username, password, Pallix button, About, Close.
        const QList<QWidget*> order = {f.user(), f.password(), f.button(ClientSystem::PALLIX),
                                       f.get<QWidget>("toolButton_about"), f.get<QWidget>("toolButton_close")};
        // The focus chain also contains labels, containers and fields the test does not list, so
        // each round skips ahead to the next listed widget and then demands that it is the
        // expected one.
        QWidget* w = f.user();
        for (int i = 1; i < order.size(); ++i) {
            int steps = 0;
            // A do loop, because w starts on a listed widget and has to move before it is tested.
            // It stops at whichever listed widget comes first: if About came directly after the
            // password, the round for the Pallix button would stop there and fail. The limit of
            // 100 steps keeps a broken chain from hanging the test.
            do {
                w = w->nextInFocusChain();
            } while (w != order[i] && !order.contains(w) && ++steps < 100);
            QCOMPARE(w, order[i]);
        }
    }

    // The window is not shown here, so isVisible() would be false for every widget. isHidden()
    // tells whether the widget itself was hidden, and that is what switching the configuration
    // changes.
    void customWidgetsFollowConfiguration() {
        Fixture f;
        f.make();
        const char* custom[] = {"address", "customaddr", "port", "customport", "externalip", "customext"};
        for (const char* name : custom)
            QVERIFY2(f.get<QWidget>(name)->isHidden(), name);
        f.combo()->setCurrentText("Custom");
        for (const char* name : custom)
            QVERIFY2(!f.get<QWidget>(name)->isHidden(), name);
        f.combo()->setCurrentText("office");
        for (const char* name : custom)
            QVERIFY2(f.get<QWidget>(name)->isHidden(), name);
    }

    void noKeyThenKey() {
        Fixture f(false);
        // A username is given, so once the key arrives the focus should go to the password, the
        // first field still empty.
        f.make({"alice", ""});
        QCOMPARE(f.status(), QString::fromLatin1(Login::STATUS_NO_KEY));
        QVERIFY(!f.combo()->isEnabled());
        QVERIFY(!f.user()->isEnabled());
        QVERIFY(!f.password()->isEnabled());
        save(*f.login, "login_no_key");
        // The monitor notices the new serial on its own, and QTRY_COMPARE keeps the event loop
        // running until the window has heard of it. Once the status has changed, the fields can be
        // checked without waiting.
        f.key->set_serials({SERIAL});
        QTRY_COMPARE(f.status(), IDLE);
        QVERIFY(f.combo()->isEnabled());
        QVERIFY(f.user()->isEnabled());
        QVERIFY(f.password()->isEnabled());
        QCOMPARE(f.login->focusWidget(), f.password());
    }

    // The configuration went missing between refresh and click: no box, the status line says so.
    void configurationMissing() {
        Fixture f;
        Login& login = f.make();
        f.fill("lab", "alice", "pw");
        // The disabled button would swallow a click, so the test calls login() itself to reach the
        // case where the entry is missing at the time of the login.
        QVERIFY(!f.button(ClientSystem::ZORVIN)->isEnabled());
        MessageAnswers answers;
        // Has to be announced before the call that logs it. Qt Test also fails the test if the
        // announced message does not appear, so this line checks that the warning is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Configuration not found for zorvin"));
        login.login(ClientSystem::ZORVIN);
        QCOMPARE(answers.shown().size(), 0);
        QCOMPARE(login.connection_thread(), nullptr);
        QVERIFY2(f.status().contains("The configuration lab has no entry for Zorvin."), qPrintable(f.status()));
        QVERIFY(f.status().contains("Copy details"));
        QCOMPARE(f.password()->text(), QString("pw"));
    }

    void capsLock() {
        Fixture f;
        f.capslock = true;
        f.make();
        QCOMPARE(f.status(), QString::fromLatin1(Login::STATUS_CAPSLOCK));
        // The state is switched before a key is typed, so that handling that key finds the new
        // state. The two halves use different fields, which shows that the username and the
        // password field both bring the status line up to date.
        f.capslock = false;
        QTest::keyClicks(f.user(), "a");
        QCOMPARE(f.status(), IDLE);
        f.capslock = true;
        QTest::keyClicks(f.password(), "b");
        QCOMPARE(f.status(), QString::fromLatin1(Login::STATUS_CAPSLOCK));
    }

    // The last three columns say which login buttons should be enabled. The rows vary one thing at
    // a time: the configuration with both fields filled, then one empty field with a configuration
    // known to every system.
    void buttonsPerConfiguration_data() {
        QTest::addColumn<QString>("configuration");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("pallix");
        QTest::addColumn<bool>("tessik");
        QTest::addColumn<bool>("zorvin");
        QTest::newRow("on every system") << "office"
                                         << "alice"
                                         << "pw" << true << true << true;
        QTest::newRow("not on Zorvin") << "lab"
                                       << "alice"
                                       << "pw" << true << true << false;
        QTest::newRow("Pallix only") << "pallix_only"
                                     << "alice"
                                     << "pw" << true << false << false;
        QTest::newRow("no password") << "office"
                                     << "alice"
                                     << "" << false << false << false;
        QTest::newRow("no username") << "office"
                                     << ""
                                     << "pw" << false << false << false;
        // The buttons are enabled although address, port and external address are still empty.
        // Those fields are checked when a login starts, where loginWarnings() covers them.
        QTest::newRow("Custom, empty") << "Custom"
                                       << "alice"
                                       << "pw" << true << true << true;
    }
    void buttonsPerConfiguration() {
        QFETCH(QString, configuration);
        QFETCH(QString, username);
        QFETCH(QString, password);
        Fixture f;
        f.make();
        f.fill(configuration, username, password);
        QFETCH(bool, pallix);
        QFETCH(bool, tessik);
        QFETCH(bool, zorvin);
        QCOMPARE(f.button(ClientSystem::PALLIX)->isEnabled(), pallix);
        QCOMPARE(f.button(ClientSystem::TESSIK)->isEnabled(), tessik);
        QCOMPARE(f.button(ClientSystem::ZORVIN)->isEnabled(), zorvin);
    }

    void hiddenSystemButtons() {
        Fixture f;
        // Changed after the Fixture is built but before make(), so the window has to read these
        // flags when it is created. The window is not shown, which is why the checks below use
        // isHidden().
        f.toml.pallix_enable = false;
        f.toml.tessik_enable = false;
        f.make();
        QVERIFY(f.button(ClientSystem::PALLIX)->isHidden());
        QVERIFY(f.button(ClientSystem::TESSIK)->isHidden());
        QVERIFY(!f.button(ClientSystem::ZORVIN)->isHidden());
    }

    void customPortKeepsLastNumber() {
        Fixture f;
        Login& login = f.make();
        f.combo()->setCurrentText("Custom");
        // An empty field means no port at all, which is different from port 0: loginWarnings()
        // expects "not a valid port" for the first and "out of range" for the second.
        QCOMPARE(login.customport(), std::optional<qint64>());
        auto* port = f.get<QLineEdit>("customport");
        // Typed as key presses, since a validator takes part in those and not in setText(). That
        // is what makes the refusal of the letter below observable.
        QTest::keyClicks(port, "123");
        QCOMPARE(login.customport(), std::optional<qint64>(123));
        // Digits only: a letter typed is refused, the number stays in force.
        QTest::keyClicks(port, "x");
        QCOMPARE(port->text(), QString("123"));
        QCOMPARE(login.customport(), std::optional<qint64>(123));
        QTest::keyClicks(f.get<QLineEdit>("customaddr"), "127.0.0.2");
        QTest::keyClicks(f.get<QLineEdit>("customext"), "::1");
        QCOMPARE(login.customaddr(), QString("127.0.0.2"));
        QCOMPARE(login.customext(), QString("::1"));
        f.user()->setText("alice");
        save(login, "login_custom");
    }

    // Each row breaks one rule and names the warning and the field that should get the focus. For
    // a site configuration there is no field to correct, so the focus goes to the configuration
    // box; with "Custom" it goes to the field at fault. Rows for site configurations leave the
    // custom list empty.
    void loginWarnings_data() {
        QTest::addColumn<QString>("configuration");
        QTest::addColumn<QStringList>("custom"); // address, port, external
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("focus"); // the field to fix
        const QStringList none;
        QTest::newRow("no username") << "office" << none << ""
                                     << "pw"
                                     << "Please enter a username."
                                     << "line_edit_usr_name";
        QTest::newRow("no password") << "office" << none << "alice"
                                     << ""
                                     << "Please enter a password."
                                     << "line_edit_usr_pswd";
        QTest::newRow("address") << "short_address" << none << "alice"
                                 << "pw"
                                 << "Address field not a valid IP address."
                                 << "config_combobox";
        // The file gives 65536, one above the highest port, 65535. The value reads as a number, so
        // the range check has to catch it.
        QTest::newRow("port range") << "port_too_big" << none << "alice"
                                    << "pw"
                                    << "Port field is out of range."
                                    << "config_combobox";
        QTest::newRow("external") << "odd_external" << none << "alice"
                                  << "pw"
                                  << "External IP field not a valid IP address."
                                  << "config_combobox";
        QTest::newRow("custom, empty address") << "Custom" << QStringList{"", "62201", "127.0.0.1"} << "alice"
                                               << "pw"
                                               << "Address field not a valid IP address."
                                               << "customaddr";
        QTest::newRow("custom, no port") << "Custom" << QStringList{"127.0.0.1", "", "127.0.0.1"} << "alice"
                                         << "pw"
                                         << "Port field is not a valid port."
                                         << "customport";
        // Letters cannot be typed into this field, but the test sets them with setText(), which
        // passes by the validator. The login check must therefore cope with text that is no
        // number.
        QTest::newRow("custom, letters only") << "Custom" << QStringList{"127.0.0.1", "abc", "127.0.0.1"} << "alice"
                                              << "pw"
                                              << "Port field is not a valid port."
                                              << "customport";
        // The lower edge: 0 is a number, so the message is about the range and not about the form
        // of the port.
        QTest::newRow("custom, port 0") << "Custom" << QStringList{"127.0.0.1", "0", "127.0.0.1"} << "alice"
                                        << "pw"
                                        << "Port field is out of range."
                                        << "customport";
        QTest::newRow("custom, port 65536") << "Custom" << QStringList{"127.0.0.1", "65536", "127.0.0.1"} << "alice"
                                            << "pw"
                                            << "Port field is out of range."
                                            << "customport";
        QTest::newRow("custom, empty external") << "Custom" << QStringList{"127.0.0.1", "62201", ""} << "alice"
                                                << "pw"
                                                << "External IP field not a valid IP address."
                                                << "customext";
    }
    void loginWarnings() {
        QFETCH(QString, configuration);
        QFETCH(QStringList, custom);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, warning);
        QFETCH(QString, focus);
        Fixture f;
        // The notice would come after the checks: a failing check never shows it.
        f.settings->set_terms_conds(false);
        Login& login = f.make();
        // Shown without waiting for it to become active. The focus check below asks the window for
        // its own focus widget, which does not depend on the window being the active one.
        login.show();
        f.combo()->setCurrentText(configuration);
        // Rows for site configurations carry an empty list, and indexing into it would be out of
        // range.
        if (!custom.isEmpty()) {
            f.get<QLineEdit>("customaddr")->setText(custom[0]);
            f.get<QLineEdit>("customport")->setText(custom[1]);
            f.get<QLineEdit>("customext")->setText(custom[2]);
        }
        f.user()->setText(username);
        f.password()->setText(password);
        MessageAnswers answers;
        // Queued before login(), because the warning is answered while that call is still running.
        answers.answer("ok");
        login.login(ClientSystem::PALLIX);
        QCOMPARE(answers.shown().size(), 1);
        QCOMPARE(answers.shown()[0].text, warning);
        QCOMPARE(answers.shown()[0].icon, QMessageBox::Warning);
        QCOMPARE(login.connection_thread(), nullptr);
        QCOMPARE(f.get<QStackedWidget>("stackedWidget_logon_info")->currentIndex(), 0);
        // The password survives; past the two fields the username is remembered.
        const bool past_fields = !username.isEmpty() && !password.isEmpty();
        QCOMPARE(f.password()->text(), password);
        // The username is stored once both fields are filled, even if a later check fails. In the
        // "address" row "alice" is remembered although the login is refused; in the "no password"
        // row "alice" was entered as well, yet nothing is stored.
        QCOMPARE(f.settings->username(), past_fields ? std::optional<QString>(username) : std::nullopt);
        QCOMPARE(f.status(), IDLE);
        QCOMPARE(login.focusWidget(), f.get<QWidget>(focus.toLatin1().constData()));
        QVERIFY(!f.settings->terms_conds());
    }

    // The custom fields of a login are in the store under the version's keys and back in
    // their fields after a restart; a login on a site configuration leaves them alone.
    void customFieldsRemembered() {
        Fixture f;
        f.make();
        f.combo()->setCurrentText("Custom");
        f.get<QLineEdit>("customaddr")->setText("10.9.8.7");
        f.get<QLineEdit>("customport")->setText("2222");
        f.get<QLineEdit>("customext")->setText(""); // refused by the checks: no attempt starts
        f.user()->setText("alice");
        f.password()->setText("pw");
        MessageAnswers answers;
        answers.answer("ok");
        f.login->login(ClientSystem::PALLIX);
        QCOMPARE(answers.shown().size(), 1);
        QCOMPARE(f.login->connection_thread(), nullptr);
        f.get<QLineEdit>("customext")->setText("203.0.113.5");
        answers.answer("ok");
        f.fill("office", "alice", "pw"); // a site configuration: the custom values stay as stored
        f.get<QLineEdit>("customaddr")->setText("10.0.0.1");
        // Replaces "office" by an entry whose port is out of range, so that this login too ends in
        // a warning and no attempt starts.
        f.combo()->setCurrentText("port_too_big");
        f.login->login(ClientSystem::PALLIX);
        QCOMPARE(answers.shown().size(), 2);

        // A restart: a new store reads the file.
        f.login.reset();
        // The window went first because it uses these settings. Destroying the store makes its
        // QSettings write pending values out, so the file read below holds them.
        f.settings.reset();
        const QSettings file(QSettings::NativeFormat, QSettings::UserScope, "veltrane", "pallix_client");
        QCOMPARE(file.value(Settings::key(":customaddr")).toString(), QString("10.9.8.7"));
        QCOMPARE(file.value(Settings::key(":customport")).toString(), QString("2222"));
        QCOMPARE(file.value(Settings::key(":customext")).toString(), QString());
        // Built directly and not through a new Fixture, whose constructor would clear the stored
        // values this test wants to find again.
        f.settings = std::make_unique<Settings>(f.manager.get(), &f.toml);
        Login& login = f.make();
        QCOMPARE(f.get<QLineEdit>("customaddr")->text(), QString("10.9.8.7"));
        QCOMPARE(f.get<QLineEdit>("customport")->text(), QString("2222"));
        QCOMPARE(f.get<QLineEdit>("customext")->text(), QString());
        f.combo()->setCurrentText("Custom");
        QCOMPARE(login.customaddr(), QString("10.9.8.7"));
        // The port was restored as text and not typed, yet it counts as a number: customport() has
        // to follow text set by the program as well as key presses.
        QCOMPARE(login.customport(), std::optional<qint64>(2222));
    }

    // The "declined" row ticks the box to remember as well, to show that remembering has no effect
    // without agreeing.
    void systemUseNotice_data() {
        QTest::addColumn<bool>("agree");
        QTest::addColumn<bool>("remember");
        QTest::newRow("declined") << false << true;
        QTest::newRow("agreed once") << true << false;
        QTest::newRow("agreed, remembered") << true << true;
    }
    void systemUseNotice() {
        QFETCH(bool, agree);
        QFETCH(bool, remember);
        Fixture f;
        f.settings->set_terms_conds(false);
        Login& login = f.make();
        f.fill("office", "alice", "secret");
        MessageAnswers answers;
        answers.answer("ok");
        bool shown = false;
        // Installed before login(), which stays inside the dialog until it is closed. A failing
        // QVERIFY in the lambda leaves just the lambda, so shown is set after it and checked again
        // outside.
        test::on_next_modal([&](QWidget* w) {
            auto* terms = qobject_cast<FedTermsDialog*>(w);
            QVERIFY(terms);
            shown = true;
            terms->findChild<QCheckBox*>("checkBox_remember")->setChecked(remember);
            terms->findChild<QPushButton*>(agree ? "pushButton_agree" : "pushButton_cancel")->click();
        });
        login.login(ClientSystem::PALLIX);
        QVERIFY(shown);
        // The username is remembered before the notice is answered, so declining keeps it too.
        QCOMPARE(f.settings->username(), std::optional<QString>("alice"));
        QCOMPARE(f.settings->terms_conds(), agree && remember);
        if (!agree) {
            // Declined: nothing started, the password still there.
            QCOMPARE(login.connection_thread(), nullptr);
            QCOMPARE(f.password()->text(), QString("secret"));
            QCOMPARE(answers.shown().size(), 0);
            return;
        }
        // Agreeing starts a real attempt: there is a thread, and the password has left its field.
        // The attempt is then cancelled, so that it does not go on reporting to this window.
        QVERIFY(login.connection_thread());
        QCOMPARE(f.password()->text(), QString());
        login.cancel_login();
    }

    void updateNotice_data() {
        QTest::addColumn<std::optional<QString>>("notice");
        // The text that env.update_check returns is the text expected in the box. An empty
        // optional means there is nothing to announce.
        QTest::newRow("newer version") << std::optional<QString>("Version 9.9 is out.");
        QTest::newRow("up to date") << std::optional<QString>();
    }
    void updateNotice() {
        QFETCH(std::optional<QString>, notice);
        Fixture f;
        // Set before make(), because the notice comes up while the window is being built. For the
        // same reason the answers are prepared first.
        f.notice = notice;
        MessageAnswers answers;
        answers.answer("ok");
        f.make();
        QCOMPARE(answers.shown().size(), notice ? 1 : 0);
        if (notice) {
            QCOMPARE(answers.shown()[0].title, QString("New version available"));
            QCOMPARE(answers.shown()[0].text, *notice);
            QCOMPARE(answers.shown()[0].icon, QMessageBox::Information);
            QVERIFY(answers.shown()[0].modal);
            QCOMPARE(answers.shown()[0].parent, static_cast<QWidget*>(f.login.get()));
        }
    }

    // The columns give the configuration from the options, the username, the item that should be
    // selected and whether the username field gets the focus. A name found in no site file falls
    // back to the first entry: "nowhere" selects "office".
    void initialValues_data() {
        QTest::addColumn<QString>("config_option");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("focus_on_user");
        QTest::newRow("no name") << ""
                                 << ""
                                 << "office" << true;
        QTest::newRow("name given") << "lab"
                                    << "bob"
                                    << "lab" << false;
        QTest::newRow("unknown name") << "nowhere"
                                      << "bob"
                                      << "office" << false;
        QTest::newRow("Custom") << "Custom"
                                << ""
                                << "Custom" << true;
    }
    void initialValues() {
        QFETCH(QString, config_option);
        QFETCH(QString, username);
        Options options;
        options.config = config_option;
        Fixture f(true, options);
        f.make({username, ""});
        QFETCH(QString, current);
        QFETCH(bool, focus_on_user);
        QCOMPARE(f.combo()->currentText(), current);
        QCOMPARE(f.user()->text(), username);
        // The focus goes to the first field that still needs input: an empty username puts it
        // there, a given one moves it on to the password.
        QCOMPARE(f.login->focusWidget(), focus_on_user ? f.user() : f.password());
        QCOMPARE(f.get<QWidget>("customaddr")->isHidden(), current != "Custom");
        QCOMPARE(f.get<QLineEdit>("customaddr")->text(), QString());
        QCOMPARE(f.get<QLineEdit>("customport")->text(), QString());
    }

    // These codes carry a text that is shown in a box. Of the four, 20 alone ends the attempt;
    // after 1, 2 or 3 the animation and the status line stay, since the attempt goes on.
    void textResults_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("ends_attempt");
        QTest::newRow("BAD_PASSWORD") << 20 << "Error" << true;
        QTest::newRow("ERROR") << 1 << "Error" << false;
        QTest::newRow("WARNING") << 2 << "Warning" << false;
        QTest::newRow("INFO") << 3 << "Info" << false;
    }
    void textResults() {
        QFETCH(int, code);
        QFETCH(QString, title);
        QFETCH(bool, ends_attempt);
        Fixture f;
        Login& login = f.make({"alice", ""});
        f.password()->setFocus();
        // Puts the window in the state of a running attempt without starting a thread, so that the
        // outcome depends on the emitted result alone.
        login.toggle_animation(ClientSystem::ZORVIN);
        login.set_status("Sending packet...");
        MessageAnswers answers;
        answers.answer("ok");
        f.result(code, QStringLiteral("Login failed.\nCheck your password."));
        QCOMPARE(answers.shown().size(), 1);
        // The newline of the message is turned into a line break tag for the box, so the
        // comparison is with the converted text.
        QCOMPARE(answers.shown()[0].text, QString("Login failed.<br>Check your password."));
        QCOMPARE(answers.shown()[0].title, title);
        QCOMPARE(login.animation()->is_running(), !ends_attempt);
        // For code 20 the form is back, page 0, with the idle status. For code 1 the animation
        // page, page 1, remains and the status is still "Sending packet...".
        QCOMPARE(f.get<QStackedWidget>("stackedWidget_logon_info")->currentIndex(), ends_attempt ? 0 : 1);
        QCOMPARE(f.status(), ends_attempt ? IDLE : QString("Sending packet..."));
        // After a wrong password the username stays and the password is typed again.
        if (ends_attempt)
            QCOMPARE(login.focusWidget(), f.password());
    }

    // A result counts only if its code and the kind of its payload belong together. Code 20 is a
    // wrong password with a text but means nothing with a connection, and code 100 opens a window
    // with a connection but not with a text.
    void ignoredResults_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("with_connection");
        QTest::newRow("gateway code") << 300 << true;
        QTest::newRow("unknown code") << 42 << false;
        QTest::newRow("BAD_PASSWORD with a connection") << 20 << true;
        QTest::newRow("CONNECTED_PALLIX with a text") << 100 << false;
        QTest::newRow("GET_NEW_PASSWORD with a text") << 10 << false;
    }
    void ignoredResults() {
        QFETCH(int, code);
        QFETCH(bool, with_connection);
        Fixture f;
        Login& login = f.make();
        login.toggle_animation(ClientSystem::PALLIX);
        MessageAnswers answers;
        // Both branches are wrapped in ConnectPayload because the two sides of the conditional
        // need a common type.
        f.result(code, with_connection ? ConnectPayload(fake_connection()) : ConnectPayload(QStringLiteral("text")));
        QCOMPARE(answers.shown().size(), 0);
        QVERIFY(login.animation()->is_running());
        QVERIFY(f.windows.isEmpty());
    }

    void closeResultEndsAttempt() {
        Fixture f;
        Login& login = f.make();
        login.toggle_animation(ClientSystem::TESSIK);
        // This code ends the attempt like a wrong password does, but no message box is expected,
        // so no answer is prepared.
        f.result(999, QString());
        QVERIFY(!login.animation()->is_running());
        QCOMPARE(f.get<QStackedWidget>("stackedWidget_logon_info")->currentIndex(), 0);
        QCOMPARE(f.status(), IDLE);
    }

    void connectedOpensWindow_data() {
        QTest::addColumn<ClientSystem>("system");
        QTest::addColumn<int>("code");
        QTest::newRow("Pallix") << ClientSystem::PALLIX << 100;
        QTest::newRow("Tessik") << ClientSystem::TESSIK << 200;
        QTest::newRow("Zorvin") << ClientSystem::ZORVIN << 400;
    }
    void connectedOpensWindow() {
        QFETCH(ClientSystem, system);
        QFETCH(int, code);
        Fixture f;
        Login& login = f.make();
        // The password is left empty, so after the window has opened all three buttons are
        // disabled for want of a password. Filling it in further down then separates the two
        // reasons: the other systems become available, and the one already open does not.
        f.fill("office", "alice", "");
        login.toggle_animation(system);
        const auto connection = fake_connection();
        f.result(code, connection);
        QCOMPARE(f.windows.size(), 1);
        QCOMPARE(f.windows[0]->system, system);
        QCOMPARE(f.windows[0]->connection, connection);
        // Both sides are turned into plain SystemWindow pointers so that QCOMPARE can compare
        // them. The window recorded by the login must be the very one the factory returned.
        QCOMPARE(login.connections().of(system).data(), static_cast<SystemWindow*>(f.windows[0].data()));
        QCOMPARE(f.tessik_parent, system == ClientSystem::TESSIK ? static_cast<QWidget*>(&login) : nullptr);
        QVERIFY(!login.animation()->is_running());
        QCOMPARE(f.get<QStackedWidget>("stackedWidget_logon_info")->currentIndex(), 0);
        for (ClientSystem s : {ClientSystem::PALLIX, ClientSystem::TESSIK, ClientSystem::ZORVIN})
            QVERIFY(!f.button(s)->isEnabled());
        f.password()->setText("again");
        for (ClientSystem s : {ClientSystem::PALLIX, ClientSystem::TESSIK, ClientSystem::ZORVIN})
            QCOMPARE(f.button(s)->isEnabled(), s != system);

        // Closing the window forgets it and frees the button.
        f.windows[0]->close();
        // The window still exists as an object at this point; it is the login that has let go of
        // it. The password is still filled in, so the button is enabled again at once.
        QCOMPARE(login.connections().of(system).data(), nullptr);
        QVERIFY(f.button(system)->isEnabled());
    }

    // A connection that arrives after the key was pulled opens no window.
    void connectedWithoutKey() {
        Fixture f;
        Login& login = f.make();
        login.toggle_animation(ClientSystem::PALLIX);
        // The test waits for the status line before it sends the connection, so that the window is
        // sure to know of the missing key when the result arrives.
        f.key->set_serials({0});
        QTRY_COMPARE(f.status(), QString::fromLatin1(Login::STATUS_NO_KEY));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Key removed during the pallix login"));
        f.result(100, fake_connection());
        QVERIFY(f.windows.isEmpty());
        QVERIFY(!login.connections().pallix);
        QVERIFY(!login.animation()->is_running());
        QCOMPARE(f.get<QStackedWidget>("stackedWidget_logon_info")->currentIndex(), 0);
        QCOMPARE(f.status(), QString::fromLatin1(Login::STATUS_NO_KEY));
    }

    void pulledKeyClosesEveryWindow() {
        Fixture f;
        Login& login = f.make();
        f.fill("office", "alice", "pw");
        // Opened in the order Zorvin, Pallix, Tessik, while the list further down expects Pallix,
        // Tessik, Zorvin. This shows that the windows close in a fixed order and not in the order
        // they were opened.
        f.result(400, fake_connection());
        f.result(100, fake_connection());
        f.result(200, fake_connection());
        QCOMPARE(f.windows.size(), 3);
        f.key->set_serials({0});
        // The status line says why the windows went.
        QTRY_COMPARE(f.status(), QString("The key was removed, so the Pallix, Tessik and Zorvin windows closed. ") +
                                     QString::fromLatin1(Login::STATUS_NO_KEY));
        QCOMPARE(f.closed, (QList<ClientSystem>{ClientSystem::PALLIX, ClientSystem::TESSIK, ClientSystem::ZORVIN}));
        QVERIFY(!login.connections().pallix && !login.connections().tessik && !login.connections().zorvin);
        QVERIFY(!f.combo()->isEnabled());
        QVERIFY(!f.user()->isEnabled());
        QVERIFY(!f.button(ClientSystem::ZORVIN)->isEnabled());
    }

    void closingLoginClosesWindows() {
        Fixture f;
        Login& login = f.make();
        login.show();
        f.result(100, fake_connection());
        f.result(400, fake_connection());
        // Counts how often the dialog ends. Closing the system windows on the way out must not end
        // it a second time.
        QSignalSpy finished(&login, &QDialog::finished);
        f.get<QToolButton>("toolButton_close")->click();
        QCOMPARE(f.closed, (QList<ClientSystem>{ClientSystem::PALLIX, ClientSystem::ZORVIN}));
        QVERIFY(!login.isVisible());
        QCOMPARE(finished.size(), 1);
    }

    // Closing the client while transfers really run asks once for all of them; No keeps
    // every window and transfer, Yes cancels them and closes everything. Close and Escape alike.
    void closeAsksAboutRunningTransfers_data() {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("answer");
        QTest::newRow("Close, No") << false << "no";
        QTest::newRow("Close, Yes") << false << "yes";
        QTest::newRow("Escape, No") << true << "no";
        QTest::newRow("Escape, Yes") << true << "yes";
    }
    void closeAsksAboutRunningTransfers() {
        QFETCH(bool, escape);
        QFETCH(QString, answer);
        Fixture f;
        Login& login = f.make_active();
        f.result(100, fake_connection());
        f.result(400, fake_connection());
        // Nothing here hands these windows to the login, which has to find them itself. The third
        // one is visible but has nothing running, so it must neither add to the count nor be
        // cancelled.
        FakeTransfers pallix_transfers(2);
        FakeTransfers zorvin_transfers(1);
        FakeTransfers idle_transfers(0);
        QSignalSpy finished(&login, &QDialog::finished);
        MessageAnswers answers;
        answers.answer(answer);
        if (escape)
            QTest::keyClick(&login, Qt::Key_Escape);
        else
            f.get<QToolButton>("toolButton_close")->click();
        // With two system windows open, Escape alone would ask whether to quit. The question about
        // transfers takes its place, so the user sees one box and not two in a row.
        QCOMPARE(answers.shown().size(), 1);
        QCOMPARE(answers.shown()[0].title, QString("Transfers Running"));
        // The number is the sum over the windows: 2 + 1 + 0 = 3.
        QCOMPARE(answers.shown()[0].text, QString("3 transfers not finished yet. Cancel and close?"));
        QCOMPARE(answers.shown()[0].default_key, std::optional<QString>("no"));
        const bool yes = answer == "yes";
        QCOMPARE(pallix_transfers.cancelled, yes);
        QCOMPARE(zorvin_transfers.cancelled, yes);
        QVERIFY(!idle_transfers.cancelled);
        QCOMPARE(pallix_transfers.isVisible(), !yes);
        QCOMPARE(login.isVisible(), !yes);
        QCOMPARE(finished.size(), yes ? 1 : 0);
        QCOMPARE(f.closed,
                 yes ? (QList<ClientSystem>{ClientSystem::PALLIX, ClientSystem::ZORVIN}) : QList<ClientSystem>{});
        QCOMPARE(bool(login.connections().pallix), !yes);
        QCOMPARE(bool(login.connections().zorvin), !yes);
    }

    // Transfer windows whose transfers do not really run (finished, or failed with a lost
    // connection) are no reason to ask: Close closes everything at once.
    void closeWithoutRunningTransfersAsksNothing() {
        Fixture f;
        Login& login = f.make_active();
        const auto dead = fake_connection();
        f.result(100, dead);
        // The lost connection does not close its window, so Close still finds the Pallix window
        // open and closes it without asking.
        emit dead->connection_lost(QStringLiteral("no answer to keep-alives"));
        FakeTransfers failed(0);
        MessageAnswers answers;
        f.get<QToolButton>("toolButton_close")->click();
        QCOMPARE(answers.shown().size(), 0);
        QVERIFY(!failed.cancelled);
        QCOMPARE(f.closed, QList<ClientSystem>{ClientSystem::PALLIX});
        QVERIFY(!login.isVisible());
    }

    // Escape is pressed easily: with system windows open it ends the client only after a
    // Yes; without any it closes the window as before.
    void escapeAsksWhileSystemWindowsOpen_data() {
        // The codes are results that open windows: 100 Pallix, 200 Tessik, 400 Zorvin. An empty
        // question means that no box is expected, and then no answer is queued either.
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("question");
        QTest::newRow("no window") << QList<int>{} << ""
                                   << "";
        QTest::newRow("one window, No") << QList<int>{200} << "no"
                                        << "Close the Tessik window and quit the ORBEN Client?";
        QTest::newRow("two windows, No") << QList<int>{100, 400} << "no"
                                         << "Close the Pallix and Zorvin windows and quit the ORBEN Client?";
        QTest::newRow("two windows, Yes") << QList<int>{100, 400} << "yes"
                                          << "Close the Pallix and Zorvin windows and quit the ORBEN Client?";
    }
    void escapeAsksWhileSystemWindowsOpen() {
        QFETCH(QList<int>, codes);
        QFETCH(QString, answer);
        QFETCH(QString, question);
        Fixture f;
        Login& login = f.make_active();
        for (int code : codes)
            f.result(code, fake_connection());
        MessageAnswers answers;
        if (!answer.isEmpty())
            answers.answer(answer);
        QTest::keyClick(&login, Qt::Key_Escape);
        // The row without windows has an empty answer, which counts as closing: the window goes,
        // and the 0 closed windows match its 0 codes. With 100, 400 and "no" the login stays open
        // and the closed list stays empty.
        const bool closes = answer != "no";
        QCOMPARE(login.isVisible(), !closes);
        QCOMPARE(f.closed.size(), closes ? codes.size() : 0);
        if (question.isEmpty()) {
            QCOMPARE(answers.shown().size(), 0);
            return;
        }
        QCOMPARE(answers.shown().size(), 1);
        QCOMPARE(answers.shown()[0].title, QString("Quit ORBEN Client"));
        QCOMPARE(answers.shown()[0].text, question);
        QCOMPARE(answers.shown()[0].default_key, std::optional<QString>("no"));
    }

    void animationToggle() {
        Fixture f;
        Login& login = f.make();
        auto* stack = f.get<QStackedWidget>("stackedWidget_logon_info");
        login.show();
        // A fixed seed makes the particle positions the same in each run, which the check of their
        // spread and the screenshot rely on.
        login.animation()->seed(7);
        login.toggle_animation(ClientSystem::PALLIX);
        QVERIFY(login.animation()->is_running());
        QCOMPARE(stack->currentIndex(), 1);
        QCOMPARE(login.animation()->dot_color(), *LoadingAnimation::system_color(ClientSystem::PALLIX));
        // The particles spread over the whole page, not the size the page had before it showed.
        QCOMPARE(login.animation()->size(), stack->size());
        // Finds the particle farthest to the right. It has to lie beyond the middle of the page;
        // particles laid out for a narrower page would stay crowded on the left.
        int right = 0;
        for (const QPoint& p : login.animation()->positions())
            right = std::max(right, p.x());
        QVERIFY2(right > stack->width() / 2, qPrintable(QString::number(right)));
        login.set_status("Logging on...");
        save(login, "login_animation");
        login.toggle_animation();
        QVERIFY(!login.animation()->is_running());
        QCOMPARE(stack->currentIndex(), 0);
    }

    // Enter logs in to the focused login button's system, else the last one used, else the
    // first visible enabled one. The attempt's animation colour tells which system it is.
    void enterLogsIn_data() {
        // The rows follow the order of precedence. "focused button" has Tessik as the last system
        // used and still expects Zorvin, so the focus beats the history. "Pallix hidden" has
        // neither, and the choice moves on to the next button, Tessik.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("last"); // -1: none used yet
        QTest::addColumn<bool>("pallix_visible");
        QTest::addColumn<ClientSystem>("expected");
        QTest::newRow("focused button") << "btn_login_zorvin" << int(ClientSystem::TESSIK) << true
                                        << ClientSystem::ZORVIN;
        QTest::newRow("first enabled") << "line_edit_usr_pswd" << -1 << true << ClientSystem::PALLIX;
        QTest::newRow("last used") << "line_edit_usr_pswd" << int(ClientSystem::TESSIK) << true << ClientSystem::TESSIK;
        QTest::newRow("from the username")
            << "line_edit_usr_name" << int(ClientSystem::ZORVIN) << true << ClientSystem::ZORVIN;
        QTest::newRow("Pallix hidden") << "line_edit_usr_pswd" << -1 << false << ClientSystem::TESSIK;
    }
    void enterLogsIn() {
        QFETCH(QString, focus);
        QFETCH(int, last);
        QFETCH(bool, pallix_visible);
        QFETCH(ClientSystem, expected);
        Fixture f;
        f.toml.pallix_enable = pallix_visible;
        Login& login = f.make_active();
        f.fill("office", "alice", "pw");
        // A short attempt is started and cancelled, which makes its system the last one used.
        // Cancelling puts the password back into its field, so Enter finds the form complete
        // again.
        if (last >= 0) {
            login.login(ClientSystem(last));
            QVERIFY(login.connection_thread());
            login.cancel_login();
        }
        QWidget* target = f.get<QWidget>(focus.toLatin1().constData());
        target->setFocus();
        QCOMPARE(login.focusWidget(), target);
        MessageAnswers answers;
        QTest::keyClick(target, Qt::Key_Return);
        QVERIFY(login.connection_thread());
        QVERIFY(login.animation()->is_running());
        QCOMPARE(login.animation()->dot_color(), *LoadingAnimation::system_color(expected));
        login.cancel_login();
        QCOMPARE(answers.shown().size(), 0);
    }

    // Enter with a field empty gives that field's warning; with a system that cannot be
    // reached from this configuration, the status line says why.
    void enterExplainsWhyNot() {
        Fixture f;
        Login& login = f.make_active();
        f.fill("lab", "alice", "");
        MessageAnswers answers;
        answers.answer("ok");
        QTest::keyClick(f.user(), Qt::Key_Return);
        QCOMPARE(answers.shown().size(), 1);
        QCOMPARE(answers.shown()[0].text, QString("Please enter a password."));
        QCOMPARE(login.focusWidget(), f.password());
        f.password()->setText("pw");
        f.result(400, fake_connection()); // Zorvin open; "lab" has no Zorvin entry anyway
        // Starts no attempt, but makes Zorvin the last system used, so the Enter below chooses it
        // rather than the first enabled button.
        login.login(ClientSystem::ZORVIN);
        login.cancel_login();
        f.password()->setText("pw");
        QTest::keyClick(f.password(), Qt::Key_Return);
        QCOMPARE(login.connection_thread(), nullptr);
        // Two reasons apply, as Zorvin is open and "lab" has no entry for it. The open window is
        // the one reported.
        QCOMPARE(f.status(), QString("Zorvin is already open."));
    }

    // Cancel (the button or Escape) abandons the attempt: the form is back with the password
    // in its field, and whatever the abandoned attempt says later is dropped.
    void cancelAbandonsAttempt_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("Escape") << true;
    }
    void cancelAbandonsAttempt() {
        QFETCH(bool, escape);
        Fixture f;
        Login& login = f.make_active();
        f.fill("office", "alice", "secret");
        MessageAnswers answers;
        f.button(ClientSystem::PALLIX)->click();
        // A QPointer, because the thread object deletes itself when its attempt is over. It turns
        // null then, which is how the test notices the end.
        QPointer<ConnectThread> thread = login.connection_thread();
        QVERIFY(thread);
        auto* cancel = f.get<QPushButton>("pushButton_cancel_login");
        QVERIFY(cancel->isVisible());
        QCOMPARE(f.password()->text(), QString());
        if (!escape)
            save(login, "login_cancel");
        if (escape)
            QTest::keyClick(&login, Qt::Key_Escape);
        else
            cancel->click();
        QVERIFY(login.isVisible()); // Escape cancelled the attempt, it did not close the window
        // The window lets go of the attempt at once, even though the thread may still be running
        // in the background.
        QCOMPARE(login.connection_thread(), nullptr);
        QVERIFY(!login.animation()->is_running());
        QVERIFY(!cancel->isVisible());
        QCOMPARE(f.get<QStackedWidget>("stackedWidget_logon_info")->currentIndex(), 0);
        QCOMPARE(f.password()->text(), QString("secret"));
        QCOMPARE(f.status(), QString("Login canceled."));
        QCOMPARE(login.focusWidget(), f.password());
        QVERIFY(f.button(ClientSystem::PALLIX)->isEnabled());
        // A late connection from the abandoned attempt opens nothing.
        if (thread)
            emit thread->result_signal(ConnectResult{100, fake_connection()});
        // The attempt's own end (the scripted key has no answers) is dropped as well.
        QTRY_VERIFY_WITH_TIMEOUT(!thread, 30000);
        // Delivers events still waiting in the queue, so that a late result would have taken
        // effect before the checks below look for one.
        QCoreApplication::processEvents();
        QVERIFY(f.windows.isEmpty());
        QCOMPARE(answers.shown().size(), 0);
        QCOMPARE(f.status(), QString("Login canceled."));
    }

    // The window may go while an attempt runs: it does not wait for it, the attempt ends
    // on its own and deletes itself, and whatever it returns later opens nothing.
    void destroyedDuringAttempt() {
        Fixture f;
        Login& login = f.make();
        f.fill("office", "alice", "secret");
        MessageAnswers answers;
        f.button(ClientSystem::PALLIX)->click();
        QPointer<ConnectThread> thread = login.connection_thread();
        QVERIFY(thread);
        // The reference login is invalid from here on, which is why the rest of the test works
        // with the fixture and the thread pointer.
        f.login.reset();
        // Not deleted with the window (its deletion waits for the event loop, after it ends).
        QVERIFY(thread);
        // Without a parent, the thread is not deleted along with the window's children while it is
        // still running.
        QVERIFY(!thread->parent());
        emit thread->status_signal(QStringLiteral("late"));
        emit thread->result_signal(ConnectResult{100, fake_connection()});
        QTRY_VERIFY_WITH_TIMEOUT(!thread, 30000);
        QCoreApplication::processEvents();
        QVERIFY(f.windows.isEmpty());
        QCOMPARE(answers.shown().size(), 0);
    }

    // A lost connection: the login window says so, keeps the username, asks for the password
    // and logs in to that system again; the new connection replaces the dead window.
    void connectionLostOffersLogin() {
        Fixture f;
        Login& login = f.make_active();
        // The form says "bob" while the connection belongs to "alice". The name expected after the
        // loss can therefore come from the connection alone.
        f.fill("office", "bob", "");
        const auto dead = fake_connection(); // alice's
        f.result(100, dead);
        QCOMPARE(f.windows.size(), 1);
        emit dead->connection_lost(QStringLiteral("no answer to keep-alives"));
        QVERIFY2(f.status().contains("Connection to Pallix lost: no answer to keep-alives."), qPrintable(f.status()));
        QVERIFY(f.status().contains("Copy details"));
        QCOMPARE(f.user()->text(), QString("alice"));
        QCOMPARE(login.focusWidget(), f.password());
        save(login, "login_connection_lost");
        QTest::keyClicks(f.password(), "again");
        QVERIFY(f.button(ClientSystem::PALLIX)->isEnabled());
        QVERIFY(f.status().contains("Connection to Pallix lost")); // typing does not wipe the offer
        QTest::keyClick(f.password(), Qt::Key_Return);
        QVERIFY(login.connection_thread());
        QCOMPARE(login.animation()->dot_color(), *LoadingAnimation::system_color(ClientSystem::PALLIX));
        // The second connection for the same system: the old window closes, a new one is opened,
        // and the login records the one at index 1. The first entry stays in the list, which is
        // why its size is 2.
        f.result(100, fake_connection());
        QCOMPARE(f.closed, QList<ClientSystem>{ClientSystem::PALLIX});
        QCOMPARE(f.windows.size(), 2);
        QCOMPARE(login.connections().pallix.data(), static_cast<SystemWindow*>(f.windows[1].data()));
        QCOMPARE(f.status(), IDLE);
    }

    // On a screen smaller than the window it shrinks to the available area and stays inside.
    void sizeWithin_data() {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("fits") << QSize(414, 471) << QSize(300, 350) << QSize(1280, 1000) << QSize(414, 471);
        // At scale 2 the screen has 800x500 logical pixels, of which 460 in height are taken as
        // available. The width of 414 fits and stays, while the height drops from 471 to 460,
        // still above the minimum of 350.
        QTest::newRow("scale 2 on 1600x1000")
            << QSize(414, 471) << QSize(300, 350) << QSize(800, 460) << QSize(414, 460);
        // The available area would cut 900 down to 400, but the minimum of 500 is applied last, so
        // the window may be larger than the screen area.
        QTest::newRow("minimum wins") << QSize(900, 900) << QSize(500, 500) << QSize(400, 400) << QSize(500, 500);
    }
    void sizeWithin() {
        QFETCH(QSize, wanted);
        QFETCH(QSize, minimum);
        QFETCH(QSize, available);
        QFETCH(QSize, expected);
        QCOMPARE(size_within(wanted, minimum, available), expected);
    }
    void loginFitsScreen() {
        Fixture f;
        Login& login = f.make();
        login.show();
        // The frame around the window is known once the window is on screen, and frameGeometry()
        // includes it, so the test waits before it compares.
        QVERIFY(QTest::qWaitForWindowExposed(&login));
        QVERIFY(login.screen()->availableGeometry().contains(login.frameGeometry()));
    }

    // A real attempt against this machine, where nothing answers: the connect sequence ends
    // with its failure text, and the window returns to the form.
    void attemptWithoutServer() {
        Fixture f;
        // Gives the scripted key something to answer with. Without answers the attempt would end
        // at the key and not come as far as connecting.
        f.key->set_answers(QByteArray(16, 'o'), QByteArray(20, 'h'));
        Login& login = f.make();
        f.combo()->setCurrentText("Custom");
        f.get<QLineEdit>("customaddr")->setText("127.0.0.1");
        f.get<QLineEdit>("customport")->setText("9");
        f.get<QLineEdit>("customext")->setText("127.0.0.1");
        f.fill("Custom", "alice", "secret");
        MessageAnswers answers;
        // More answers than may be needed, because the number of boxes on the way is not fixed
        // here. The checks below ask just for at least one box and for the last one to be an
        // error.
        for (int i = 0; i < 4; ++i)
            answers.answer("ok");
        QSignalSpy statuses(&login, &Login::status_signal);
        f.button(ClientSystem::PALLIX)->click();
        QVERIFY(login.connection_thread());
        QVERIFY(login.animation()->is_running());
        QTRY_VERIFY_WITH_TIMEOUT(!login.animation()->is_running(), 60000);
        QVERIFY(!statuses.isEmpty());
        QVERIFY(!answers.shown().isEmpty());
        QCOMPARE(answers.shown().last().title, QString("Error"));
        QCOMPARE(login.connection_thread(), nullptr);
        QCOMPARE(f.status(), IDLE);
        QCOMPARE(login.focusWidget(), f.password());
    }

    // Website opens the operator's site with the browser launcher (Linux's; Windows opens it
    // through the shell); About opens its box.
    void toolButtons() {
        Fixture f;
        f.make();
#ifndef Q_OS_WIN
        QTemporaryDir bin;
        const QString seen = bin.filePath("seen");
        write_file(bin.filePath("xdg-open"), "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.toUtf8() + "'\n");
        QFile::setPermissions(bin.filePath("xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // The test's directory comes first, so its xdg-open is found before one installed on the
        // system. The system directories stay in the path for the programs a launch may need, and
        // the old value is put back after the click.
        qputenv("PATH", bin.path().toUtf8() + ":/usr/bin:/bin");
        f.get<QToolButton>("toolButton_orben_web")->click();
        qputenv("PATH", path);
        QFile file(seen);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), installation::text("web.operator_site"));
#endif

        QString about;
        // Prepared before the click, as the dialog runs modally and the click returns after it has
        // closed. The class name is compared, so the test needs no header of the dialog.
        test::on_next_modal([&](QWidget* w) {
            about = w->metaObject()->className();
            w->close();
        });
        f.get<QToolButton>("toolButton_about")->click();
        QCOMPARE(about, QString("orben::AboutDialog"));
    }

    // This build's system windows own the connection, and report their end exactly once.
    void builtSystemWindows_data() {
        QTest::addColumn<ClientSystem>("system");
        QTest::newRow("Pallix") << ClientSystem::PALLIX;
        QTest::newRow("Tessik") << ClientSystem::TESSIK;
        QTest::newRow("Zorvin") << ClientSystem::ZORVIN;
    }
    void builtSystemWindows() {
        QFETCH(ClientSystem, system);
        const SystemWindowFactories factories = default_system_window_factories();
        const auto connection = fake_connection();
        QWidget parent;
        // Tessik is the one factory that takes a parent. The check of isWindow() below matters
        // most for it: the widget has a parent and must still be a window of its own.
        QPointer<SystemWindow> window = system == ClientSystem::TESSIK ? factories.tessik(&parent, connection, nullptr)
                                        : system == ClientSystem::PALLIX ? factories.pallix(connection, nullptr)
                                                                         : factories.zorvin(connection, nullptr);
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(window->isWindow());
        QSignalSpy closed(window.data(), &SystemWindow::close_signal);
        window->close();
        QCOMPARE(closed.size(), 1);
        // Closing a window that is already closed, and then deleting it, must not send the signal
        // again, or the login would handle the end of one window twice.
        window->close();
        delete window.data();
        QCOMPARE(closed.size(), 1);
    }

    // The address has to be complete and exact. A part may go up to 255, so 256 fails; a leading
    // zero as in "01" and a blank in front are refused rather than corrected. Host names are not
    // accepted, since nothing is looked up.
    void validateIp_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("IPv4") << "10.1.20.10" << true;
        QTest::newRow("IPv4 edges") << "0.0.0.255" << true;
        QTest::newRow("IPv4 part too big") << "10.1.20.256" << false;
        QTest::newRow("IPv4 three parts") << "10.1.20" << false;
        QTest::newRow("IPv4 leading zero") << "10.01.20.10" << false;
        QTest::newRow("IPv4 blank") << " 10.1.20.10" << false;
        QTest::newRow("IPv6") << "fd00::10" << true;
        QTest::newRow("IPv6 loopback") << "::1" << true;
        QTest::newRow("IPv6 mapped") << "::ffff:10.1.20.10" << true;
        QTest::newRow("IPv6 bad") << "fd00:::10" << false;
        QTest::newRow("name") << "pallix.example" << false;
        QTest::newRow("empty") << "" << false;
    }
    void validateIp() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(validate_ip(text), valid);
    }

private:
    // Processes the pending events first, so that layout and painting are done before the picture
    // is taken. The window stays shown afterwards, so checks that follow a screenshot run on a
    // visible window.
    static void save(Login& login, const QString& name) {
        login.show();
        QCoreApplication::processEvents();
        test::save_screenshot(login, name);
    }
};

// Creates a QApplication, which widgets need, and runs the private slots as tests. The moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestLogin)
#include "test_login.moc"
