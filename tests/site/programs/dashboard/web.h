#pragma once
// The cloud's two web services: the dashboard (a Django-style login with the csrftoken and
// sessionid cookies, and the instance page of the logged-in user) and the identity endpoint
// that the openstack stand-in asks to check a user's password.
#include "cloud_data.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>

namespace site {

class Dashboard {
public:
    explicit Dashboard(const CloudData& data) : m_data(data) {}
    void install(httplib::Server& server);

private:
    void login_page(const httplib::Request& req, httplib::Response& res, const std::string& note);
    void login(const httplib::Request& req, httplib::Response& res);
    void instances(const httplib::Request& req, httplib::Response& res);
    std::string session_user(const httplib::Request& req);

    const CloudData& m_data;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_sessions; // sessionid -> account
};

// POST /v3/auth/tokens with the form fields name, domain and password: 201 when the
// account's password matches and the domain is the site's directory domain, else 401.
void install_identity(httplib::Server& server, const std::string& domain);

// The value of a cookie in the request's Cookie header, or "".
std::string request_cookie(const httplib::Request& req, const std::string& name);

} // namespace site
