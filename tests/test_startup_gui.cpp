// Start-up steps 11 to 16 in this process: start_client builds the key monitor and the login
// window from the command line and the settings store, start() runs the event loop until
// the login window is closed. Only local endpoints are used.
#include "tests/support/script_stub.h"
#include "client/app/orben_client.h"
#include "client/installation.h"
#include "client/version.h"
#include "client/widgets/login/login.h"
#include "client/widgets/common/settings.h"
#include "tests/support/local_endpoints.h"
#include "tests/support/message_answers.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace orben;

namespace {

enum class Way { CloseButton, Escape, WindowManager };

} // namespace

Q_DECLARE_METATYPE(Way)

class TestStartupGui : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;
    test::NtpResponder m_ntp;
    test::HttpEndpoints m_http;

    std::unique_ptr<OrbenClient> start(const QStringList& args) {
        return start_client(QStringList{"orben-client"} + args, *qApp);
    }

private slots:
    void initTestCase() {
        QDir root(m_root.path());
        root.mkpath("bin");
        QVERIFY(test::write_script(root.filePath("bin/vncviewer_MIRVA")));
        qputenv("PATH", root.filePath("bin").toUtf8() + ":/usr/bin:/bin");
        m_http.set_body("/ip.php", "203.0.113.7");
        test::TestInstallation v;
        v.ntp_port = m_ntp.port();
        v.echo_page_url = m_http.url("/ip.php");
        v.echo_https_url = m_http.url("/none");
        v.echo_plain_url = m_http.url("/none");
        v.version_url = m_http.url("/none");
        test::write_test_installation(root.filePath("installation.toml"), v);
        qputenv("ORBEN_INSTALLATION_FILE", root.filePath("installation.toml").toUtf8());
        qputenv("ORBEN_EMULATED_KEY", root.filePath("no-key").toUtf8()); // no key inserted
        installation::reload();
        // A settings store of this test alone (tests run in parallel).
        qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
    }

    // The username field: -u first, else the stored name, else empty.
    void initialUsername_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("-u over stored") << QStringList{"-u", "bob"} << "alice"
                                        << "bob";
        QTest::newRow("stored") << QStringList{} << "alice"
                                << "alice";
        QTest::newRow("none") << QStringList{} << ""
                              << "";
    }
    void initialUsername() {
        QFETCH(QStringList, args);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        {
            TomlCfg toml;
            ConfigurationManager manager(Options{}, 0, QString(), toml);
            Settings store(&manager, &toml);
            store.clear_settings();
            if (!stored.isEmpty())
                store.set_username(stored);
        }
        const auto client = start(args);
        auto* login = qobject_cast<Login*>(client->login());
        QVERIFY(login);
        QCOMPARE(login->findChild<QLineEdit*>("line_edit_usr_name")->text(), shown);
        QVERIFY(!client->exit_status());
    }

    // However the login window is closed, the event loop ends with status 0.
    void closingEndsEventLoop_data() {
        QTest::addColumn<Way>("way");
        QTest::newRow("Close button") << Way::CloseButton;
        QTest::newRow("Escape") << Way::Escape;
        QTest::newRow("window manager") << Way::WindowManager;
    }
    void closingEndsEventLoop() {
        QFETCH(Way, way);
        const auto client = start({});
        QWidget* login = client->login();
        test::MessageAnswers answers;
        answers.answer("ok"); // the refusal, should another client run on this machine
        bool closed_from_loop = false;
        QTimer::singleShot(50, login, [&] {
            closed_from_loop = true;
            if (way == Way::CloseButton)
                login->findChild<QToolButton*>("toolButton_close")->click();
            else if (way == Way::Escape)
                QTest::keyClick(login, Qt::Key_Escape);
            else
                login->close();
        });
        QTimer failsafe;
        failsafe.setSingleShot(true);
        connect(&failsafe, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        failsafe.start(20000);
        const int code = client->start(*qApp);
        if (!answers.shown().isEmpty())
            QSKIP("another ORBEN client runs on this machine");
        QCOMPARE(code, 0);
        QVERIFY(closed_from_loop);
        QVERIFY(!login->isVisible());
    }
};

QTEST_MAIN(TestStartupGui)
#include "test_startup_gui.moc"
