#pragma once
// The window of a cluster login (Pallix, Zorvin): VNC desktops to create, list, connect to,
// share and kill, a terminal login, file transfer, port forwards and disconnect. Both
// clusters use this one class and form; a ClusterDescription says how they differ.
//
// The VNC manager's operations (remote commands and session manager messages) run on the
// window's own thread pool, one at a time, each with a deadline: the window shows what it
// waits for, offers Cancel, and on a failure or timeout says so in its status line and
// gives the buttons back. A failing session manager is named as such, with what it left
// undone: "The session manager of Pallix did not answer (list of desktops not updated)";
// the table keeps the last listing that worked, marked with its time. Opening the file
// transfer runs on the tools' lane, so it never waits behind a listing. The desktop list
// refreshes by itself while the window is shown, less often after failures.
// Losing and closing the connection, the forwards list and Disconnect are ConnectionWindow's.
#include "client/widgets/cluster/resolution.h"
#include "client/widgets/connection_window.h"
#include "client/connection/hpcclient.h"
#include "client/connection/desktop/vnc_manager.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;

namespace Ui {
class ClusterWindow;
}

namespace orben {

class Settings;
class TxtManager;

// What sets one cluster's window apart from the other's.
struct ClusterDescription {
    QString name;    // "Pallix": title, object name, messages
    QString heading; // the heading label's text
    Qt::TextFormat heading_format = Qt::AutoText;
    QString close_title;                     // the disconnect question's title
    bool sharing = true;                     // Share and Unshare buttons
    const char* animation_color = "#00b0d9"; // the login window's animation for it
};

class ClusterWindow : public ConnectionWindow {
    Q_OBJECT
public:
    ClusterWindow(ClusterDescription description, std::shared_ptr<HpcConnection> connection,
                  std::shared_ptr<TxtManager> txt, std::shared_ptr<VncManager> vnc, Settings* settings);
    ~ClusterWindow() override;

    // The table from the manager's last listing (no new listing).
    void update_vnc_table();
    // An outcome or a failure in the status line; either ends an automatic listing's
    // failure shown there.
    void set_status(const QString& text) override;
    void set_failure(const QString& text) override;

    void handle_create();
    void handle_connect();
    void handle_share();
    void handle_unshare();
    void handle_kill();
    void handle_refresh();
    void handle_text_login();
    void open_file_transfer() override;
    void handle_forward_port();
    // Enables each action exactly when it applies: nothing runs, and for Connect, Share,
    // Unshare and Kill a row is selected (Share and Kill: the user's own desktop; Unshare:
    // one that is shared).
    void apply_selection_rules();

    [[nodiscard]] const ClusterDescription& description() const { return m_description; }
    // Whether an automatic listing is due (only while the window is shown).
    [[nodiscard]] bool auto_refresh_pending() const { return m_auto_refresh.isActive(); }
    [[nodiscard]] VncManager& vnc_manager() const { return *m_vnc; }
    [[nodiscard]] QWidget* file_transfer_window() const { return m_file_transfer; }
    [[nodiscard]] QWidget* transfer_window() const override { return m_file_transfer; }
    // The desktops the table shows, in row order.
    [[nodiscard]] const QList<SessionPtr>& shown_sessions() const { return m_sessions; }

    // How File transfer opens its window (tests put their own); an empty one restores
    // default_file_transfer_opener().
    static void set_file_transfer_opener(FileTransferOpener opener);
    // The period of the automatic desktop listing (30 s); tests shorten it, zero restores it.
    static void set_auto_refresh_interval(std::chrono::milliseconds interval);

    // The window's own hint, with room for all of its scroll area's content: the area itself
    // asks for at most 36x24 lines, which would scroll on a screen that has room.
    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    // A background operation has ended (result, failure, timeout or cancel).
    void operation_finished();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void stop_own_work() override;
    void close_dependents() override;
    void show_gone() override;

private:
    struct Listing;
    enum class ListingKind { FIRST, MANUAL, AUTOMATIC };

    void setup_widgets();
    void wire(QPushButton* button, void (ClusterWindow::*handler)());
    void list_desktops(ListingKind kind);
    void show_listing(const Listing& listing);
    void schedule_auto_refresh();
    void auto_refresh();
    void share_with(const SessionPtr& session, const QList<UserShareInfo>& shares);
    void listing_failed(ListingKind kind, const QString& text);
    // "The session manager of <system> <reason> (<consequence>)".
    [[nodiscard]] QString session_manager_text(const SessionManagerError& e, const QString& consequence) const;
    // work, with a session manager failure reported as session_manager_text(e, consequence).
    [[nodiscard]] BackgroundOperations::Work reporting(const QString& consequence, BackgroundOperations::Work work);
    // The report of a change that was made when the listing after it failed.
    [[nodiscard]] BackgroundOperations::Finish changed_not_listed(const QString& done, const SessionManagerError& e);
    [[nodiscard]] std::optional<int> selected_row() const;
    [[nodiscard]] SessionPtr selected_session() const;
    [[nodiscard]] bool is_own(const VncSession& session) const;

    std::unique_ptr<Ui::ClusterWindow> m_ui;
    ClusterDescription m_description;
    std::shared_ptr<TxtManager> m_txt;
    std::shared_ptr<VncManager> m_vnc;
    Settings* m_settings;

    ResolutionControls* m_resolution = nullptr;
    QTimer m_auto_refresh;
    int m_auto_failures = 0;
    bool m_auto_failure_shown = false;
    QPointer<QWidget> m_file_transfer;
    QPointer<QWidget> m_dialog; // the share or forward dialog while it runs

    QList<SessionPtr> m_sessions; // what the table shows
    QDateTime m_listed_at;        // when it was listed
    UserMap m_users;              // the user map the table was filled with
    bool m_shown_once = false;
};

// The login host's key the connection verified, as "<type> <base64>" for the terminal's ssh;
// empty when the transport is gone.
QString verified_host_key(const HpcConnection& connection);

// Makes the terminal and VNC managers on the connection and the window; the window lists
// the desktops on its pool. Does not show it.
ClusterWindow* make_cluster_window(ClusterDescription description, std::shared_ptr<HpcConnection> connection,
                                   Settings* settings);

} // namespace orben
