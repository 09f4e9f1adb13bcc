#include "client/widgets/cloud/spice.h"

#include "client/cloud/link.h"
#include "client/cloud/dashboard_login.h"
#include "client/installation.h"
#include "client/logging.h"
#include "client/platform/open_url.h"
#include "client/widgets/common/exceptions.h"
#include "client/widgets/dialogs/forward_port.h"
#include "client/widgets/common/message.h"
#if defined(ORBEN_PLATFORM_windows)
#include "client/widgets/cloud/spice_windows.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <future>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("spice")); }

// The redirect address with its one-time token masked: the token is as good as the session
// cookie until the browser has used it, so it is never logged.
QString loggable_address(const QString& url, int web_port) {
    if (url.endsWith(QStringLiteral(":%1/").arg(web_port)))
        return url;
    return url.section(u'/', 0, 2) + QStringLiteral("/<token>");
}

} // namespace

ViewerLookups platform_viewer_lookups() {
    ViewerLookups lookups;
    lookups.on_windows = []() -> std::optional<QString> {
#if defined(ORBEN_PLATFORM_windows)
        // This function is compiled on Windows only, so the call must stay inside the #if.
        // Elsewhere the lookup still exists and finds nothing.
        return find_spiceexec_win();
#else
        return std::nullopt;
#endif
    };
    lookups.on_linux = [] { return find_spiceexec_linux(process_search_path()); };
    lookups.on_macos = [] {
        return find_spiceexec_mac(QDir::homePath(), [](const QString& p) { return QFileInfo(p).isFile(); });
    };
    return lookups;
}

SpiceManager::SpiceManager(QWidget* parent, std::shared_ptr<HpcConnection> ssh, Settings* settings,
                           std::shared_ptr<CloudLink> link, LocalPorts ports,
                           std::shared_ptr<std::atomic<bool>> stopping)
    : m_parent(parent), m_ssh(std::move(ssh)), m_settings(settings),
      m_ops(std::move(link), ports, installation::text("cloud.ad_hostname")),
      m_open_url([](const QString& url) { return open_url(url); }), m_stopping(std::move(stopping)),
      m_lookups(platform_viewer_lookups()), m_platform(current_platform()) {}

void SpiceManager::set_url_opener(std::function<void(const QString&)> opener) {
    // The plain opener reports no result, so the wrapper returns nullopt, which open_dashboard
    // passes on as "no browser failure".
    m_open_url = [opener = std::move(opener)](const QString& url) -> std::optional<QString> {
        opener(url);
        return std::nullopt;
    };
}

SpiceManager::ConsoleForward SpiceManager::forward_console(const QString& id) {
    std::lock_guard lock(m_console_mutex);
    ConsoleForward result;
    result.problem = m_ops.forward_uuid(id);
    const auto found = m_ops.pfspice().find(id);
    if (found != m_ops.pfspice().end())
        result.port = found->second;
    else if (!result.problem)
        result.problem = ConsoleProblem{};
    return result;
}

QString SpiceManager::dashboard_address() const {
    return QStringLiteral("http://localhost:%1/").arg(m_ops.local_port().web);
}

void SpiceManager::set_viewer_lookups(ViewerLookups lookups, Platform platform) {
    m_lookups = std::move(lookups);
    m_platform = platform;
}

QStringList SpiceManager::get_spice_cmd(int local_port) const {
    const std::optional<QStringList> command = spice_command(m_platform, local_port, m_lookups);
    if (!command)
        throw VirtViewerNotFoundException(
            QCoreApplication::translate("Spice", "No SPICE viewer found on this workstation"));
    return *command;
}

void SpiceManager::install_spiceexec() {
    const InstallHint hint = install_hint(m_platform);
    const ButtonInfo buttons{hint.buttons.first(), hint.buttons};
    const std::optional<QString> answer = message(m_parent, hint.title, QStringLiteral("info"), hint.text, buttons);
    // Only Windows has a second step. There, any answer but "yes", including none at all, ends
    // here without opening the installer's address.
    if (m_platform != Platform::WINDOWS || answer != QStringLiteral("yes"))
        return;
    m_open_url(hint.installer_url);
    message(m_parent, hint.followup_title, QStringLiteral("info"), hint.followup_text);
}

