#pragma once
// The client's HTTP client, over libcurl. Two forms:
// - http_get: one plain HTTP(S) GET with a bound on connecting and on each wait for data,
//   the body as bytes whatever the status. TLS peers are verified.
// - HttpSession: a series of exchanges that keeps cookies in memory and follows redirects
//   (the dashboard login), plain HTTP only and never through a proxy.
// Both block the calling thread until the exchange ends, a time limit passes or the
// caller's stop token is triggered from another thread.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>

namespace orben {

struct HttpGetResult {
    bool ok = false; // a response was received (any status)
    long status = 0;
    QByteArray body;
    QString error; // what went wrong when !ok
};

struct HttpGetOptions {
    int connect_timeout_ms = 2000;
    int data_timeout_ms = 2000; // the longest wait for the next bytes
    QString ca_file;            // empty: the system's trust store
    qsizetype max_body = 1 << 20;
    std::stop_token stop; // ends the GET early ("cancelled")
};

HttpGetResult http_get(const QString& url, const HttpGetOptions& options);

// An exchange of an HttpSession failed: no connection, a time limit, a cancel. The text
// names the method, the address and libcurl's reason, never a header or form value.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpSessionOptions {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds exchange{10000}; // each exchange as a whole, redirects included
    long max_redirects = 10;
    std::stop_token stop;
};

using HttpFields = QList<QPair<QByteArray, QString>>; // name, value

class HttpSession {
public:
    explicit HttpSession(const HttpSessionOptions& options); // throws HttpError
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Response bodies are read and dropped; the status of the last response is returned.
    long get(const QString& url);
    // POSTs the fields URL-encoded, with the extra header lines, following redirects. The
    // encoded form is wiped from memory once sent, since it may hold a password.
    long post_form(const QString& url, const HttpFields& fields, const QList<QByteArray>& headers);

    // The value of a cookie the session holds, by name.
    std::optional<QString> cookie(const QString& name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orben
