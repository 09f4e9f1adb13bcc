/*
 * Fetches a URL with a blocking libcurl transfer and returns the body or an error text. While
 * curl_easy_perform() runs, on_data() collects the bytes and on_progress() watches for silence,
 * both through one Transfer on the caller's stack. Either can abort, and http_get() then tells the
 * cases apart. ok means that the transfer completed: an HTTP error such as 404 also arrives as ok,
 * with its status.
 */
#include "client/http_get.h"

#include <QElapsedTimer>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace orben {
namespace {

struct Transfer {
    QByteArray body;
    qsizetype max_body = 0;
    bool too_large = false;
    QElapsedTimer since_data;
    qint64 data_timeout_ms = 0;
    curl_off_t last_seen = 0;
    CURL* handle = nullptr;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Checked before appending, so the body never outgrows the limit. With a limit of 1000 and 900
    // bytes held, a piece of 100 still fits and one of 101 aborts.
    if (t->body.size() + qsizetype(n) > t->max_body) {
        t->too_large = true;
        return 0; // aborts the transfer
    }
    t->body.append(data, qsizetype(n));
    return n;
}

// Aborts when no new bytes arrived for the data timeout (after the connection is up).
int on_progress(void* user, curl_off_t, curl_off_t now_down, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    curl_off_t connected = 0;
    curl_easy_getinfo(t->handle, CURLINFO_CONNECT_TIME_T, &connected);
    // Until the connection is up the timer restarts on each call, so a slow connect doesn't use up
    // the data timeout.
    if (connected == 0 || now_down != t->last_seen) { // connecting has its own bound
        t->last_seen = now_down;
        t->since_data.restart();
    }
    return t->since_data.elapsed() > t->data_timeout_ms ? 1 : 0;
}

void global_init() {
    // The global setup must precede every other use of libcurl, and call_once makes parallel first
    // requests wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

HttpGetResult http_get(const QString& url, const HttpGetOptions& options) {
    global_init();
    HttpGetResult result;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.error = QStringLiteral("cannot create an HTTP request");
        return result;
    }
    Transfer t;
    t.max_body = options.max_body;
    t.data_timeout_ms = options.data_timeout_ms;
    t.handle = curl.get();
    const QByteArray u = url.toUtf8();
    const QByteArray ca = options.ca_file.toLocal8Bit();
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, u.constData());
    // Keeps libcurl from using signals for its timeouts, which wouldn't suit a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(options.connect_timeout_ms));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Holds for redirects too, so a server can't send the request on to a file: URL.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default, and without them on_progress() would never run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    if (!ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    t.since_data.start();
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // Only on_progress() leads to this code. A refusal by on_data() comes back as a write
        // error, so the size case is told by its flag.
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            result.error = QStringLiteral("no data for %1 ms").arg(options.data_timeout_ms);
        else if (t.too_large)
            result.error = QStringLiteral("response larger than %1 bytes").arg(options.max_body);
        else
            result.error = QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc));
        return result;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    result.ok = true;
    result.body = std::move(t.body);
    return result;
}

} // namespace orben
