/*
 * Obtains a logged-in dashboard session and passes it to a browser. get_sessionid_cookie performs
 * the login exchange; RedirectServer::start binds the port, registers one handler and starts a
 * thread running serve, which in turn runs the HTTP listener on a second thread. Handler, serve,
 * destructor and wait() meet in State, whose flags change under the mutex and are announced
 * through the condition variable. Either served or cancelled, or the deadline, leads to shutdown,
 * and stopped is set last.
 */
#include "client/cloud/dashboard_login.h"

#include "client/crypto/random.h"
#include "client/installation.h"
#include "client/logging.h"
#include "client/network/http.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("spice")); }

QString login_address(int web_port) {
    return QStringLiteral("http://localhost:%1/dashboard/auth/login/").arg(web_port);
}

// --- redirect server -----------------------------------------------------------------------

QString random_token() {
    try {
        // 32 random bytes become 64 hexadecimal characters, which need no escaping in a URL path,
        // so the request path can be compared as it stands.
        return QString::fromLatin1(crypto::random_bytes(32).toHex());
    } catch (const crypto::CryptoError&) {
        throw DashboardLoginError("No random source for the redirect token");
    }
}

bool same_text(const std::string& a, const std::string& b) {
    return crypto::constant_time_equal(QByteArrayView(a.data(), qsizetype(a.size())),
                                       QByteArrayView(b.data(), qsizetype(b.size())));
}

} // namespace

DashboardTimeouts dashboard_timeouts() {
    DashboardTimeouts t;
    t.connect = std::chrono::seconds(installation::integer("cloud.dashboard_connect_timeout"));
    t.exchange = std::chrono::seconds(installation::integer("cloud.dashboard_timeout"));
    return t;
}

SessionCookie get_sessionid_cookie(const QString& username, const QString& password, int web_port,
                                   const DashboardTimeouts& timeouts) {
    const QString url = login_address(web_port);
    log().debug(QStringLiteral("Getting csrftoken from: %1").arg(url));
    try {
        HttpSessionOptions options;
        options.connect = timeouts.connect;
        options.exchange = timeouts.exchange;
        HttpSession session(options);
        // The GET has to come first: it brings the csrftoken that the POST repeats in its
        // x-csrftoken header. Both requests share one session so that cookies from the first are
        // still held for the second.
        session.get(url);
        const std::optional<QString> token = session.cookie(QStringLiteral("csrftoken"));
        if (!token)
            throw DashboardLoginError(
                QStringLiteral("The dashboard at %1 sent no csrftoken cookie").arg(url).toStdString());
        session.post_form(url, {{"username", username}, {"password", password}},
                          {"referer: " + url.toUtf8(), "x-csrftoken: " + token->toUtf8()});
        const std::optional<QString> sessionid = session.cookie(QStringLiteral("sessionid"));
        // A sessionid that is present but empty is treated like a missing one.
        if (!sessionid || sessionid->isEmpty())
            throw DashboardLoginError(
                QStringLiteral("The dashboard at %1 sent no sessionid cookie").arg(url).toStdString());
        log().debug(QStringLiteral("Logged in to %1").arg(url));
        return SessionCookie{QStringLiteral("sessionid"), *sessionid};
    } catch (const HttpError& e) {
        // Callers thus see one exception type for HTTP failures and missing cookies alike.
        throw DashboardLoginError(e.what());
    }
}

QString redirect_page(int web_port) {
    const QString target = QStringLiteral("http://localhost:%1/dashboard/project/instances/").arg(web_port);
    return QStringLiteral("<html><head><meta http-equiv=\"Refresh\" content=\"0; url='%1'\"></head>"
                          "<body></body></html>")
        .arg(target);
}

// The mutex guards served, cancelled and stopped. The strings are filled in by start() before any
// other thread exists and only read afterwards, which is why url() takes no lock.
struct RedirectServer::State {
    httplib::Server server;
    std::mutex mutex;
    std::condition_variable changed;
    bool served = false;
    bool cancelled = false; // the owner is going away
    bool stopped = false;
    std::string path; // "/" followed by the token
    std::string page;
    std::string cookie; // "sessionid=<value>"
    QString url;
};

