/*
 * Serves the login form, the session behind it and the instance table, plus a separate password
 * check for the identity service. A login passes the CSRF check, then the password check, and then
 * gets a random session id, stored in m_sessions and sent as a cookie. The instance page turns
 * that cookie back into a user and lists only what the loaded data grants that user. Requests can
 * run on several threads at once, so m_sessions is touched only under m_mutex.
 */
#include "web.h"

#include "accounts.h"

#include <cstdio>

namespace site {
namespace {

const char* kLogin = "/dashboard/auth/login/";
const char* kInstances = "/dashboard/project/instances/";

// Works in one pass over the input, so the "&" of an entity it has just written is not escaped
// again: "a<b" becomes "a&lt;b". Single quotes stay as they are, so the result fits element text
// and attributes in double quotes.
std::string html_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Django's check for a form POST: the csrftoken cookie present and equal to the
// X-CSRFToken header (or the form's csrfmiddlewaretoken), and a referer on this host.
bool csrf_ok(const httplib::Request& req) {
    const std::string cookie = request_cookie(req, "csrftoken");
    // The header wins; the form field is read only when the header is missing or empty.
    std::string sent = req.get_header_value("X-CSRFToken");
    if (sent.empty())
        sent = req.get_param_value("csrfmiddlewaretoken");
    const std::string origin = "http://" + req.get_header_value("Host") + "/";
    const std::string referer = req.get_header_value("Referer");
    // The test for an empty cookie is needed because a request with neither cookie nor token would
    // otherwise compare equal.
    return !cookie.empty() && cookie == sent && referer.rfind(origin, 0) == 0;
}

} // namespace

// Walks the parts between semicolons and drops leading spaces. In "a=1; sessionid=ab" the second
// part becomes "sessionid=ab" and yields "ab". The "=" in the key keeps a name from matching a
// longer one, and the first of several equal names wins.
std::string request_cookie(const httplib::Request& req, const std::string& name) {
    const std::string all = req.get_header_value("Cookie");
    const std::string key = name + "=";
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find(';', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string part = all.substr(pos, end - pos);
        const size_t start = part.find_first_not_of(' ');
        part = start == std::string::npos ? "" : part.substr(start);
        if (part.rfind(key, 0) == 0)
            return part.substr(key.size());
        pos = end + 1;
    }
    return {};
}

void Dashboard::install(httplib::Server& server) {
    // The handlers capture this, so the Dashboard must stay alive and in place for as long as the
    // server handles requests.
    server.Get(kLogin, [this](const httplib::Request& q, httplib::Response& r) { login_page(q, r, ""); });
    server.Post(kLogin, [this](const httplib::Request& q, httplib::Response& r) { login(q, r); });
    server.Get(kInstances, [this](const httplib::Request& q, httplib::Response& r) { instances(q, r); });
    server.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/dashboard/"); });
    // A visitor without a session who opens "/" is sent here, then to the instance page, and from
    // there to the login form.
    server.Get("/dashboard/", [](const httplib::Request&, httplib::Response& r) { r.set_redirect(kInstances); });
}

// Also shows the form again after a refused login. note is inserted as HTML without escaping, so
// callers must pass markup of their own and no request data.
void Dashboard::login_page(const httplib::Request& req, httplib::Response& res, const std::string& note) {
    std::string token = request_cookie(req, "csrftoken");
    // A token the browser already has is used again, so a login form open in another tab stays
    // valid. The same value goes into the cookie and the hidden field, which csrf_ok later
    // compares.
    if (token.empty()) {
        token = random_hex();
        res.set_header("Set-Cookie", "csrftoken=" + token + "; Path=/; SameSite=Lax");
    }
    res.set_content("<html><head><title>Login - ORBEN Dashboard</title></head><body>" + note +
                        "<form method=\"post\" action=\"" + kLogin +
                        "\"><input type=\"hidden\" name=\"csrfmiddlewaretoken\" value=\"" + token +
                        "\"><input name=\"username\"><input name=\"password\" type=\"password\">"
                        "<button>Sign In</button></form></body></html>",
                    "text/html; charset=utf-8");
}

void Dashboard::login(const httplib::Request& req, httplib::Response& res) {
    // Comes first, so that a form posted from another site never reaches the password check.
    if (!csrf_ok(req)) {
        std::fprintf(stderr, "dashboard: login refused: CSRF verification failed\n");
        res.status = 403;
        res.set_content("<html><body><h1>Forbidden (403)</h1>CSRF verification failed.</body></html>",
                        "text/html; charset=utf-8");
        return;
    }
    const std::string user = req.get_param_value("username");
    if (user.empty() || !check_account_password(user, req.get_param_value("password"))) {
        std::fprintf(stderr, "dashboard: login refused for %s\n", user.c_str());
        // A wrong password brings the form back with a message and sets no error status, unlike
        // the 403 above.
        login_page(req, res, "<p class=\"error\">Invalid credentials.</p>");
        return;
    }
    const std::string session = random_hex();
    {
        // The lock covers just the insertion; the slow password hashing above runs without it and
        // does not hold up other requests.
        std::lock_guard lock(m_mutex);
        m_sessions[session] = user;
    }
    std::fprintf(stderr, "dashboard: %s logged in\n", user.c_str());
    res.set_header("Set-Cookie", "sessionid=" + session + "; HttpOnly; Path=/; SameSite=Lax");
    res.set_redirect(kInstances);
}

// An empty result means not logged in. That is unambiguous because login refuses empty user names,
// so none is ever stored. The name is returned as a copy, made while the lock is still held.
std::string Dashboard::session_user(const httplib::Request& req) {
    const std::string session = request_cookie(req, "sessionid");
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(session);
    return it == m_sessions.end() ? std::string() : it->second;
}

void Dashboard::instances(const httplib::Request& req, httplib::Response& res) {
    const std::string user = session_user(req);
    if (user.empty()) {
        res.set_redirect(std::string(kLogin) + "?next=" + kInstances);
        return;
    }
    std::string rows;
    for (const Instance* i : m_data.instances_of(user))
        rows += "<tr><td class=\"project\">" + html_escape(i->project) + "</td><td class=\"name\">" +
                html_escape(i->name) + "</td><td class=\"status\">" + html_escape(i->status) + "</td></tr>";
    res.set_content("<html><head><title>Instances - ORBEN Dashboard</title></head><body>"
                    "<p id=\"user\">Logged in as " +
                        html_escape(user) + "</p><table id=\"instances\">" + rows + "</table></body></html>",
                    "text/html; charset=utf-8");
}

// Works without cookies or sessions: each request carries the name, domain and password itself.
// The domain is copied into the handler, which runs long after this call has returned.
void install_identity(httplib::Server& server, const std::string& domain) {
    server.Post("/v3/auth/tokens", [domain](const httplib::Request& req, httplib::Response& res) {
        const std::string user = req.get_param_value("name");
        // The tests stop at the first failure, so an empty name or a wrong domain is refused
        // without hashing a password. The answer is the same 401 in each case.
        const bool ok = !user.empty() && req.get_param_value("domain") == domain &&
                        check_account_password(user, req.get_param_value("password"));
        std::fprintf(stderr, "identity: %s for %s\n", ok ? "token issued" : "refused", user.c_str());
        res.status = ok ? 201 : 401;
        res.set_content(ok ? random_hex() : "The request you have made requires authentication.", "text/plain");
    });
}

} // namespace site
