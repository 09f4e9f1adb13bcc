// The login window against the simulated site: the emulated key behind the real key
// monitor, the real connect sequence, this build's system windows.
#include "client/connection/hpcclient.h"
#include "client/connection/ssh/session.h"
#include "client/key/yubikey.h"
#include "client/key/monitor.h"
#include "client/widgets/common/loading.h"
#include "client/app/system_window_factories.h"
#include "client/widgets/login/login.h"
#include "client/widgets/common/settings.h"
#include "tests/support/message_answers.h"
#include "tests/site_test_connect_support.h"
#include "tests/support/site.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>

using namespace orben;
using test::MessageAnswers;
namespace site = orben::test::site;

namespace {

// The emulated key, which the test can pull out and put back.
class PullableKey : public YubikeyBackend {
public:
    // Shares ownership of the wrapped backend and passes the calls on to it; the flag below
    // changes only the answer to the serial query.
    explicit PullableKey(std::shared_ptr<YubikeyBackend> key) : m_key(std::move(key)) {}
    // Atomic, so the test can set it while a poll on another thread reads it.
    std::atomic<bool> pulled{false};
    // A serial of 0 stands for no key. The wrapped key itself is untouched, so clearing the flag
    // brings the same serial back.
    qint64 find_serial() override { return pulled ? 0 : m_key->find_serial(); }
    QByteArray chalRespYubico(const QByteArray& c) override { return m_key->chalRespYubico(c); }
    QByteArray chalRespHMAC(const QByteArray& c) override { return m_key->chalRespHMAC(c); }
    QString name() const override { return QStringLiteral("pullable ") + m_key->name(); }

private:
    std::shared_ptr<YubikeyBackend> m_key;
};

// A missing or unreadable file gives an empty array, just as an empty file does.
// declinedHostKeyConnectsNothing relies on this when no known_hosts was written.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// QTest::addColumn and QFETCH carry the enum through QVariant, which needs it declared as a
// metatype, at global scope and before the first use below.
Q_DECLARE_METATYPE(ClientSystem)

class SiteTestLogin : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    // Outlives the manager and the settings built on it: members are destroyed in reverse order of
    // declaration, so it has to stay above them.
    TomlCfg m_toml;
    std::unique_ptr<ConfigurationManager> m_manager;
    std::unique_ptr<Settings> m_settings;
    // The same object sits inside the monitor's YubikeyInterface, so setting pulled here is seen
    // at the monitor's next query.
    std::shared_ptr<PullableKey> m_key;
    std::unique_ptr<YubikeyMonitor> m_monitor;
    std::unique_ptr<Login> m_login;
    std::shared_ptr<HpcConnection> m_given; // the connection the last system window got

    // Looks a widget up by object name and type anywhere below the login window. A wrong name or
    // type yields null, and the callers use the result without checking it.
    template <class T>
    T* get(const char* name) const {
        return m_login->findChild<T*>(QString::fromLatin1(name));
    }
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
    // Lies under the temporary home that init puts into HOME, so each test or data row begins
    // without this file.
    QString known_hosts() const { return m_home->filePath(".ssh/known_hosts"); }

