#pragma once
// The application's file transfer window for the system windows: installed as their default
// opener (set_default_file_transfer_opener) with this build's system windows, so that the
// windows themselves need not know the transfer window.
#include "client/widgets/system_window.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace orben {

// Opens make_filetransfer_dialog on sftp and binds it to owner and connection (either may be
// null); a warning box on the active window when the session is already closed (no broken
// window is shown). Returns the window, or nullptr.
QWidget* open_transfer_window(std::shared_ptr<SftpSession> sftp, SystemWindow* owner, HpcConnection* connection,
                              std::function<void()> on_close);

// The transfer window belongs to its system window and its connection: it closes when the
// system window sends close_signal (its own close, a key pull, the login window closing),
// and when the connection is lost, after marking its unfinished transfers failed with the
// reason. Windows that are not transfer windows (a test's stand-in) are left alone.
void bind_transfer_window(QWidget* transfer_window, SystemWindow* owner, HpcConnection* connection);

} // namespace orben
