// Every window and dialog as a screen reader meets it, through Qt's accessibility
// interfaces: each control that takes focus has a name, the fields are named by their own
// labels, the icon buttons by what they do, every window says what it is, and Tab in the
// login window follows the order in which the form reads.
#include "client/cloud/manager.h"
#include "client/connection/desktop/txt_manager.h"
#include "client/connection/desktop/vnc_manager.h"
#include "client/connection/hpcclient.h"
#include "client/file_transfer/window/properties_dialog.h"
#include "client/key/monitor.h"
#include "client/key/scripted.h"
#include "client/logging.h"
#include "client/widgets/cloud/spice.h"
#include "client/widgets/cloud/tessik.h"
#include "client/widgets/cluster/pallix.h"
#include "client/widgets/cluster/zorvin.h"
#include "client/widgets/common/password.h"
#include "client/widgets/common/settings.h"
#include "client/widgets/dialogs/about.h"
#include "client/widgets/dialogs/change_pwd.h"
#include "client/widgets/dialogs/forward_port.h"
#include "client/widgets/dialogs/share_vnc.h"
#include "client/widgets/dialogs/terms.h"
#include "client/widgets/login/login.h"
#include "tests/support/accessibility.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

using namespace orben;
using test::spoken_name;

namespace {

// A cluster that lists nothing: the window needs no network to be walked.
class QuietVnc : public VncManager {
public:
    explicit QuietVnc(std::shared_ptr<HpcConnection> c) : VncManager(std::move(c), {}, Listing::LATER) {}
    void refresh() override {}
    QList<SessionPtr> sessions() const override { return {}; }
    UserMap users() const override { return {}; }
};

// A cloud that is never asked: the window is walked before any list is read.
class QuietCloud : public CloudLink {
public:
    LoginInfo login_info() const override { return {"carol", "not-a-real-password"}; }
    CommandResult run(const QString&, const OrderedEnv&) override { return {}; }
    void forward(int, const QString&, int) override {}
    int free_port() override { return 0; }
    CommandResult read_console_list(int) override { return {}; }
};

std::shared_ptr<HpcConnection> offline_connection() {
    ConnectionInfo info{LoginInfo{"alice", "not-a-real-password"}, "1001", "login1", "10.1.20.5", 10080, 10022};
    return std::make_shared<HpcConnection>(nullptr, info, nullptr);
}

void write_file(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The login window with what it needs around it: a key that is present, the site files
// of the test's client directory, a settings store of its own.
struct LoginFixture {
    LoginFixture() {
        key = std::make_shared<ScriptedKeyBackend>(QList<qint64>{4711});
        monitor = std::make_unique<YubikeyMonitor>(YubikeyInterface(key), std::chrono::milliseconds(10),
                                                   std::chrono::milliseconds(10));
        manager = std::make_unique<ConfigurationManager>(Options{}, 0, QStringLiteral("127.0.0.1"), toml);
        settings = std::make_unique<Settings>(manager.get(), &toml);
        settings->clear_settings();
        monitor->start();
        if (!QTest::qWaitFor([this] { return monitor->yk_inserted(); }))
            qFatal("the scripted key was not seen");
        LoginEnvironment env;
        env.capslock = [] { return false; };
        login = std::make_unique<Login>(LoginInfo{}, settings.get(), manager.get(), monitor.get(), env);
    }
    TomlCfg toml;
    std::shared_ptr<ScriptedKeyBackend> key;
    std::unique_ptr<YubikeyMonitor> monitor;
    std::unique_ptr<ConfigurationManager> manager;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Login> login;
};

// A window made for one case, with whatever has to outlive it.
struct Built {
    std::shared_ptr<void> keep; // owns the window (and its surroundings)
    QWidget* window = nullptr;
};
using Builder = std::function<Built()>;

template <class W, class... Args>
Built own(Args&&... args) {
    auto w = std::make_shared<W>(std::forward<Args>(args)...);
    return {w, w.get()};
}

Built login_window() {
    auto f = std::make_shared<LoginFixture>();
    return {f, f->login.get()};
}

template <class Cluster>
Built cluster_window() {
    auto conn = offline_connection();
    auto txt = std::make_shared<TxtManager>(conn->login_info(), conn->sshLocalPort(), QString());
    return own<Cluster>(conn, txt, std::make_shared<QuietVnc>(conn), nullptr);
}

Built tessik_window() {
    struct Parts {
        QWidget parent; // owns the manager's boxes
        std::unique_ptr<Tessik> window;
    };
    auto parts = std::make_shared<Parts>();
    auto conn = offline_connection();
    auto spice = std::make_shared<SpiceManager>(&parts->parent, conn, nullptr, std::make_shared<QuietCloud>(),
                                                LocalPorts{40001, 40002});
    auto txt = std::make_shared<TxtManager>(conn->login_info(), 2222, QString());
    parts->window = std::make_unique<Tessik>(conn, spice, txt);
    return {parts, parts->window.get()};
}

QMap<QString, Builder> builders() {
    return {
        {"login", login_window},
        {"about", [] { return own<AboutDialog>(); }},
        {"notice", [] { return own<FedTermsDialog>(); }},
        {"change password",
         [] { return own<ChangePasswordDialog>(nullptr, QStringLiteral("old"), QStringLiteral("Expired")); }},
        {"share",
         [] {
             return own<ShareDialog>(nullptr, QList<UserShareInfo>{{"bob", "Bob B", ShareType::NONE}});
         }},
        {"forward port", [] { return own<ForwardPortDialog>(nullptr, offline_connection(), nullptr); }},
        {"pallix", cluster_window<Pallix>},
        {"zorvin", cluster_window<Zorvin>},
        {"tessik", tessik_window},
        {"properties",
         [] {
             FileProperties p;
             p.name = QStringLiteral("notes.txt");
             p.path = QStringLiteral("/home/alice/notes.txt");
             p.kind = QStringLiteral("File");
             p.size = 1200;
             p.mode = 0640;
             return own<PropertiesDialog>(p, QStringLiteral("Pallix"));
         }},
    };
}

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
        QDir root(m_client.path());
        root.mkpath(QStringLiteral("configs"));
        write_file(root.filePath("configs/pallix.yaml"), "office:\n  serverAddressTxt: 127.0.0.1\n");
        write_file(root.filePath("configs/tessik.yaml"), "office:\n  serverAddressTxt: 127.0.0.1\n");
        write_file(root.filePath("configs/zorvin.yaml"), "office:\n  serverAddressTxt: 127.0.0.1\n");
        QVERIFY(QFile::link(QStringLiteral(ORBEN_SOURCE_DIR "/client/images"), root.filePath("images")));
        QVERIFY(QFile::copy(QStringLiteral(ORBEN_SOURCE_DIR "/client/configs/installation.toml"),
                            root.filePath("configs/installation.toml")));
        qputenv("ORBEN_CLIENT_DIRECTORY", m_client.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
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