    // Types the account in and presses the system's button.
    void log_in(ClientSystem system, const QString& user, const QString& password) {
        get<QLineEdit>("line_edit_usr_name")->setText(user);
        get<QLineEdit>("line_edit_usr_pswd")->setText(password);
        QVERIFY(button(system)->isEnabled());
        button(system)->click();
        // The animation must already run when click returns: wait_for_attempt takes a stopped
        // animation for a finished attempt and would otherwise return at once.
        QVERIFY(m_login->animation()->is_running());
    }
    // Waits until the attempt has ended one way or the other.
    void wait_for_attempt() { QTRY_VERIFY_WITH_TIMEOUT(!m_login->animation()->is_running(), 90000); }

private slots:
    // Runs before every test and every data row. The order follows the dependencies: home,
    // configuration, settings, key, monitor, and the login window last, since it is handed all of
    // these.
    void init() {
        ORBEN_REQUIRE_SITE();
        // A home of its own: the site's hosts are unknown, so every first login asks.
        m_home = std::make_unique<QTemporaryDir>();
        // Set before the configuration and the login window are built, so that whatever looks HOME
        // up from here on finds the temporary directory.
        qputenv("HOME", m_home->path().toUtf8());
        Options options;
        options.config = QStringLiteral("vpn");
        m_manager = std::make_unique<ConfigurationManager>(options, 0, QString::fromLatin1(site::WORKSTATION), m_toml);
        m_settings = std::make_unique<Settings>(m_manager.get(), &m_toml);
        // Starts from empty settings, so nothing saved by an earlier test carries over. The terms
        // are accepted after the clearing, as a value set before it would not last.
        m_settings->clear_settings();
        m_settings->set_terms_conds(true);
        m_key = std::make_shared<PullableKey>(make_default_key_backend());
        m_monitor = std::make_unique<YubikeyMonitor>(YubikeyInterface(m_key), std::chrono::milliseconds(20),
                                                     std::chrono::milliseconds(20));
        m_monitor->start();
        // The window is built only once the monitor has reported the key; without a key its name
        // field is disabled and the tests could not log in.
        QTRY_VERIFY(m_monitor->yk_inserted());
        LoginEnvironment env = standard_login_environment();
        // This build's windows, with the connection each was given recorded on the way.
        const SystemWindowFactories built = env.factories;
        // The lambda calls the copy in built; going through env.factories.pallix would call the
        // lambda itself. m_given must be assigned before std::move, which leaves c empty.
        env.factories.pallix = [this, built](std::shared_ptr<HpcConnection> c, Settings* s) {
            m_given = c;
            return built.pallix(std::move(c), s);
        };
        env.factories.zorvin = [this, built](std::shared_ptr<HpcConnection> c, Settings* s) {
            m_given = c;
            return built.zorvin(std::move(c), s);
        };
        // This factory takes a parent widget as well, which has to be handed on for the window to
        // be built as usual.
        env.factories.tessik = [this, built](QWidget* parent, std::shared_ptr<HpcConnection> c, Settings* s) {
            m_given = c;
            return built.tessik(parent, std::move(c), s);
        };
        // Fixed answers for caps lock and the update check keep the status text and the message
        // boxes independent of the machine running the test.
        env.capslock = [] { return false; };
        env.update_check = [] { return std::nullopt; };
        // The window gets plain pointers to the settings, the manager and the monitor and owns
        // none of them, so they have to outlive it.
        m_login = std::make_unique<Login>(LoginInfo{}, m_settings.get(), m_manager.get(), m_monitor.get(), env);
        m_login->show();
        QCOMPARE(get<QComboBox>("config_combobox")->currentText(), QString("vpn"));
    }
    // The login window goes before the monitor it points to. The recorded connection is released
    // first, so that this fixture does not keep it alive past its window.
    void cleanup() {
        m_given.reset();
        m_login.reset();
        m_monitor.reset();
    }

    // A login to each system asks about the unknown host key, records it, opens the
    // system's window and disables its button; pulling the key closes the window and its
    // connection.
    void loginToEachSystem_data() {
        // The column types must match the QFETCH types exactly. Each row gets its own init and
        // cleanup, hence an unknown host and a fresh key for all three systems.
        QTest::addColumn<ClientSystem>("system");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("hostname");
        QTest::newRow("Pallix") << ClientSystem::PALLIX << site::PALLIX.address << site::PALLIX.hostname;
        QTest::newRow("Tessik") << ClientSystem::TESSIK << site::TESSIK.address << site::TESSIK.hostname;
        QTest::newRow("Zorvin") << ClientSystem::ZORVIN << site::ZORVIN.address << site::ZORVIN.hostname;
    }
    void loginToEachSystem() {
        QFETCH(ClientSystem, system);
        QFETCH(QString, address);
        QFETCH(QString, hostname);
        connecttest::LogCapture log; // at DEBUG
        MessageAnswers answers;
        // Answers are queued before the click, because the box appears while the login is running.
        // Exactly one box is expected, which the count below confirms.
        answers.answer("yes");
        log_in(system, site::ALICE.name, site::ALICE.password);
        QTRY_VERIFY_WITH_TIMEOUT(m_login->connections().of(system), 90000);
        QCOMPARE(answers.shown().size(), 1);
        QCOMPARE(answers.shown()[0].title, QString("Unknown host key"));
        QVERIFY2(answers.shown()[0].text.contains(address), qPrintable(answers.shown()[0].text));
        QVERIFY2(answers.shown()[0].text.contains("SHA256:"), qPrintable(answers.shown()[0].text));
        // One line appended for the accepted key (hashed, as OpenSSH writes it).
        const QByteArray recorded = read_file(known_hosts());
        QVERIFY2(recorded.count('\n') == 1 && recorded.contains(" ssh-ed25519 "), recorded.constData());

        SystemWindow* window = m_login->connections().of(system);
        QVERIFY(window->isVisible());
        QVERIFY(window->isWindow());
        QVERIFY(m_given);
        QCOMPARE(m_given->loginName(), hostname);
        QCOMPARE(m_given->login_info().username, QString(site::ALICE.name));
        QVERIFY(m_given->transport()->is_connected());
        QVERIFY(!m_login->animation()->is_running());
        // Fills the password field again, so that an empty field cannot be the reason for the
        // disabled button; the open window is.
        get<QLineEdit>("line_edit_usr_pswd")->setText("typed again");
        QVERIFY(!button(system)->isEnabled());

        // Becomes null when the window object is deleted. The login window dropping its entry is
        // checked separately, since that alone would not prove the deletion.
        QPointer<SystemWindow> guard(window);
        m_key->pulled = true;
        QTRY_VERIFY(!m_login->connections().of(system));
        QTRY_VERIFY(!guard);
        // m_given still holds the connection object after the window is gone, which is why its
        // transport can be asked here.
        QVERIFY(!m_given->transport()->is_connected()); // the window closed its connection
        QCOMPARE(get<QLabel>("label_status")->text(),
                 QStringLiteral("The key was removed, so the %1 window closed. ").arg(system_title(system)) +
                     QString::fromLatin1(Login::STATUS_NO_KEY));
        QVERIFY(!get<QLineEdit>("line_edit_usr_name")->isEnabled());

        // The whole login at DEBUG level: the password is in no log line.
        QVERIFY(log.count(QString("SSH to ") + address) > 0);
        // A count of zero means something only because the check above found the connect line in
        // the same capture.
        QCOMPARE(log.count(QString(site::ALICE.password)), 0);
    }

