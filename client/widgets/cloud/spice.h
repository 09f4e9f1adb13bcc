#pragma once
// SpiceManager: all cloud work of the cloud window. Made on the cloud login's connection
// (which sets up the three forwards to the controller), it lists projects and instances,
// forwards an instance's SPICE console and builds the viewer command, logs the browser in to
// the dashboard, and shows the viewer install hint and the port forward dialog.
#include "client/cloud/dashboard_login.h"
#include "client/cloud/manager.h"
#include "client/cloud/viewer.h"
#include "client/connection/ssh/known_hosts.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace orben {

class HpcConnection;
class Settings;

class SpiceManager : public QObject {
    Q_OBJECT
public:
    // parent: the window that owns the message boxes and dialogs. settings is not owned and
    // must outlive the manager; it may be null.
    SpiceManager(QWidget* parent, std::shared_ptr<HpcConnection> ssh, Settings* settings,
                 std::shared_ptr<CloudLink> link, LocalPorts ports);

    // Background threads; they touch no widget.
    QStringList get_projects() const { return m_ops.get_projects(); }
    QList<CloudInstance> get_instances(const QString& project) const { return m_ops.get_instances(project); }

    // GUI thread.
    void forward_uuid(const QString& id) { m_ops.forward_uuid(id); }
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
    // falls back to the dashboard's own address when the login fails.
    void handle_ml_open_webui();
    // Runs the port forward dialog modally on the parent window.
    void handle_port_fwd();

    // Test seams: how URLs are opened (open_url by default) and how the viewer is looked up
    // (the platform's real lookups by default).
    void set_url_opener(std::function<void(const QString&)> opener) { m_open_url = std::move(opener); }
    void set_viewer_lookups(ViewerLookups lookups, Platform platform);

private:
    QPointer<QWidget> m_parent;
    std::shared_ptr<HpcConnection> m_ssh;
    Settings* m_settings;
    CloudOperations m_ops;
    std::function<void(const QString&)> m_open_url;
    ViewerLookups m_lookups;
    Platform m_platform;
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
