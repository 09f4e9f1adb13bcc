// SpiceManager's window-side work: the viewer command and its missing-viewer error, the
// install hints of every platform, and the dashboard auto-login with its fall-back.
#include "tests/support/log_capture.h"
#include "client/cloud/viewer.h"
#include "client/cloud/dashboard_login.h"
#include "client/logging.h"
#include "client/widgets/common/exceptions.h"
#include "client/widgets/dialogs/forward_port.h"
#include "client/widgets/cloud/spice.h"
#include "tests/support/message_answers.h"

#include <QTcpServer>
#include <QTest>
#include <QWidget>

#include <httplib.h>

#include <thread>
#include <optional>

using namespace orben;
using namespace std::chrono_literals;

// Needed for the Platform column of installHint_data; without it QVariant could not carry the
// enum.
Q_DECLARE_METATYPE(orben::Platform)

namespace {

std::optional<testlog::LogCapture> g_log; // while a test case runs

// Listening on port 0 lets the system choose an unused port. The probe closes when the function
// returns, which gives the number back for the caller to use, or to leave without a listener.
int free_port() {
    QTcpServer probe;
    // This is a plain helper that returns a value, so QVERIFY, which returns without one, cannot
    // be used here.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return probe.serverPort();
}

// Commands and forwards are not needed here; ports are real free ones.
class LocalLink : public CloudLink {
public:
    // The same password is checked by MiniDashboard's login and searched for in the log by
    // cleanup(). Changing it in one place would make the login fail or the leak check pass without
    // testing anything.
    LoginInfo login_info() const override { return {"alice", "pw-of-alice"}; }
    CommandResult run(const QString&, const OrderedEnv&) override { return {}; }
    void forward(int, const QString&, int) override {}
    // The leading colons are needed: inside the class the bare name means this member, which would
    // call itself without end.
    int free_port() override { return ::free_port(); }
    CommandResult read_console_list(int) override { return {}; }
};

// A dashboard that hands out both cookies to alice.
class MiniDashboard {
public:
    // Plays the login in two steps. The GET sets csrftoken to t1; the POST sets the session cookie
    // only if that token comes back in the x-csrftoken header together with alice's password. Any
    // other POST gets an answer without a session cookie, so a login that skips the first step
    // gains nothing.
    MiniDashboard() {
        m_server.Get("/dashboard/auth/login/", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "csrftoken=t1; Path=/");
        });
        m_server.Post("/dashboard/auth/login/", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("x-csrftoken") == "t1" && req.get_param_value("password") == "pw-of-alice")
                res.set_header("Set-Cookie", "sessionid=sid-789; Path=/");
        });
        m_server.Get("/",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("home", "text/html"); });
        // Binding happens here and not in the thread, so the port is already known when the
        // constructor returns and can be passed on to the manager.
        port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~MiniDashboard() {
        // stop() has no effect on a server that is not running yet. Without this wait a very short
        // test could call it too early, and join() would then wait forever.
        while (!m_server.is_running())
            std::this_thread::sleep_for(1ms);
        m_server.stop();
        m_thread.join();
    }
    int port = 0;

private:
    httplib::Server m_server;
    std::thread m_thread;
};

// Builds a manager whose opener notes addresses in the caller's list instead of starting a
// browser. The list is held by pointer, so it must live as long as the manager. Tests that never
// touch the dashboard pass 1 as the web port.
std::unique_ptr<SpiceManager> manager(QWidget* parent, int web_port, QStringList* opened) {
    auto m = std::make_unique<SpiceManager>(parent, nullptr, nullptr, std::make_shared<LocalLink>(),
                                            LocalPorts{free_port(), web_port});
    m->set_url_opener([opened](const QString& url) { *opened << url; });
    return m;
}

} // namespace

class TestCloudSpice : public QObject {
    Q_OBJECT
private slots:
    void init() { g_log.emplace(); }
    void cleanup() {
        const bool leaked = g_log->contains("pw-of-alice");
        g_log.reset();
        // Checked last, after the capture has ended, because a failing QVERIFY leaves the function
        // at once.
        QVERIFY(!leaked);
    }