    // Two boxes are expected in this order: the host key question, answered yes, then the error,
    // closed with ok. The username stays and the focus goes to the password, ready for another
    // try.
    void badPasswordReturnsToForm() {
        MessageAnswers answers;
        answers.answer("yes");
        answers.answer("ok");
        log_in(ClientSystem::PALLIX, site::ALICE.name, "not her password");
        wait_for_attempt();
        QCOMPARE(answers.shown().size(), 2);
        QCOMPARE(answers.shown()[1].title, QString("Error"));
        QVERIFY(!m_login->connections().pallix);
        QCOMPARE(m_login->focusWidget(), get<QWidget>("line_edit_usr_pswd"));
        QCOMPARE(get<QLineEdit>("line_edit_usr_name")->text(), QString(site::ALICE.name));
        QCOMPARE(get<QLabel>("label_status")->text(), QString::fromLatin1(Login::STATUS_IDLE));
        // The attempt's thread is no longer held once the attempt has ended.
        QCOMPARE(m_login->connection_thread(), nullptr);
    }

    void declinedHostKeyConnectsNothing() {
        MessageAnswers answers;
        answers.answer("no");
        // Meant for a box that may follow the refusal. Only the first box is certain, so the count
        // below is checked as at least one.
        answers.answer("ok");
        log_in(ClientSystem::ZORVIN, site::ALICE.name, site::ALICE.password);
        wait_for_attempt();
        QVERIFY(!m_login->connections().zorvin);
        QVERIFY(answers.shown().size() >= 1);
        QCOMPARE(answers.shown()[0].title, QString("Unknown host key"));
        // Empty whether the file was never created or nothing was written to it; either way the
        // refused key was not recorded.
        QCOMPARE(read_file(known_hosts()), QByteArray());
        QCOMPARE(get<QStackedWidget>("stackedWidget_logon_info")->currentIndex(), 0);
    }