namespace {

// Serves until the cookie was handed out, the deadline passed or the owner cancelled, then
// closes the listener. Runs on the server's own thread.
void serve(RedirectServer::State& state, std::chrono::steady_clock::time_point deadline) {
    std::atomic<bool> listening_ended{false};
    std::thread listener([&] {
        state.server.listen_after_bind();
        listening_ended = true;
    });
    {
        std::unique_lock lock(state.mutex);
        // The predicate is tested before sleeping, so a cancel or an answer that came earlier is
        // not missed. The lock must be released before the loop below: a handler waiting for it
        // could not finish, and the listener would never end.
        state.changed.wait_until(lock, deadline, [&] { return state.served || state.cancelled; });
    }
    // stop() lets an answer being written finish before the listener returns. It has no
    // effect before the listener runs, so it is repeated until the listener has ended.
    while (!listening_ended) {
        state.server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    listener.join();
    // Set only after the join, so wait() returns once the listener thread has ended.
    std::lock_guard lock(state.mutex);
    state.stopped = true;
    state.changed.notify_all();
}

} // namespace

std::unique_ptr<RedirectServer> RedirectServer::start(const SessionCookie& cookie, int web_port, int port,
                                                      std::chrono::milliseconds limit) {
    auto state = std::make_unique<State>();
    const QString token = random_token();
    state->path = "/" + token.toStdString();
    state->page = redirect_page(web_port).toStdString();
    state->cookie = (cookie.name + u'=' + cookie.value).toStdString();
    state->url = QStringLiteral("http://localhost:%1/%2").arg(port).arg(token);
    // Reads and writes give up after five seconds, so a client that connects and then goes silent
    // cannot hold up the join in serve indefinitely.
    state->server.set_read_timeout(5, 0);
    state->server.set_write_timeout(5, 0);

    // The handler holds a plain pointer: the state outlives the server it contains.
    State* s = state.get();
    s->server.Get(".*", [s](const httplib::Request& req, httplib::Response& res) {
        // The lock spans both the check and the update, so of two simultaneous requests with the
        // right path only the first finds served false; the second gets 404.
        std::lock_guard lock(s->mutex);
        if (s->served || !same_text(req.path, s->path)) {
            res.status = 404;
            return;
        }
        log().debug(QStringLiteral("Sending webpage: %1").arg(QString::fromStdString(s->page)));
        res.status = 200;
        // Browsers do not separate cookies by port, and this one names no path, so a cookie set in
        // answer to "/<token>" applies to localhost from "/" down and is sent along to the
        // dashboard on web_port.
        res.set_header("Set-Cookie", s->cookie);
        res.set_content(s->page, "text/html; charset=utf-8");
        s->served = true;
        s->changed.notify_all();
    });
    // Binding here rather than on the serving thread lets a port already in use surface as an
    // exception in the caller.
    if (!s->server.bind_to_port("127.0.0.1", port))
        throw DashboardLoginError(
            QStringLiteral("Unable to listen on 127.0.0.1:%1 for the dashboard redirect").arg(port).toStdString());

    std::unique_ptr<RedirectServer> server(new RedirectServer(std::move(state)));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    server->m_thread = std::thread([s, deadline] { serve(*s, deadline); });
    return server;
}

RedirectServer::RedirectServer(std::unique_ptr<State> state) : m_state(std::move(state)) {}

RedirectServer::~RedirectServer() {
    {
        std::lock_guard lock(m_state->mutex);
        // Wakes serve early, whatever remains of the limit; the join below then keeps State alive
        // until both threads are done with it.
        m_state->cancelled = true;
        m_state->changed.notify_all();
    }
    if (m_thread.joinable()) // not when starting the thread itself failed
        m_thread.join();
}

QString RedirectServer::url() const { return m_state->url; }

void RedirectServer::wait() const {
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return m_state->stopped; });
}

bool RedirectServer::served() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->served;
}

} // namespace orben
