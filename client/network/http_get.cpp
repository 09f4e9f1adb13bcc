/*
 * Runs one blocking GET on libcurl's multi interface and gathers the answer into an HttpGetResult.
 * configure ties a fresh easy handle to a Transfer on the stack of http_get, whose loop then
 * drives the exchange while on_data appends bytes and restarts the timer that the loop checks for
 * stalls. Once the loop ends, libcurl's completion message decides between an error text and the
 * body.
 */
#include "client/network/http.h"

#include "client/network/curl_easy.h"

#include <QElapsedTimer>

#include <memory>

namespace orben {
namespace {

struct Transfer {
    QByteArray body;
    qsizetype max_body = 0;
    bool too_large = false;
    QElapsedTimer since_data; // restarted when connected and on every arrival of bytes
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The test comes before the append, so a body of exactly max_body bytes is accepted and a
    // chunk that would pass the limit is dropped whole: with a limit of 1000, 900 bytes held and
    // 200 arriving, 1100 > 1000 aborts.
    if (t->body.size() + qsizetype(n) > t->max_body) {
        t->too_large = true;
        return 0; // aborts the transfer
    }
    t->body.append(data, qsizetype(n));
    t->since_data.restart();
    return n;
}

using Multi = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

// libcurl copies the URL and the CA path but keeps bare pointers to t and error, so both must
// outlive the transfer.
void configure(CURL* c, const QByteArray& url, const QByteArray& ca, const HttpGetOptions& options, Transfer& t,
               char* error) {
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(options.connect_timeout_ms));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    if (!ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
}

} // namespace

HttpGetResult http_get(const QString& url, const HttpGetOptions& options) {
    HttpGetResult result;
    curl::Easy easy = curl::make_easy();
    Multi multi(curl_multi_init(), curl_multi_cleanup);
    if (!easy || !multi) {
        result.error = QStringLiteral("cannot create an HTTP request");
        return result;
    }
    Transfer t;
    t.max_body = options.max_body;
    const QByteArray u = url.toUtf8();
    const QByteArray ca = options.ca_file.toLocal8Bit();
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = easy.get();
    configure(c, u, ca, options, t, error);
    curl_multi_add_handle(multi.get(), c);

    // The multi interface lets the wait for data be bounded exactly: libcurl's own
    // low-speed and progress checks only run about once a second.
    bool connected = false;
    bool stalled = false;
    bool cancelled = false;
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        if (!running)
            break;
        curl_off_t connect_time = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect_time);
        // The connect time stays 0 until a connection is made. Up to then the connect timeout is
        // the bound, and since_data must not be read because it has not been started.
        if (!connected && connect_time > 0) {
            connected = true;
            t.since_data.start();
        }
        if (connected && t.since_data.elapsed() > options.data_timeout_ms) {
            stalled = true;
            break;
        }
        if (options.stop.stop_requested()) {
            cancelled = true;
            break;
        }
        // Waits at most 20 ms for socket activity, so a stop request or a stall is noticed within
        // about that time.
        curl_multi_poll(multi.get(), nullptr, 0, 20, nullptr);
    }
    CURLcode rc = CURLE_OK;
    int pending = 0;
    bool finished = false;
    // The result is copied out before the handle is removed, because the message does not survive
    // the removal.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &pending)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
            rc = msg->data.result;
            finished = true;
        }
    }
    curl_multi_remove_handle(multi.get(), c);

    // finished stays false when curl_multi_perform itself failed; rc would then still read
    // CURLE_OK.
    if (cancelled || stalled || !finished) {
        result.error = cancelled ? QStringLiteral("canceled")
                       : stalled ? QStringLiteral("no data for %1 ms").arg(options.data_timeout_ms)
                                 : QStringLiteral("the HTTP transfer failed");
        return result;
    }
    if (rc != CURLE_OK) {
        // A chunk refused by on_data comes back as a general write error, so the flag is needed to
        // name the size limit.
        result.error = t.too_large ? QStringLiteral("response larger than %1 bytes").arg(options.max_body)
                                   : QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc));
        return result;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    result.ok = true;
    result.body = std::move(t.body);
    return result;
}

} // namespace orben
