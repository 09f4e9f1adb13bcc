#pragma once
// The two-pane file transfer window: the workstation on the left, the system (through
// SFTP) on the right, a queue of transfers below them. Remote browsing runs off the GUI
// thread (the remote pane shows a busy state meanwhile); transfers run as queue entries on
// the window's own pool, and their questions are boxes that do not block the window.
#include "client/file_transfer/sftp_model.h"
#include "client/file_transfer/transfer_queue.h"
#include "client/widgets/common/running_transfers.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QMessageBox;
class QTreeView;
class QLabel;
class QLineEdit;
class QMenu;

namespace Ui {
class FileTransferForm;
}

namespace orben {

class FileListModel;
class PaneHeader;
class PaneSettings;
class SftpSession;
class TransferVerifier;

inline constexpr const char* ACCEPTED_MIME_TYPE = "text/uri-list";

class FileTransferDialog : public QMainWindow, public RunningTransfers {
    Q_OBJECT
public:
    // Shows itself at once; the remote pane fills when the first listing arrives (in
    // remote_dir, or the session's current directory). system_key names the system in the
    // settings store (bookmarks, last directories); empty: nothing is remembered. Closing
    // cancels all the window's work and hides it at once; the window deletes itself once
    // that work has ended (its session closed off the GUI thread). close_cb is called
    // once, on close.
    FileTransferDialog(const QString& local_dir, std::shared_ptr<SftpSession> sftp, std::function<void()> close_cb,
                       QWidget* parent = nullptr, const QString& system_key = {}, const QString& remote_dir = {});
    ~FileTransferDialog() override;

    [[nodiscard]] SftpItemModel* model() const { return m_model.get(); }
    [[nodiscard]] TransferQueue* queue() const { return m_model->queue(); }
    // True while the queue holds entries that have not finished.
    [[nodiscard]] bool active() const;
    // The unfinished entries while the session is open and the window not closed: what the
    // close question counts.
    [[nodiscard]] int running_transfers() const override;
    void cancel_transfers_and_close() override;
    [[nodiscard]] QTreeView* local_view() const;
    [[nodiscard]] QTreeView* remote_view() const;
    [[nodiscard]] FileListModel* local_rows() const { return m_local_rows; }
    [[nodiscard]] FileListModel* remote_rows() const { return m_remote_rows; }
    // The open question box of a queue entry, if one is open.
    [[nodiscard]] QMessageBox* question_box(int id) const;
    [[nodiscard]] QStringList bookmarks() const;
    [[nodiscard]] QStringList local_bookmarks() const;
    [[nodiscard]] TransferVerifier* verifier() const { return m_verifier.get(); }
    // Names the system the window works on (its title "File Transfer — Pallix (alice)",
    // the remote pane's heading "pallix:/home/alice").
    void set_system(const QString& system_name, const QString& username);
    // The panes' headings: "Local" and "<system>:<remote directory>".
    [[nodiscard]] QString local_heading() const;
    [[nodiscard]] QString remote_heading() const;
    // Room for both panes' toolbars and columns beside the buttons between them, and for the
    // queue: the panes ignore their own hints so that they stay equal halves.
    [[nodiscard]] QSize sizeHint() const override;

