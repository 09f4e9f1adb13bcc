#pragma once
// SpiceManager: all cloud work of the cloud window. Made on the cloud login's connection
// (which sets up the three forwards to the controller), it lists projects and instances,
// forwards an instance's SPICE console and builds the viewer command, logs the browser in to
// the dashboard, and shows the viewer install hint and the port forward dialog.
#include "client/cloud/dashboard_login.h"
#include "client/cloud/manager.h"
#include "client/cloud/viewer.h"
#include "client/connection/hpcclient.h"
#include "client/connection/ssh/known_hosts.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace orben {

class HpcConnection;
class Settings;

// How opening the dashboard went.
struct DashboardOpening {
    QString address;                        // what the browser was (to be) opened on
    bool logged_in = false;                 // the address carries the dashboard login
    std::optional<QString> browser_failure; // why the browser did not start, if it did not
    // With a browser failure: the address for the user to open by hand. It is the dashboard's
    // own address (through the cloud login's forward, which stands as long as the window),
    // not the one-request redirect address: that one carries a token as good as the session
    // cookie, is worth nothing after its short limit, and is stopped at once when the browser
    // cannot start, so neither a stale address nor the token reaches the box or the clipboard.
    // The user logs in on the dashboard's own page.
    QString by_hand_address;
};

// Opens a URL in the browser; the reason in plain words when it could not.
using BrowserStarter = std::function<std::optional<QString>(const QString& url)>;

class SpiceManager : public QObject {
    Q_OBJECT
public:
    // parent: the window that owns the message boxes and dialogs. settings is not owned and
    // must outlive the manager; it may be null.
    // stopping: set by stop(); the controller key question of make_spice_manager watches it.
    SpiceManager(QWidget* parent, std::shared_ptr<HpcConnection> ssh, Settings* settings,
                 std::shared_ptr<CloudLink> link, LocalPorts ports,
                 std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false));

    // Background threads; they touch no widget.
    QStringList get_projects() const { return m_ops.get_projects(); }
    QList<CloudInstance> get_instances(const QString& project) const { return m_ops.get_instances(project); }

    // The console lookup and forward of an instance (once per instance). Any thread: the
    // lookups run one at a time.
    struct ConsoleForward {
        std::optional<int> port;               // the local console port
        std::optional<ConsoleProblem> problem; // why there is none
    };
    ConsoleForward forward_console(const QString& id);
    // As forward_console, for callers that read pfspice() afterwards.
    void forward_uuid(const QString& id) { (void)forward_console(id); }
    // The address of the dashboard itself, through the cloud login's forward.
    QString dashboard_address() const;
    std::optional<ConsoleTarget> find_port_to_forward(const QString& id) { return m_ops.find_port_to_forward(id); }
    const std::map<QString, int>& pfspice() const { return m_ops.pfspice(); }
    const LocalPorts& local_port() const { return m_ops.local_port(); }
    const std::shared_ptr<HpcConnection>& ssh() const { return m_ssh; }
    Settings* settings() const { return m_settings; }

    // The viewer command for the local console port. Raises VirtViewerNotFoundException
    // when no viewer is found, UnsupportedPlatformError on an unknown platform.
    QStringList get_spice_cmd(int local_port) const;
    // The platform's install hint as a message box on the parent window.
    void install_spiceexec();
    // Logs in to the dashboard and opens the browser there through the redirect server;
    // falls back to the dashboard's own address when the login fails. When the browser
    // cannot start, the redirect server is stopped and the dashboard's own address is the
    // one to open by hand. Any thread: it does
    // the HTTP exchanges and waits for the browser launcher, so windows run it off the GUI
    // thread.
    DashboardOpening open_dashboard();
    void handle_ml_open_webui() { (void)open_dashboard(); }
    // Runs the port forward dialog modally on the parent window; the forward it made, if any.
    std::optional<ActiveForward> handle_port_fwd();

    // The window is closing: a controller key question still waiting for an answer on a
    // worker's behalf counts as refused, so that the worker ends.
    void stop() { *m_stopping = true; }

    // Test seams: how URLs are opened (open_url by default) and how the viewer is looked up
    // (the platform's real lookups by default).
    void set_url_opener(std::function<void(const QString&)> opener);
    void set_browser_starter(BrowserStarter starter) { m_open_url = std::move(starter); }
    void set_viewer_lookups(ViewerLookups lookups, Platform platform);

private:
    QPointer<QWidget> m_parent;
    std::shared_ptr<HpcConnection> m_ssh;
    Settings* m_settings;
    CloudOperations m_ops;
    std::mutex m_console_mutex; // one console lookup at a time; guards pfspice
    BrowserStarter m_open_url;
    std::shared_ptr<std::atomic<bool>> m_stopping;
    ViewerLookups m_lookups;
    Platform m_platform;
    std::mutex m_redirect_mutex;                // guards m_redirect: openings run on worker threads
    std::unique_ptr<RedirectServer> m_redirect; // the last dashboard redirect, stopped with the manager
};

// Asks the user whether to trust the controller's host key, which is not on record yet
// (the fingerprint as OpenSSH shows it). GUI thread.
bool confirm_controller_key(QWidget* parent, const HostKeyInfo& key);

// The real viewer lookups of this workstation (registry, search path, Applications folders).
ViewerLookups platform_viewer_lookups();

// Sets up the three cloud forwards on the connection and returns the manager.
std::unique_ptr<SpiceManager> make_spice_manager(QWidget* parent, std::shared_ptr<HpcConnection> ssh,
                                                 Settings* settings);

} // namespace orben
