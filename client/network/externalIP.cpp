/*
 * Finds the workstation's external address by asking echo endpoints in turn and reading an address
 * out of the body each returns. A URL goes through http_get and then parse_echo_body; the first
 * address found ends the loop and passes through the substitution table. An endpoint that fails is
 * logged and merely leads to the next, and the exception comes once the list is used up. Listing
 * the machine's own addresses is separate and rests on resolving its host name.
 */
#include "client/network/externalIP.h"

#include "client/installation.h"
#include "client/logging.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>

namespace orben {
namespace {

const Logger& log() {
    static const Logger& l = get_logger(QStringLiteral("externalIP"));
    return l;
}

// The whole text is one address: a strict dotted quad (no short forms, no leading zeros)
// or an IPv6 address.
bool is_bare_address(const QString& text) {
    // The anchors demand the whole text, so an address followed by a newline does not count as
    // bare; parse_echo_body then finds it through its search.
    static const QRegularExpression ipv4(QStringLiteral(
        "\\A(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}\\z"));
    if (ipv4.match(text).hasMatch())
        return true;
    QHostAddress a;
    // The colon and blank tests come first, so text without a colon or with blanks around it is
    // refused whatever Qt's parser would accept.
    return text.contains(QLatin1Char(':')) && text == text.trimmed() && a.setAddress(text) &&
           a.protocol() == QAbstractSocket::IPv6Protocol;
}

bool valid_dotted_quad(const QString& candidate) {
    const QStringList groups = candidate.split(QLatin1Char('.'));
    return groups.size() == 4 &&
           std::all_of(groups.begin(), groups.end(), [](const QString& g) { return g.toInt() <= 255; });
}

} // namespace

std::optional<QString> parse_echo_body(const QString& raw, const QString& url) {
    const QString body = raw.toLower();
    if (is_bare_address(body)) {
        log().debug(QStringLiteral("Found external IP %1 from %2").arg(body, url));
        return body;
    }
    // Checked before the search, so that a number quoted in an error page is not taken for the
    // address.
    for (const char* word : {"error", "issue", "block"}) {
        if (body.contains(QLatin1String(word))) {
            log().warning(QStringLiteral("Bad response from:  %1").arg(url));
            return std::nullopt;
        }
    }
    static const QRegularExpression quad(QStringLiteral("\\b[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\b"));
    auto it = quad.globalMatch(body);
    // An invalid candidate does not end the search; later ones in the body still get their turn.
    while (it.hasNext()) {
        const QString candidate = it.next().captured(0);
        if (valid_dotted_quad(candidate)) {
            log().debug(QStringLiteral("Found external IP %1 from %2").arg(candidate, url));
            return candidate;
        }
    }
    log().warning(QStringLiteral("Bad IP address from:  %1").arg(url));
    return std::nullopt;
}

std::optional<QString> try_read_url(const QString& url, const HttpGetOptions& options) {
    const HttpGetResult r = http_get(url, options);
    // A reply with any HTTP status counts as ok, so even a 404 page reaches the parser, and its
    // text decides.
    if (!r.ok) {
        log().warning(QStringLiteral("Unable to connect to:  %1").arg(url));
        log().debug(QStringLiteral("%1: %2").arg(url, r.error));
        return std::nullopt;
    }
    return parse_echo_body(QString::fromUtf8(r.body), url);
}

std::optional<QString> try_read_url(const QString& url) {
    HttpGetOptions options;
    options.ca_file = installation::text("external_address.tls_ca_file");
    return try_read_url(url, options);
}

QString substitute_address(const QString& address, const QStringList& substituted) {
    for (const QString& s : substituted) {
        // Keeps the part up to the last dot and puts 254 in place of the last group.
        if (address == s)
            return s.left(s.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".254");
    }
    return address;
}

QString find_externalAddress(const QStringList& urls, const QStringList& substituted, const HttpGetOptions& options) {
    for (const QString& url : urls) {
        if (const std::optional<QString> found = try_read_url(url, options))
            return substitute_address(*found, substituted);
    }
    throw ExternalAddressError();
}

QString find_externalAddress() {
    // Every setting is read before the first request, so a missing key raises InstallationError
    // even when the first endpoint would have answered.
    const QStringList urls = {installation::text("external_address.echo_page_url"),
                              installation::text("external_address.echo_https_url"),
                              installation::text("external_address.echo_plain_url")};
    HttpGetOptions options;
    options.ca_file = installation::text("external_address.tls_ca_file");
    return find_externalAddress(urls, installation::texts("external_address.substituted"), options);
}

QStringList get_ip_addresses() {
    const QString host = QHostInfo::localHostName();
    // Blocks until the resolver answers. An empty host name is not looked up and ends in the
    // warning below.
    const QHostInfo found = host.isEmpty() ? QHostInfo() : QHostInfo::fromName(host);
    if (host.isEmpty() || found.error() != QHostInfo::NoError || found.addresses().isEmpty()) {
        log().warning(QStringLiteral("Unable to find IP address"));
        return {};
    }
    QStringList out;
    for (const QHostAddress& a : found.addresses())
        out << a.toString();
    return out;
}

} // namespace orben
