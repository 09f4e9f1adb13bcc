#pragma once
// The window of a cluster login (Pallix, Zorvin): VNC desktops to create, list, connect to,
// share and kill, a terminal login, file transfer, port forwards and disconnect.
//
// The VNC manager's operations (remote commands and session manager messages) run on a
// worker thread, one at a time: the buttons that start operations are disabled and the status
// line tells what is going on until the result arrives, so the window never freezes.
#include "client/widgets/system_windows.h"
#include "client/widgets/common/file_transfer_opener.h"
#include "client/connection/hpcclient.h"
#include "client/connection/desktop/vnc_manager.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QLabel;

namespace orben {

class Settings;
class TxtManager;

// --- Resolution choices ----------------------------------------------------------------

inline constexpr int MIN_WIDTH = 640, MAX_WIDTH = 5760, MIN_HEIGHT = 480, MAX_HEIGHT = 3240;

// The combo box texts: the screen's available area first, the presets, then "Custom".
QStringList resolution_choices(QSize screen_area);
// Width and height of a choice: its first two blank-separated all-digit words; nothing for
// "Custom" (any case) or a text without two such words.
std::optional<QSize> resolution_of(const QString& choice);

// Keeps the combo box and the two spin boxes in step: a choice sets the spin boxes; changing
// both spin boxes away from the shown choice switches to "Custom".
class ResolutionControls : public QObject {
    Q_OBJECT
public:
    // Fills the choices, sets the ranges and connects the signals; apply_first() then sets
    // the spin boxes from the first choice.
    ResolutionControls(QComboBox* combo, QSpinBox* width, QSpinBox* height, QSize screen_area,
                       QObject* parent = nullptr);
    void apply_first();

private:
    void choice_changed(const QString& text);
    void spin_changed();

    QComboBox* m_combo;
    QSpinBox* m_width;
    QSpinBox* m_height;
};

// --- The window ----------------------------------------------------------------------------

// What a finished background operation hands back to the window.
struct OperationResult {
    std::optional<QString> warning;       // shown in a warning box (e.g. the desktop limit)
    std::optional<QString> error;         // the operation failed with this text
    bool refill = false;                  // the table is to be filled from the fields below
    QList<SessionPtr> sessions;
    UserMap users;
    QList<UserShareInfo> shares;          // get_session_shares
};

class ClusterWindow : public SystemWindow {
    Q_OBJECT
public:
    ~ClusterWindow() override;

    // The table from the manager's last listing, the owners from a fresh user map.
    void update_vnc_table();
    void show_connection_status();
    void set_status(const QString& text);
    // Asks whether to disconnect; closes the window unless the answer is "no".
    void handle_close_session();

    void handle_create();
    void handle_connect();
    void handle_share();
    void handle_unshare();
    void handle_kill();
    void handle_refresh();
    void handle_text_login();
    void open_file_transfer();
    void handle_forward_port();
    // Enables the session buttons for the selected row (Share, Unshare, Kill only for the
    // user's own desktop).
    void apply_selection_rules();

    // Whether a background operation is running.
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] VncManager& vnc_manager() const { return *m_vnc; }
    [[nodiscard]] const std::shared_ptr<HpcConnection>& connection() const { return m_connection; }
    [[nodiscard]] QWidget* file_transfer_window() const { return m_file_transfer; }

    // How File transfer opens its window (tests put their own); an empty one restores
    // open_transfer_window.
    static void set_file_transfer_opener(FileTransferOpener opener);

Q_SIGNALS:
    // A background operation has delivered its result to the window.
    void operation_finished();

protected:
    struct Variant {
        QString system_name;       // "Pallix", "Zorvin": the title
        QString close_title;       // the disconnect question's title
        bool sharing = true;       // Share and Unshare buttons
    };
    ClusterWindow(std::shared_ptr<HpcConnection> connection, std::shared_ptr<TxtManager> txt,
                  std::shared_ptr<VncManager> vnc, Settings* settings, Variant variant);
    // Called by the subclass once its form is set up: wires the widgets by object name,
    // sets the title, fills the table and shows the status.
    void setup();
    void closeEvent(QCloseEvent* event) override;

private:
    using Work = std::function<OperationResult()>;
    using Done = std::function<void(const OperationResult&)>;
    // Runs work on a worker thread with the operation buttons disabled and status shown;
    // done runs on this window's thread afterwards (never after the window is gone).
    void run_operation(const QString& status, Work work, Done done = {});
    void finish_operation(const OperationResult& result, const Done& done);
    void set_busy(bool busy);
    void fill_table(const QList<SessionPtr>& sessions, const UserMap& users);
    [[nodiscard]] std::optional<int> selected_row() const;
    [[nodiscard]] SessionPtr selected_session() const;

    std::shared_ptr<HpcConnection> m_connection;
    std::shared_ptr<TxtManager> m_txt;
    std::shared_ptr<VncManager> m_vnc;
    Settings* m_settings;
    Variant m_variant;

    QTableWidget* m_table = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_file_transfer_button = nullptr;
    QList<QPushButton*> m_operation_buttons; // disabled while an operation runs
    QList<bool> m_enabled_before;
    ResolutionControls* m_resolution = nullptr;
    QPointer<QWidget> m_file_transfer;

    QList<SessionPtr> m_sessions; // what the table shows
    UserMap m_users;              // the user map the table was filled with
    bool m_busy = false;
    bool m_closed = false;
};

} // namespace orben

namespace orben {
// The login host's key the connection verified, as "<type> <base64>" for the terminal's ssh;
// empty when the transport is gone.
QString verified_host_key(const HpcConnection& connection);
} // namespace orben