    // The window's connection went away (connection_lost): the window stays with its queue,
    // whose unfinished entries wait for a connection (running ones stop where they are,
    // their partial files kept); the remote pane says it is disconnected and its actions
    // are off, the local pane works on. Closing it now asks nothing: nothing runs. The
    // bindings to the old system window and connection are dropped.
    void connection_lost(const QString& reason);
    // A new connection of the same system and user: sftp replaces the dead session, the
    // remote pane lists its directory again and the queue goes on (partial files resumed
    // as the resume rules allow). close_cb replaces the old system window's callback.
    void reattach(std::shared_ptr<SftpSession> sftp, std::function<void()> close_cb);
    [[nodiscard]] bool waiting_for_connection() const { return m_waiting; }
    [[nodiscard]] bool waits_for_connection() const override { return true; }
    [[nodiscard]] bool closed() const { return m_closed; }
    // Ties the window to its system window and connection (see bind_transfer_window); the
    // ties are cut when the connection is lost.
    void hold_binding(QMetaObject::Connection binding) { m_bindings.push_back(std::move(binding)); }
    // The system window closed: the same, with that as the reason.
    void close_with_owner();

public slots:
    void chdir_remote(const QString& path);
    void chdir_local(const QString& path);
    void chdir_remote_dotdot();
    void chdir_local_dotdot();
    void change_drive(int index);
    void handle_upload();
    void handle_download();
    void handle_cancel();
    void handle_mkfolderlocal();
    void handle_mkfolderremote();
    void deletelocal();
    void deleteremote();
    void add_bookmark();
    void add_local_bookmark();
    // The selected queue entries that failed or were canceled run again.
    void retry_selected();
    // The selected finished entries are verified (SHA-256 of both copies).
    void verify_selected();
    // Verifies every transfer once it is done (remembered).
    void set_verify_all(bool on);
    // The Properties box of the pane's current entry (with the permission change).
    void show_properties(bool local);
    // chmod of name in the pane's directory: locally at once, remotely off this thread;
    // the outcome goes to the status line.
    void change_permissions(bool local, const QString& name, std::uint32_t mode);
    void _refresh();
    void _refresh_local();
    void _set_status(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setup_views();
    void connect_model();
    void connect_widgets();
    void add_shortcuts(QTreeView* view, bool local);
    void style_widgets();
    void update_buttons();
    void open_row(const QModelIndex& index, bool local);
    void show_context_menu(bool local, const QPoint& pos);
    // Renames the one entry selected in the local or the remote pane to a name asked for.
    void rename_selected(bool local);
    void show_question(int id, const QString& name, const TransferQuestion& q);
    void entry_finished(int id);
    void fill_remote_rows(bool reset, int first);
    // Shows dir in a path bar unless the user is typing there (a refresh in the background
    // must not take the text or the selection away).
    static void show_dir(QLineEdit* bar, const QString& dir);
    void remote_busy(bool busy);
    void fill_bookmarks_menu();
    // The queue's Retry and Verify, the option to verify every transfer, the panes'
    // headings, the queue's progress, local bookmarks and properties (dialog_tools.cpp).
    void setup_tools();
    void update_remote_header();
    void update_queue_progress();
    void update_queue_tools();
    void show_queue_menu(const QPoint& pos);
    void fill_local_bookmarks_menu();
    void entry_done_for_verify(int id, EntryState state);
    void report_verify(int id, VerifyState state, const QString& detail);
    [[nodiscard]] QList<int> selected_entry_ids() const;
    [[nodiscard]] QString current_name(bool local) const;
    void fail_and_close(const QString& reason);
    // connection_lost, once: the waiting state.
    void wait_for_connection(const QString& reason);
    // Disconnected or connected: the remote pane's actions and its notice.
    void show_connection_state(const QString& reason = {});
    void drop_bindings();
    // Fails the unfinished entries with reason and tells the user which did not complete.
    void fail_unfinished(const QString& reason);
    [[nodiscard]] int unfinished_count() const;
    // After close: the work ends on its own; the window goes once it has.
    void delete_when_done();
    [[nodiscard]] bool confirm_delete(const QStringList& names, const QString& dir);
    [[nodiscard]] QStringList selected_names(QTreeView* view) const;
    [[nodiscard]] bool handle_pane_drop(bool onto_local, QDropEvent* event);

    QThreadPool m_pool;
    std::unique_ptr<Ui::FileTransferForm> m_ui;
    FileListModel* m_local_rows = nullptr;
    FileListModel* m_remote_rows = nullptr;
    std::unique_ptr<SftpItemModel> m_model;
    std::unique_ptr<PaneSettings> m_settings;
    std::function<void()> m_close_cb;
    std::map<int, QPointer<QMessageBox>> m_questions;
    QMenu* m_bookmarks_menu = nullptr;
    QMenu* m_local_bookmarks_menu = nullptr;
    PaneHeader* m_local_header = nullptr;
    PaneHeader* m_remote_header = nullptr;
    QString m_system_name; // lower case, for the remote heading
    bool m_closed = false;
    bool m_forced_close = false;
    bool m_first_listing = true;
    bool m_waiting = false; // for a connection, after a loss
    std::vector<QMetaObject::Connection> m_bindings;
    QLabel* m_disconnected_lbl = nullptr;
    // Last: it goes (cancelling its checks) before the model and the queue it reports to.
    std::unique_ptr<TransferVerifier> m_verifier;
};

// Opens the transfer window on sftp: the remote side starts in the directory last used on
// this system (else the login directory), the local side likewise (else the user's home).
// Returns nullptr when the session is closed; error (when given) then receives the reason.
FileTransferDialog* make_filetransfer_dialog(std::shared_ptr<SftpSession> sftp, std::function<void()> close_cb,
                                             QString* error = nullptr);

} // namespace orben
