/*
 * Fetches the published version text over HTTP, compares it with the running version and returns a
 * rich-text notice when the running one is older. The overload without arguments gathers the
 * inputs and hands them to the other, which makes the request. A failed request and an up-to-date
 * client both return nullopt through latest().
 */
#include "client/update/update_check.h"

#include "client/constants.h"
#include "client/network/http.h"
#include "client/installation.h"
#include "client/logging.h"
#include "client/update/pep440.h"
#include "client/version.h"

namespace orben {
namespace {

const Logger& log() {
    static const Logger& l = get_logger(QStringLiteral("update_check"));
    return l;
}

std::optional<QString> latest() {
    log().info(QStringLiteral("Running the latest version of ORBEN Client"));
    return std::nullopt;
}

} // namespace

std::optional<QString> check_if_update_available(const UpdateCheckInputs& in) {
    if (in.source_checkout)
        return std::nullopt;
    HttpGetOptions options;
    options.connect_timeout_ms = in.timeout_ms;
    options.data_timeout_ms = in.timeout_ms;
    options.max_body = 64 * 1024;
    const HttpGetResult r = http_get(in.version_url, options);
    if (!r.ok) {
        log().info(QStringLiteral("Checking for new version failed: %1").arg(r.error));
        return latest();
    }
    const QString published = QString::fromUtf8(r.body).trimmed();
    // An equal or newer running version ends here, and so does a reply that is not a version text,
    // such as an HTML page. A running version of "unknown" counts as older than a valid reply.
    if (!pep440::is_older(in.program_version, published))
        return latest();
    log().info(QStringLiteral("new version available: %1").arg(published));
    return QStringLiteral("You are running version ") + pep440::normalized(in.program_version) +
           QStringLiteral(" of the client. The latest version ") + pep440::normalized(published) +
           QStringLiteral(" is available for download:<br/><br/><a href='") + in.support_url.toHtmlEscaped() +
           QStringLiteral("'>HPC QUARLAN website</a>");
}

std::optional<QString> check_if_update_available() {
    UpdateCheckInputs in;
    in.source_checkout = is_source_checkout(orben_home());
    in.program_version = program_version();
    // Returning here also spares a checkout the lookup of the two addresses.
    if (in.source_checkout)
        return std::nullopt;
    in.version_url = installation::text("update.version_url");
    in.support_url = installation::text("update.support_url");
    return check_if_update_available(in);
}

} // namespace orben
