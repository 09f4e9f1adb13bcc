/*
 * Carries a series of HTTP exchanges over one libcurl easy handle, which is what lets cookies set
 * by one response go out with the next request. The constructor sets the options that last for the
 * whole session; get and post_form then choose the method and hand the URL to Impl::perform, which
 * blocks and turns a failure into HttpError. cookie reads back what the handle has collected. The
 * handle is changed by each exchange, so a session must not be used by two threads at once.
 */
#include "client/network/http.h"

#include "client/crypto/random.h"
#include "client/network/curl_easy.h"

#include <QStringList>

#include <cstring>
#include <string>

namespace orben {
namespace {

// Claims the whole chunk, since a smaller count would make libcurl fail the transfer; with no
// callback set, libcurl would write the body to standard output.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// Called by libcurl while an exchange runs; a non-zero answer aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

} // namespace

struct HttpSession::Impl {
    curl::Easy handle;
    std::stop_token stop;

    // Sets only the URL: the caller must have chosen the method on the handle first, and method
    // here is just text for the error.
    void perform(const char* method, const QString& url) {
        const QByteArray address = url.toUtf8();
        curl_easy_setopt(handle.get(), CURLOPT_URL, address.constData());
        const CURLcode rc = curl_easy_perform(handle.get());
        if (rc == CURLE_OK)
            return;
        const QString reason =
            rc == CURLE_ABORTED_BY_CALLBACK ? QStringLiteral("canceled") : QString::fromUtf8(curl_easy_strerror(rc));
        // The three-argument arg() fills all places in one pass, so a percent escape in the URL,
        // such as %3A, is not taken for a place marker.
        throw HttpError(QStringLiteral("%1 %2 failed: %3").arg(QLatin1String(method), url, reason).toStdString());
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // Only the value is escaped ("a b&c" becomes "a%20b%26c"); the name goes out as given, so it
    // must need no escaping.
    std::string form_field(const QByteArray& name, const QString& value) const {
        const QByteArray bytes = value.toUtf8();
        char* escaped = curl_easy_escape(handle.get(), bytes.constData(), static_cast<int>(bytes.size()));
        std::string field = name.toStdString() + "=" + (escaped ? escaped : "");
        if (escaped) {
            crypto::cleanse(escaped, std::strlen(escaped));
            curl_free(escaped);
        }
        return field;
    }
};

HttpSession::HttpSession(const HttpSessionOptions& options) : m_impl(std::make_unique<Impl>()) {
    m_impl->handle = curl::make_easy();
    m_impl->stop = options.stop;
    CURL* h = m_impl->handle.get();
    if (!h)
        throw HttpError("Unable to create an HTTP session");
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""); // cookies in memory only
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, ""); // what the session sends must not leave the machine
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.exchange.count()));
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    // libcurl keeps this pointer; the token lives in the heap-allocated Impl, so its address stays
    // the same between exchanges.
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &m_impl->stop);
    // Progress calls are off by default, and without them on_progress would never see a stop
    // request.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

HttpSession::~HttpSession() = default;

long HttpSession::get(const QString& url) {
    // Puts the handle back to GET, since an earlier post_form leaves it set to POST.
    curl_easy_setopt(m_impl->handle.get(), CURLOPT_HTTPGET, 1L);
    m_impl->perform("GET", url);
    return m_impl->status();
}

long HttpSession::post_form(const QString& url, const HttpFields& fields, const QList<QByteArray>& headers) {
    CURL* h = m_impl->handle.get();
    std::string body;
    for (const auto& [name, value] : fields)
        body += (body.empty() ? "" : "&") + m_impl->form_field(name, value);
    curl::List lines;
    // curl_slist_append returns the head of the list, usually the same pointer it was given.
    // Releasing it first keeps reset from freeing the list it is about to hold.
    for (const QByteArray& line : headers)
        lines.reset(curl_slist_append(lines.release(), line.constData()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.get());
    // Selects POST and makes libcurl take its own copy, which is why body can be wiped before the
    // exchange runs.
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    crypto::cleanse(body.data(), body.size());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    try {
        m_impl->perform("POST", url);
    } catch (...) {
        // The session can be used again after a failed exchange, so the pointer to the list must
        // be cleared on this path too.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        throw;
    }
    // The header list dies here; the handle must not keep pointing at it.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    return m_impl->status();
}

std::optional<QString> HttpSession::cookie(const QString& name) const {
    // Netscape cookie lines: domain, tail match, path, secure, expiry, name, value.
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(m_impl->handle.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK)
        return std::nullopt;
    curl::List list(raw);
    for (curl_slist* it = list.get(); it; it = it->next) {
        const QStringList fields = QString::fromUtf8(it->data).split(u'\t');
        if (fields.size() >= 7 && fields.at(5) == name)
            return fields.at(6);
    }
    return std::nullopt;
}

} // namespace orben