    void viewerCommandOrNotFound() {
        QWidget parent;
        QStringList opened;
        auto m = manager(&parent, 1, &opened);
        // The lookups stand in the order Windows, Linux, macOS. The outer two are empty functions,
        // and calling one would throw std::bad_function_call, so the test also notices a lookup
        // for the wrong platform.
        m->set_viewer_lookups({{}, [] { return std::optional<QString>(); }, {}}, Platform::LINUX);
        QVERIFY_THROWS_EXCEPTION(VirtViewerNotFoundException, m->get_spice_cmd(5000));
        m->set_viewer_lookups({{}, [] { return std::optional<QString>("/opt/v/remote-viewer"); }, {}}, Platform::LINUX);
        // "env -u" takes LD_LIBRARY_PATH out of the viewer's environment, so a library path set
        // for the client does not decide which libraries the viewer loads.
        QCOMPARE(m->get_spice_cmd(5000),
                 (QStringList{"env", "-u", "LD_LIBRARY_PATH", "/opt/v/remote-viewer", "spice://127.0.0.1:5000"}));
    }

    void installHint_data() {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("downloads");
        QTest::newRow("linux") << Platform::LINUX << "ok" << QStringList{"Install Virt-Manager"} << false;
        QTest::newRow("macos") << Platform::MACOS << "ok" << QStringList{"RemoteViewer.app not installed"} << false;
        QTest::newRow("windows yes") << Platform::WINDOWS << "yes"
                                     << QStringList{"Install Virt Viewer?", "Installer downloading"} << true;
        QTest::newRow("windows no") << Platform::WINDOWS << "no" << QStringList{"Install Virt Viewer?"} << false;
    }
    void installHint() {
        QFETCH(Platform, platform);
        QFETCH(QString, answer);
        QFETCH(QStringList, titles);
        QFETCH(bool, downloads);
        QWidget parent;
        QStringList opened;
        auto m = manager(&parent, 1, &opened);
        m->set_viewer_lookups({}, platform);
        test::MessageAnswers answers;
        // Answers are queued before the call because the boxes block until they are answered. The
        // second one serves the follow-up box, which only the "windows yes" row expects.
        answers.answer(answer);
        answers.answer("ok");
        m->install_spiceexec();
        QStringList shown;
        // Every box shown, the follow-up included, has to be an information box on the manager's
        // parent. Collecting the titles also shows that no further box came up.
        for (const auto& box : answers.shown()) {
            shown << box.title;
            QCOMPARE(box.icon, QMessageBox::Information);
            QCOMPARE(box.parent, &parent);
        }
        QCOMPARE(shown, titles);
        QCOMPARE(answers.shown().first().keys, install_hint(platform).buttons);
        // The opener may run only after a "yes" on Windows. The Linux and macOS hints open nothing
        // by themselves.
        QCOMPARE(opened.size(), downloads ? 1 : 0);
        if (downloads)
            QVERIFY(opened.first().endsWith("/virt-viewer/virt-viewer-x64-9.0.msi"));
    }

