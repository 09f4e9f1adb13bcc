#include "client/app/file_transfer_opener.h"

#include "client/connection/hpcclient.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/file_transfer/window/dialog.h"
#include "client/widgets/connection_window.h"
#include "client/widgets/common/message.h"

#include <QCoreApplication>
#include <QApplication>
#include <QPointer>

#include <map>

namespace orben {

namespace {

// The open transfer windows by system and user, so that a new login of the same user on the
// same system finds the window that its lost connection left waiting, instead of opening
// a second one.
std::map<QString, QPointer<FileTransferDialog>>& registry() {
    static std::map<QString, QPointer<FileTransferDialog>> windows;
    return windows;
}

QString window_key(const SystemWindow* owner, const HpcConnection* connection) {
    const auto* system = qobject_cast<const ConnectionWindow*>(owner);
    if (!system || !connection)
        return {};
    return system->system_name() + QLatin1Char('/') + connection->login_info().username;
}

// The open window of key, or nullptr.
FileTransferDialog* registered(const QString& key) {
    if (key.isEmpty())
        return nullptr;
    const auto it = registry().find(key);
    if (it == registry().end())
        return nullptr;
    if (!it->second || it->second->closed()) {
        registry().erase(it);
        return nullptr;
    }
    return it->second;
}

void bring_to_front(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

QWidget* open_transfer_window(std::shared_ptr<SftpSession> sftp, SystemWindow* owner, HpcConnection* connection,
                              std::function<void()> on_close) {
    const QString key = window_key(owner, connection);
    if (FileTransferDialog* open = registered(key)) {
        if (open->waiting_for_connection()) {
            open->reattach(std::move(sftp), std::move(on_close));
            bind_transfer_window(open, owner, connection);
        } else {
            SftpSession::close_detached(std::move(sftp)); // it has a session of its own
        }
        bring_to_front(open);
        return open;
    }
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
    if (!key.isEmpty())
        registry()[key] = window;
    return window;
}

bool transfer_window_waiting(const SystemWindow* owner, const HpcConnection* connection) {
    const FileTransferDialog* open = registered(window_key(owner, connection));
    return open && open->waiting_for_connection();
}

void reattach_waiting_transfer(SystemWindow* window) {
    auto* system = qobject_cast<ConnectionWindow*>(window);
    if (system && transfer_window_waiting(system, system->connection().get()))
        system->open_file_transfer(); // off this thread: the new session, then the opener above
}

void bind_transfer_window(QWidget* transfer_window, SystemWindow* owner, HpcConnection* connection) {
    auto* dialog = qobject_cast<FileTransferDialog*>(transfer_window);
    if (!dialog)
        return;
    if (owner)
        dialog->hold_binding(
            QObject::connect(owner, &SystemWindow::close_signal, dialog, &FileTransferDialog::close_with_owner));
    if (connection) {
        dialog->hold_binding(QObject::connect(connection, &HpcConnection::connection_lost, dialog,
                                              &FileTransferDialog::connection_lost));
        if (const std::optional<QString> reason = connection->lost_reason()) // lost before it opened
            QMetaObject::invokeMethod(
                dialog, [dialog, reason = *reason] { dialog->connection_lost(reason); }, Qt::QueuedConnection);
    }
}

} // namespace orben
