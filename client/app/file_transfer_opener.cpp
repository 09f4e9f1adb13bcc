#include "client/app/file_transfer_opener.h"

#include "client/connection/hpcclient.h"
#include "client/file_transfer/window/dialog.h"
#include "client/widgets/connection_window.h"
#include "client/widgets/common/message.h"

#include <QCoreApplication>
#include <QApplication>

namespace orben {

QWidget* open_transfer_window(std::shared_ptr<SftpSession> sftp, SystemWindow* owner, HpcConnection* connection,
                              std::function<void()> on_close) {
    QString error;
    FileTransferDialog* window = make_filetransfer_dialog(std::move(sftp), std::move(on_close), &error);
    if (!window) {
        warning_message(
            QApplication::activeWindow(),
            QCoreApplication::translate("FileTransferOpener", "Unable to open the file transfer window:\n") + error);
        return nullptr;
    }
    bind_transfer_window(window, owner, connection);
    // Which system and account the window works on, as the title says it.
    if (const auto* system = qobject_cast<ConnectionWindow*>(owner); system && connection)
        window->set_system(system->system_name(), connection->login_info().username);
    return window;
}

void bind_transfer_window(QWidget* transfer_window, SystemWindow* owner, HpcConnection* connection) {
    auto* dialog = qobject_cast<FileTransferDialog*>(transfer_window);
    if (!dialog)
        return;
    if (owner)
        QObject::connect(owner, &SystemWindow::close_signal, dialog, &FileTransferDialog::close_with_owner);
    if (connection) {
        QObject::connect(connection, &HpcConnection::connection_lost, dialog, &FileTransferDialog::connection_lost);
        if (const std::optional<QString> reason = connection->lost_reason()) // lost before it opened
            QMetaObject::invokeMethod(
                dialog, [dialog, reason = *reason] { dialog->connection_lost(reason); }, Qt::QueuedConnection);
    }
}

} // namespace orben
