#include "client/cloud/dashboard_login.h"

#include "client/installation.h"
#include "client/logging.h"

#include <curl/curl.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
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

// --- libcurl plumbing ----------------------------------------------------------------------

struct CurlHandleDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

void curl_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Response bodies are not needed; they are read and dropped so the exchange completes.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// A session that keeps cookies in memory, speaks plain HTTP only, never goes through a
// proxy (the credentials must not leave the machine) and gives up after the time limits.
CurlHandle make_session(const DashboardTimeouts& t) {
    curl_init_once();
    CurlHandle h(curl_easy_init());
    if (!h)
        throw DashboardLoginError("Unable to create an HTTP session");
    curl_easy_setopt(h.get(), CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connect.count()));
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(t.exchange.count()));
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, discard_body);
    return h;
}

void perform(CURL* h, const QString& url, const char* what) {
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK)
        throw DashboardLoginError(QStringLiteral("%1 %2 failed: %3")
                                      .arg(QString::fromLatin1(what), url,
                                           QString::fromUtf8(curl_easy_strerror(rc)))
                                      .toStdString());
}

// The value of the named cookie in the session's cookie store (Netscape lines: domain,
// tail match, path, secure, expiry, name, value separated by tabs).
std::optional<QString> session_cookie(CURL* h, const QString& name) {
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_COOKIELIST, &raw) != CURLE_OK)
        return std::nullopt;
    CurlList list(raw);
    for (curl_slist* it = list.get(); it; it = it->next) {
        const QStringList fields = QString::fromUtf8(it->data).split(u'\t');
        if (fields.size() >= 7 && fields.at(5) == name)
            return fields.at(6);
    }
    return std::nullopt;
}

std::string form_field(CURL* h, const char* name, const QString& value) {
    const QByteArray bytes = value.toUtf8();
    char* escaped = curl_easy_escape(h, bytes.constData(), static_cast<int>(bytes.size()));
    std::string field = std::string(name) + "=" + (escaped ? escaped : "");
    if (escaped) {
        OPENSSL_cleanse(escaped, std::strlen(escaped));
        curl_free(escaped);
    }
    return field;
}

// --- redirect server -----------------------------------------------------------------------

QString random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw DashboardLoginError("No random source for the redirect token");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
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
    const QByteArray url_bytes = url.toUtf8();
    log().debug(QStringLiteral("Getting csrftoken from: %1").arg(url));
    CurlHandle h = make_session(timeouts);
    curl_easy_setopt(h.get(), CURLOPT_URL, url_bytes.constData());
    curl_easy_setopt(h.get(), CURLOPT_HTTPGET, 1L);
    perform(h.get(), url, "GET");
    const std::optional<QString> token = session_cookie(h.get(), QStringLiteral("csrftoken"));
    if (!token)
        throw DashboardLoginError(
            QStringLiteral("The dashboard at %1 sent no csrftoken cookie").arg(url).toStdString());

    std::string body = form_field(h.get(), "username", username) + "&" +
                       form_field(h.get(), "password", password);
    CurlList headers;
    for (const QString& line : {QStringLiteral("referer: ") + url, QStringLiteral("x-csrftoken: ") + *token})
        headers.reset(curl_slist_append(headers.release(), line.toUtf8().constData()));
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h.get(), CURLOPT_COPYPOSTFIELDS, body.c_str());
    OPENSSL_cleanse(body.data(), body.size());
    curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 10L);
    perform(h.get(), url, "POST");
    // The copied form is freed with the handle; drop it now so the password goes at once.
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, nullptr);

    const std::optional<QString> session = session_cookie(h.get(), QStringLiteral("sessionid"));
    if (!session || session->isEmpty())
        throw DashboardLoginError(
            QStringLiteral("The dashboard at %1 sent no sessionid cookie").arg(url).toStdString());
    log().debug(QStringLiteral("Logged in to %1").arg(url));
    return SessionCookie{QStringLiteral("sessionid"), *session};
}

QString redirect_page(int web_port) {
    const QString target = QStringLiteral("http://localhost:%1/dashboard/project/instances/").arg(web_port);
    return QStringLiteral("<html><head><meta http-equiv=\"Refresh\" content=\"0; url='%1'\"></head>"
                          "<body></body></html>")
        .arg(target);
}

struct RedirectServer::State {
    httplib::Server server;
    std::mutex mutex;
    std::condition_variable changed;
    bool served = false;
    bool stopped = false;
    std::string path;   // "/" followed by the token
    std::string page;
    std::string cookie; // "sessionid=<value>"
    QString url;
};

std::shared_ptr<RedirectServer> RedirectServer::start(const SessionCookie& cookie, int web_port,
                                                      int port, std::chrono::milliseconds limit) {
    auto state = std::make_shared<State>();
    const QString token = random_token();
    state->path = "/" + token.toStdString();
    state->page = redirect_page(web_port).toStdString();
    state->cookie = (cookie.name + u'=' + cookie.value).toStdString();
    state->url = QStringLiteral("http://localhost:%1/%2").arg(port).arg(token);
    state->server.set_read_timeout(5, 0);
    state->server.set_write_timeout(5, 0);

    // The handler holds a plain pointer: the state outlives the server it contains.
    State* s = state.get();
    s->server.Get(".*", [s](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        if (s->served || !same_text(req.path, s->path)) {
            res.status = 404;
            return;
        }
        log().debug(QStringLiteral("Sending webpage: %1").arg(QString::fromStdString(s->page)));
        res.status = 200;
        res.set_header("Set-Cookie", s->cookie);
        res.set_content(s->page, "text/html; charset=utf-8");
        s->served = true;
        s->changed.notify_all();
    });
    if (!s->server.bind_to_port("127.0.0.1", port))
        throw DashboardLoginError(
            QStringLiteral("Unable to listen on 127.0.0.1:%1 for the dashboard redirect").arg(port).toStdString());

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::thread([state, deadline] {
        std::atomic<bool> listening_ended{false};
        std::thread listener([&] {
            state->server.listen_after_bind();
            listening_ended = true;
        });
        {
            std::unique_lock lock(state->mutex);
            state->changed.wait_until(lock, deadline, [&] { return state->served; });
        }
        // stop() lets an answer being written finish before the listener returns. It has no
        // effect before the listener runs, so it is repeated until the listener has ended.
        while (!listening_ended) {
            state->server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        listener.join();
        std::lock_guard lock(state->mutex);
        state->stopped = true;
        state->changed.notify_all();
    }).detach();
    return std::shared_ptr<RedirectServer>(new RedirectServer(std::move(state)));
}

RedirectServer::~RedirectServer() = default;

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