DashboardOpening SpiceManager::open_dashboard() {
    const int web = m_ops.local_port().web;
    const int redirect_port = m_ops.link().free_port();
    QString address = dashboard_address();
    bool logged_in = false;
    try {
        const LoginInfo login = m_ops.login_info();
        const SessionCookie cookie = get_sessionid_cookie(login.username, login.passwd, web);
        // The server listens before the browser is started, and only the opened address
        // carries the token that makes it hand out the cookie. A server still waiting from
        // an earlier press is stopped: only the newest browser tab is served.
        std::lock_guard lock(m_redirect_mutex); // an abandoned opening may still be here
        m_redirect.reset();
        m_redirect = RedirectServer::start(cookie, web, redirect_port);
        address = m_redirect->url();
        logged_in = true;
    } catch (const DashboardLoginError& e) {
        log().exception(QStringLiteral("Unable to automatically login to Dashboard"), e);
    }
    log().debug(QStringLiteral("Opening browser to:  %1").arg(loggable_address(address, web)));
    DashboardOpening opening{address, logged_in, m_open_url(address), {}};
    if (opening.browser_failure) {
        // Nobody will fetch the redirect: its token goes now, and the user gets the
        // dashboard's own address, which keeps answering (see DashboardOpening).
        std::lock_guard lock(m_redirect_mutex);
        if (m_redirect && m_redirect->url() == address) // not a newer opening's
            m_redirect.reset();
        opening.by_hand_address = dashboard_address();
    }
    return opening;
}

std::optional<ActiveForward> SpiceManager::handle_port_fwd() {
    ForwardPortDialog dialog(m_parent, m_ssh, m_settings);
    dialog.exec();
    return dialog.forwarded();
}

bool confirm_controller_key(QWidget* parent, const HostKeyInfo& key) {
    const QString text = QCoreApplication::translate(
                             "Spice", "The authenticity of host '%1' can't be established.\n%2 key fingerprint is %3.\n"
                                      "Are you sure you want to continue connecting?")
                             .arg(known_hosts_host_field(key.host, key.port).toHtmlEscaped(),
                                  key.key_type.toHtmlEscaped(), key.fingerprint.toHtmlEscaped());
    const ButtonInfo buttons{QStringLiteral("no"),
                             {QStringLiteral("yes"), QStringLiteral("no")},
                             {{QStringLiteral("yes"), QCoreApplication::translate("Spice", "Trust and connect")},
                              {QStringLiteral("no"), QCoreApplication::translate("Spice", "Cancel")}}};
    return message(parent, QCoreApplication::translate("Spice", "Unknown host key"), QStringLiteral("question"), text,
                   buttons, true) == QStringLiteral("yes");
}

namespace {
// The console lookup runs on a worker of the cloud window, but the question belongs on the
// GUI thread. The worker waits for the answer without blocking the GUI thread, and gives
// up (a refusal) when the window closes, so that nobody waits on anybody for ever.
bool confirm_on_gui_thread(QPointer<QWidget> owner, const HostKeyInfo& key, const std::atomic<bool>& stopping) {
    QCoreApplication* app = QCoreApplication::instance();
    // On the GUI thread the question is asked directly: waiting here for a queued call would block
    // the very event loop that has to run it.
    if (!app || QThread::currentThread() == app->thread())
        return confirm_controller_key(owner, key);
    // The promise is shared because the worker may give up and return first. The queued call then
    // still has a valid promise to set, though nobody reads the answer.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    QMetaObject::invokeMethod(
        app, [owner, key, answer] { answer->set_value(confirm_controller_key(owner, key)); }, Qt::QueuedConnection);
    // The short wait lets the worker look at the stop flag about ten times a second, so closing
    // the window ends it soon even with the question still open.
    while (answered.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (stopping)
            return false;
    return answered.get();
}
} // namespace

std::unique_ptr<SpiceManager> make_spice_manager(QWidget* parent, std::shared_ptr<HpcConnection> ssh,
                                                 Settings* settings) {
    QPointer<QWidget> owner(parent);
    auto stopping = std::make_shared<std::atomic<bool>>(false);
    CloudLinkOptions options;
    // The callback holds the shared flag and not the manager, which does not exist yet when the
    // link is made. SpiceManager::stop() sets the same flag through its own pointer.
    options.confirm_unknown_host = [owner, stopping](const HostKeyInfo& key) {
        return confirm_on_gui_thread(owner, key, *stopping);
    };
    // ssh is copied here because the manager takes it over by move below. The link, too, must have
    // its forwards made before it is moved.
    auto link = make_hpc_cloud_link(ssh, std::move(options));
    const LocalPorts ports = make_cloud_forwards(*link);
    return std::make_unique<SpiceManager>(parent, std::move(ssh), settings, std::move(link), ports, stopping);
}

} // namespace orben
