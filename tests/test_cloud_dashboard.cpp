// Dashboard auto-login: the cookie session against a local Django-like fake, and the
// one-shot redirect server that hands the cookie only to the request with its token.
#include "client/cloud/dashboard_login.h"

#include <QTcpServer>
#include <QTest>

#include <httplib.h>

#include <thread>

using namespace orben;
using namespace std::chrono_literals;

namespace {

// Port 0 lets the system choose. The probe closes when the function returns, which leaves the
// number for the caller to bind or to find refused.
int free_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return probe.serverPort();
}

// Finds one cookie in a header such as "a=1; csrftoken=tok123", giving "tok123". The name must
// start the part and be followed by "=", so "xsessionid=..." does not count as "sessionid". The
// first match wins, and a missing cookie gives an empty string.
std::string cookie_value(const httplib::Request& req, const std::string& name) {
    const std::string all = req.get_header_value("Cookie");
    const std::string key = name + "=";
    for (size_t pos = 0; pos < all.size();) {
        // Without a further ";" find() returns npos, which min() turns into the end of the header;
        // pos then moves past the end and the loop stops.
        const size_t end = std::min(all.find(';', pos), all.size());
        std::string part = all.substr(pos, end - pos);
        part.erase(0, part.find_first_not_of(' '));
        if (part.rfind(key, 0) == 0)
            return part.substr(key.size());
        pos = end + 1;
    }
    return {};
}