    void controllerKeyQuestion_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("no") << "no" << false;
        QTest::newRow("closed") << "" << false;
    }
    void controllerKeyQuestion() {
        QFETCH(QString, answer);
        QFETCH(bool, trusted);
        QWidget parent;
        test::MessageAnswers answers;
        // An empty answer in the table stands for closing the box without pressing a button. That
        // must count as a refusal, just like "no".
        if (answer.isEmpty())
            answers.answer_button(QMessageBox::NoButton);
        else
            answers.answer(answer);
        const HostKeyInfo key{"192.168.101.200", 22, "ED25519", "ssh-ed25519", "SHA256:abcDEF+/123"};
        QCOMPARE(confirm_controller_key(&parent, key), trusted);
        QCOMPARE(answers.shown().size(), 1);
        const auto& box = answers.shown().first();
        QVERIFY(box.text.contains("'192.168.101.200'"));
        QVERIFY(box.text.contains("ED25519 key fingerprint is SHA256:abcDEF+/123."));
        // With "no" as the default, pressing Enter without reading does not accept the key.
        QCOMPARE(box.default_key, std::optional<QString>("no"));
    }

    void portForwardDialogOnParent() {
        QWidget parent;
        QStringList opened;
        auto m = manager(&parent, 1, &opened);
        // The dialog lives only while it runs: everything is read from inside it.
        bool forward_dialog = false;
        QWidget* owner = nullptr;
        bool modal = false;
        // Has to be set up before handle_port_fwd(), which does not return while the dialog is
        // open. The findings go into variables and are checked afterwards, because a QVERIFY in
        // here would leave only the lambda and not the test.
        test::on_next_modal([&](QWidget* w) {
            forward_dialog = qobject_cast<ForwardPortDialog*>(w) != nullptr;
            owner = w->parentWidget();
            modal = w->isModal();
            // Rejecting ends the dialog's event loop; without it the call below would never come
            // back.
            if (auto* d = qobject_cast<QDialog*>(w))
                d->reject();
        });
        m->handle_port_fwd();
        QVERIFY(forward_dialog);
        QCOMPARE(owner, &parent);
        QVERIFY(modal);
    }

    void refusedDashboardFallsBack() {
        QWidget parent;
        QStringList opened;
        // Nothing listens on this port once free_port() has returned, so the login attempt cannot
        // connect. The expected outcome is the plain dashboard address in the browser and an error
        // in the log only.
        const int web = free_port();
        auto m = manager(&parent, web, &opened);
        test::MessageAnswers answers;
        m->handle_ml_open_webui();
        QCOMPARE(opened, QStringList{QString("http://localhost:%1/").arg(web)});
        QVERIFY(g_log->contains("ERROR - Unable to automatically login to Dashboard"));
        QVERIFY(g_log->contains(QString("Opening browser to:  http://localhost:%1/").arg(web)));
        QVERIFY(answers.shown().isEmpty()); // no message box
    }

    void dashboardLoginOpensRedirect() {
        MiniDashboard dashboard;
        QWidget parent;
        QStringList opened;
        std::optional<httplib::Result> fetched;
        auto m = manager(&parent, dashboard.port, &opened);
        // The "browser" fetches the page at once, as the real one would.
        m->set_url_opener([&](const QString& url) {
            opened << url;
            const QString port = url.section(':', 2).section('/', 0, 0);
            httplib::Client browser("127.0.0.1", port.toInt());
            // The part from the third slash on is "abc" in the same example, without its slash, so
            // the slash is put back in front.
            fetched = browser.Get(("/" + url.section('/', 3)).toStdString().c_str());
        });
        m->handle_ml_open_webui();
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened.first().startsWith("http://localhost:"));
        // The browser is sent to a small local listener on another port, not to the dashboard,
        // because only an answer to the browser itself can give it the session cookie.
        QVERIFY(!opened.first().startsWith(QString("http://localhost:%1/").arg(dashboard.port)));
        // Two separate checks: the opener has run, and its request got an answer.
        QVERIFY(fetched && *fetched);
        QCOMPARE((*fetched)->status, 200);
        // The dashboard's "; Path=/" is gone and only name and value are passed on. Browsers do
        // not separate cookies by port, so one set by this listener on localhost also reaches the
        // dashboard.
        QCOMPARE((*fetched)->get_header_value("Set-Cookie"), std::string("sessionid=sid-789"));
        QCOMPARE(QString::fromStdString((*fetched)->body), redirect_page(dashboard.port));
        // Neither the cookie nor the token reaches the log.
        QVERIFY(!g_log->contains("sid-789"));
        // What follows the port in the opened address is the redirect's token, so the log may name
        // the listener but not this part.
        QVERIFY(!g_log->contains(opened.first().section('/', 3)));
        QVERIFY(g_log->contains("Opening browser to:  "));
    }

    // The browser does not start: the redirect's token goes at once, and the address for
    // the user is the dashboard's own, which still answers after the box has closed.
    void browserFailureOffersTheDashboardItself() {
        MiniDashboard dashboard;
        QWidget parent;
        QStringList opened;
        auto m = manager(&parent, dashboard.port, &opened);
        QString tried;
        // A returned text means the browser could not be started and says why. The address is kept
        // so that the test can try it later.
        m->set_browser_starter([&](const QString& url) {
            tried = url;
            return std::optional<QString>("xdg-open is not installed");
        });
        const DashboardOpening opening = m->open_dashboard();
        QVERIFY(opening.logged_in);
        // The opening still reports the redirect address that was tried, next to the different one
        // meant for opening by hand.
        QCOMPARE(opening.address, tried);
        QCOMPARE(opening.browser_failure, std::optional<QString>("xdg-open is not installed"));
        QCOMPARE(opening.by_hand_address, QString("http://localhost:%1/").arg(dashboard.port));

        httplib::Client redirect("127.0.0.1", tried.section(':', 2).section('/', 0, 0).toInt());
        // Limits the wait for a connection to two seconds, so the check below cannot hold up the
        // test for long.
        redirect.set_connection_timeout(2, 0);
        QVERIFY(!redirect.Get(("/" + tried.section('/', 3)).toStdString().c_str())); // listener closed
        httplib::Client by_hand("127.0.0.1", dashboard.port);
        const httplib::Result home = by_hand.Get("/");
        QVERIFY(home);
        QCOMPARE(home->status, 200);
        QVERIFY(!g_log->contains(tried.section('/', 3)));
    }
};

// Widgets, message boxes and dialogs need a full QApplication, so the variant without a GUI would
// not do here.
QTEST_MAIN(TestCloudSpice)
#include "test_cloud_spice.moc"
