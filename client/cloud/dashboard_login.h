#pragma once
// Logging in to the cloud's web dashboard on behalf of the browser: the session cookie is
// obtained with the user's credentials over one cookie-keeping HTTP session, then handed to
// the browser by a one-shot local web server that redirects it to the dashboard.
#include <QString>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace orben {

// The dashboard could not be reached, or it did not hand out the expected cookies. The text
// names the address and the cause, never a credential or a cookie value.
class DashboardLoginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SessionCookie {
    QString name; // always "sessionid"
    QString value;
};

struct DashboardTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds exchange{10000}; // each of the two exchanges as a whole
};
// The limits of the installation settings (cloud.dashboard_connect_timeout and
// cloud.dashboard_timeout, seconds).
DashboardTimeouts dashboard_timeouts();

// GETs "http://localhost:<web_port>/dashboard/auth/login/" for its "csrftoken" cookie, POSTs
// the username and password form there with the matching x-csrftoken and referer headers,
// following redirects, and returns the "sessionid" cookie the session then holds.
SessionCookie get_sessionid_cookie(const QString& username, const QString& password, int web_port,
                                   const DashboardTimeouts& timeouts = dashboard_timeouts());

// The page that sends the browser on to the dashboard's instance page.
QString redirect_page(int web_port);

// A local web server that hands the session cookie to exactly one request and redirects it
// to the dashboard. The request must carry a one-time random token as its path, which only
// the address returned by url() holds, so that no other local program can take the cookie:
// every other request gets 404 and the server keeps waiting. It serves until the right
// request was answered, the time limit passed or the object is destroyed, then closes its
// listener; the destructor waits for that.
class RedirectServer {
public:
    // Listens on 127.0.0.1 at port before returning (so the browser can be started at once)
    // and serves on a thread of its own. Raises DashboardLoginError when it cannot listen.
    // The address reaches the browser on its command line, which local users can read while
    // the browser runs; the token is worth nothing once served or once limit has passed, so
    // limit is kept as short as a browser's cold start allows.
    static std::unique_ptr<RedirectServer> start(const SessionCookie& cookie, int web_port, int port,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    ~RedirectServer();
    RedirectServer(const RedirectServer&) = delete;
    RedirectServer& operator=(const RedirectServer&) = delete;

    // "http://localhost:<port>/<token>".
    QString url() const;
    // Blocks until the server has stopped serving (tests).
    void wait() const;
    // Whether the cookie was handed out.
    bool served() const;

    struct State;

private:
    explicit RedirectServer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace orben