// A dashboard that checks what the real one checks: the csrftoken cookie matching the
// x-csrftoken header, the referer, and the credentials.
class FakeDashboard {
public:
    // The handlers are registered and the port is bound before the thread starts listening, so a
    // client can connect as soon as the constructor returns. Passing false leaves out the
    // csrftoken cookie to provoke the client's first failure.
    explicit FakeDashboard(bool send_csrf = true) {
        m_server.Get("/dashboard/auth/login/", [send_csrf](const httplib::Request&, httplib::Response& res) {
            if (send_csrf)
                res.set_header("Set-Cookie", "csrftoken=tok123; Path=/");
            res.set_content("<form></form>", "text/html");
        });
        m_server.Post("/dashboard/auth/login/", [this](const httplib::Request& req, httplib::Response& res) {
            // Built on each request because m_port is still 0 when the handler is registered. The
            // referer must match exactly, including "localhost" instead of 127.0.0.1.
            const std::string login = "http://localhost:" + std::to_string(m_port) + "/dashboard/auth/login/";
            if (cookie_value(req, "csrftoken") != "tok123" || req.get_header_value("x-csrftoken") != "tok123" ||
                req.get_header_value("referer") != login) {
                res.status = 403;
                return;
            }
            if (req.get_param_value("username") != "alice" || req.get_param_value("password") != "p&ss= w%rd") {
                // Wrong credentials get an ordinary page with status 200, not an error, so the
                // client can only tell from the missing sessionid cookie.
                res.set_content("<form>wrong</form>", "text/html");
                return;
            }
            res.set_header("Set-Cookie", "sessionid=sess456; HttpOnly; Path=/");
            res.set_redirect("/dashboard/project/instances/");
        });
        m_server.Get("/dashboard/project/instances/", [this](const httplib::Request& req, httplib::Response& res) {
            // Set on the server thread and read by the test, hence atomic. It becomes true only if
            // the redirected request carried the new cookie.
            m_followed = cookie_value(req, "sessionid") == "sess456";
            res.set_content("instances", "text/html");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~FakeDashboard() {
        while (!m_server.is_running()) // stop() only ends a listener that has started
            std::this_thread::sleep_for(1ms);
        m_server.stop();
        // The thread must be joined before its member is destroyed, since destroying a joinable
        // std::thread ends the program.
        m_thread.join();
    }
    int port() const { return m_port; }
    bool followed() const { return m_followed; }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::atomic<bool> m_followed{false};
    std::thread m_thread;
};

const DashboardTimeouts kQuick{1000ms, 2000ms};

} // namespace

// Exercises the login client against the fake dashboard and the redirect server against a plain
// HTTP client, over real local sockets. Servers are created inside the tests on ports chosen at
// run time, so no test depends on another.
class TestCloudDashboard : public QObject {
    Q_OBJECT
private slots:
    void loginGetsSessionCookie() {
        FakeDashboard dashboard;
        // The "&", "=", blank and "%" in the password would break up or change the form body if
        // sent unencoded, and the fake accepts nothing but the exact text.
        const SessionCookie c = get_sessionid_cookie("alice", "p&ss= w%rd", dashboard.port(), kQuick);
        QCOMPARE(c.name, QString("sessionid"));
        QCOMPARE(c.value, QString("sess456"));
        QVERIFY(dashboard.followed()); // the redirect was followed with the new cookie
    }

    void loginFailures_data() {
        QTest::addColumn<bool>("csrf");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("cause");
        // The first row passes the csrf check and fails on the credentials; the second has the
        // right password but stops earlier. The cause text tells the two stages apart.
        QTest::newRow("wrong password") << true << "nope"
                                        << "sent no sessionid cookie";
        QTest::newRow("no csrftoken") << false << "p&ss= w%rd"
                                      << "sent no csrftoken cookie";
    }
    void loginFailures() {
        QFETCH(bool, csrf);
        QFETCH(QString, password);
        QFETCH(QString, cause);
        FakeDashboard dashboard(csrf);
        try {
            (void)get_sessionid_cookie("alice", password, dashboard.port(), kQuick);
            QFAIL("no error");
        } catch (const DashboardLoginError& e) {
            const QString text = e.what();
            QVERIFY2(text.contains(cause), e.what());
            // The error may end up in a log or a message, so it must not contain the password.
            QVERIFY(!text.contains(password));
        }
    }

    void refusedDashboard() {
        const int port = free_port();
        try {
            (void)get_sessionid_cookie("alice", "secret", port, kQuick);
            QFAIL("no error");
        } catch (const DashboardLoginError& e) {
            // Only the start is compared, up to "failed", which names the request and the port;
            // what follows is left open.
            QVERIFY2(
                QString(e.what()).startsWith(QString("GET http://localhost:%1/dashboard/auth/login/ failed").arg(port)),
                e.what());
        }
    }

    void silentDashboardHitsTimeLimit() {
        QTcpServer silent; // accepts, never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QVERIFY_THROWS_EXCEPTION(DashboardLoginError,
                                 get_sessionid_cookie("alice", "secret", silent.serverPort(), {300ms, 300ms}));
    }

    void redirectPage() {
        QCOMPARE(redirect_page(8123),
                 QString("<html><head><meta http-equiv=\"Refresh\" content=\"0; "
                         "url='http://localhost:8123/dashboard/project/instances/'\"></head><body></body></html>"));
    }

    void redirectServerNeedsToken() {
        const int port = free_port();
        // 8123 is the dashboard port written into the page, and nothing has to listen there. The
        // server itself listens on port.
        auto server = RedirectServer::start({"sessionid", "sess456"}, 8123, port, 5s);
        const QString url = server->url();
        QVERIFY(url.startsWith(QString("http://localhost:%1/").arg(port)));
        const std::string token_path = url.mid(url.indexOf('/', 7)).toStdString();
        QVERIFY(token_path.size() > 30);

        httplib::Client client("127.0.0.1", port);
        // Besides two plain paths, this tries the token with one character too many and one too
        // few, so neither a prefix nor an extension of it may pass.
        for (const std::string& path : {std::string("/"), std::string("/dashboard/"), token_path + "x",
                                        token_path.substr(0, token_path.size() - 1)}) {
            auto res = client.Get(path.c_str());
            QVERIFY(res);
            QCOMPARE(res->status, 404);
            QVERIFY(!res->has_header("Set-Cookie"));
        }
        // The refused requests must not use up the single answer, or the browser's real request
        // would find the server gone.
        QVERIFY(!server->served());

        auto res = client.Get(token_path.c_str());
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QCOMPARE(res->get_header_value("Set-Cookie"), std::string("sessionid=sess456"));
        QCOMPARE(QString::fromStdString(res->body), redirect_page(8123));
        // Waits for the server to finish before checking served() and the closed port, which could
        // otherwise be read too early.
        server->wait();
        QVERIFY(server->served());
        httplib::Client after("127.0.0.1", port);
        QVERIFY(!after.Get(token_path.c_str())); // the listener is closed after one answer
    }

    void tokensDiffer() {
        auto a = RedirectServer::start({"sessionid", "v"}, 1, free_port(), 50ms);
        auto b = RedirectServer::start({"sessionid", "v"}, 1, free_port(), 50ms);
        // Section 3 onwards is the path without host and port. The ports differ anyway, so
        // comparing whole URLs would prove nothing about the tokens.
        QVERIFY(a->url().section('/', 3) != b->url().section('/', 3));
        a->wait();
        b->wait();
    }

    void redirectServerGivesUp() {
        const int port = free_port();
        auto server = RedirectServer::start({"sessionid", "v"}, 1, port, 200ms);
        server->wait();
        QVERIFY(!server->served());
        httplib::Client client("127.0.0.1", port);
        // Even the correct path gets no response once the 200 ms are over. section() drops the
        // leading slash, so it is put back.
        QVERIFY(!client.Get(server->url().section('/', 3).prepend('/').toStdString().c_str()));
    }

    void busyPortIsAnError() {
        QTcpServer holder;
        // The holder keeps its port for the whole test, so start() itself must throw instead of
        // returning a server that cannot be reached.
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        QVERIFY_THROWS_EXCEPTION(DashboardLoginError,
                                 RedirectServer::start({"sessionid", "v"}, 1, holder.serverPort(), 100ms));
    }
};

// These tests use sockets but no widgets, so a core application is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestCloudDashboard)
#include "test_cloud_dashboard.moc"
