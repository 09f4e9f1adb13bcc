#pragma once
// The two-pane file transfer window: the workstation on the left, the system (through
// SFTP) on the right, transfers between them on worker threads of its own pool.
#include "client/file_transfer/sftp_model.h"

#include <QMainWindow>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

class QTreeWidget;
class QTreeWidgetItem;

namespace Ui { class FileTransferForm; }

namespace orben {

class SftpSession;

inline constexpr const char* ACCEPTED_MIME_TYPE = "text/uri-list";

class FileTransferDialog : public QMainWindow {
    Q_OBJECT
public:
    // Shows itself. Throws SshError when the first remote listing fails (nothing is shown
    // then). The window deletes itself once closed; close_cb is called once, on close.
    FileTransferDialog(const QString& local_dir, std::shared_ptr<SftpSession> sftp, std::function<void()> close_cb,
                       QWidget* parent = nullptr);
    ~FileTransferDialog() override;

    [[nodiscard]] SftpItemModel* model() const { return m_model.get(); }
    [[nodiscard]] bool active() const { return m_active; }

public slots:
    void chdir_remote(const QString& path);
    void chdir_local(const QString& path);
    void chdir_remote_dotdot();
    void chdir_local_dotdot();
    void select_entry(QTreeWidgetItem* item);
    void select_entry_local(QTreeWidgetItem* item);
    void selection();
    void selection_local();
    void change_drive(int index);
    void handle_upload();
    void handle_download();
    void handle_cancel();
    void handle_mkfolderlocal();
    void handle_mkfolderremote();
    void deletelocal();
    void deleteremote();
    void confirm_delete(const QString& name);
    void confirm_overwrite(const QString& name);
    void _refresh();
    void _refresh_local();
    void _transfer_done();
    void _progress_update(const QString& transferred, const QString& total, const QString& path);
    void _set_status(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void connect_model();
    void connect_widgets();
    void style_widgets();
    void _set_btns(bool idle);
    void _enablebtns() { _set_btns(true); }
    void _disablebtns() { _set_btns(false); }
    void enter_busy();
    void answer(const QString& title, const QString& text);
    [[nodiscard]] QStringList selected_names(QTreeWidget* tree) const;

    QThreadPool m_pool;
    std::unique_ptr<Ui::FileTransferForm> m_ui;
    bool m_active = false;
    bool m_closed = false;
    bool m_downloading = false;
    std::unique_ptr<SftpItemModel> m_model;
    std::function<void()> m_close_cb;
};

// Opens the transfer window on sftp: the remote side starts in the login directory, the
// local side in the user's home directory. Returns nullptr when the first remote listing
// failed; error (when given) then receives the reason for the user, and no window shows.
FileTransferDialog* make_filetransfer_dialog(std::shared_ptr<SftpSession> sftp, std::function<void()> close_cb,
                                             QString* error = nullptr);

} // namespace orben