    void expiredPasswordCancelled() {
        MessageAnswers answers;
        answers.answer("yes");
        bool asked = false;
        // The change dialog comes after the connect sequence; cancel it when it shows.
        QTimer poll;
        // The timer looks for the dialog every 50 ms from within the event loop, so it also works
        // while a modal dialog runs a loop of its own. The lambda holds locals by reference; the
        // timer is local too and ends with them.
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "ChangePasswordDialog" && w->isVisible()) {
                    asked = true;
                    w->findChild<QPushButton*>("pushButton_cancel")->click();
                }
        });
        poll.start(50);
        log_in(ClientSystem::PALLIX, site::ERIN.name, site::ERIN.password);
        wait_for_attempt();
        // The animation stops before the dialog is shown, so the end of the attempt does not yet
        // mean that the dialog was seen.
        QTRY_VERIFY_WITH_TIMEOUT(asked, 30000);
        QTRY_COMPARE(get<QLabel>("label_status")->text(), QString::fromLatin1(Login::STATUS_IDLE));
        QVERIFY(!m_login->connections().pallix);
        // Cancelling puts the focus on the username, unlike a bad password, which puts it on the
        // password field.
        QCOMPARE(m_login->focusWidget(), get<QWidget>("line_edit_usr_name"));
    }

    // A successful change is confirmed, then the login goes on with the new password and the
    // system's window opens; the new password is in no log line.
    void expiredPasswordChangedLoginGoesOn() {
        connecttest::LogCapture log;
        const QString fresh = QStringLiteral("Brand-New-Frank-26!");
        MessageAnswers answers;
        answers.answer("yes"); // the host key
        answers.answer("ok");  // the confirmation
        QTimer poll;
        bool asked = false;
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "ChangePasswordDialog" && w->isVisible() && !asked) {
                    // Set before the click, so a later tick that still finds the dialog visible
                    // does not fill it in and submit the change a second time.
                    asked = true;
                    w->findChild<QLineEdit*>("lineEdit_newpass")->setText(fresh);
                    w->findChild<QLineEdit*>("lineEdit_confirm_pass")->setText(fresh);
                    w->findChild<QPushButton*>("pushButton_change_pass")->click();
                }
        });
        poll.start(50);
        log_in(ClientSystem::PALLIX, site::FRANK.name, site::FRANK.password);
        // Waits for the window and not for the animation, which also stops between the first
        // attempt and the login with the new password.
        QTRY_VERIFY_WITH_TIMEOUT(m_login->connections().pallix, 120000);
        QVERIFY(asked);
        // Two boxes for two logins: the host key was recorded the first time, so the second login
        // does not ask about it.
        QCOMPARE(answers.shown().size(), 2);
        QCOMPARE(answers.shown()[1].title, QString("Info"));
        QVERIFY2(answers.shown()[1].text.contains("Your password has been changed."),
                 qPrintable(answers.shown()[1].text));
        QVERIFY(m_given);
        QCOMPARE(m_given->login_info().username, QString(site::FRANK.name));
        QVERIFY(m_given->transport()->is_connected());
        QCOMPARE(log.count(fresh), 0);
        QCOMPARE(log.count(QString(site::FRANK.password)), 0);
    }

    // A lost connection: the system's window closes, the login window offers to log in again
    // with the username kept, and Enter with the password does it.
    void lostConnectionLogsInAgain() {
        MessageAnswers answers;
        answers.answer("yes");
        log_in(ClientSystem::ZORVIN, site::ALICE.name, site::ALICE.password);
        QTRY_VERIFY_WITH_TIMEOUT(m_login->connections().zorvin, 90000);
        // Keeps the first connection alive after m_given is replaced, so the later comparison
        // cannot be misled by a new object at the same address.
        std::shared_ptr<HpcConnection> first = m_given;
        // Overwrites the name, so that finding the old one afterwards shows the window restored it
        // and did not merely leave it alone.
        get<QLineEdit>("line_edit_usr_name")->setText("someone else");
        // Stands in for a real loss by emitting the signal directly. The checks that follow do not
        // wait, so the handling has to be complete when emit returns.
        emit first->connection_lost(QStringLiteral("the server closed the connection"));
        QVERIFY(get<QLabel>("label_status")
                    ->text()
                    .contains("Connection to Zorvin lost: the server closed the connection."));
        QCOMPARE(get<QLineEdit>("line_edit_usr_name")->text(), QString(site::ALICE.name));
        auto* password = get<QLineEdit>("line_edit_usr_pswd");
        QCOMPARE(m_login->focusWidget(), password);
        QTest::keyClicks(password, site::ALICE.password);
        QTest::keyClick(password, Qt::Key_Return);
        QVERIFY(m_login->animation()->is_running());
        // m_given changes only when a window factory runs again, so a different pointer means the
        // second login got as far as opening its window.
        QTRY_VERIFY_WITH_TIMEOUT(m_given != first, 90000);
        QVERIFY(m_login->connections().zorvin);
        QVERIFY(m_given->transport()->is_connected());
    }
};

// Creates the QApplication the widgets need and runs the private slots. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(SiteTestLogin)
#include "site_test_login.moc"
