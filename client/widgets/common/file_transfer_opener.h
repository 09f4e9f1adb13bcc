#pragma once
// How the system windows open the file transfer window. Both the cluster and the cloud
// window call open_transfer_window unless a test has put another opener in its place, and
// then tie the window to themselves and their connection with bind_transfer_window.
#include <QWidget>

#include <functional>
#include <memory>

namespace orben {

class HpcConnection;
class SftpSession;
class SystemWindow;

// Opens the file transfer window on an SFTP session; on_close is called when it closes.
// Returns the window, or nullptr when it could not be opened.
using FileTransferOpener = std::function<QWidget*(std::shared_ptr<SftpSession> sftp, std::function<void()> on_close)>;

// The real opener: make_filetransfer_dialog, with a warning box on the active window when
// the session is already closed (no broken window is shown).
QWidget* open_transfer_window(std::shared_ptr<SftpSession> sftp, std::function<void()> on_close);

// The transfer window belongs to its system window and its connection: it closes when the
// system window sends close_signal (its own close, a key pull, the login window closing),
// and when the connection is lost, after marking its unfinished transfers failed with the
// reason. Windows that are not transfer windows (a test's stand-in) are left alone.
void bind_transfer_window(QWidget* transfer_window, SystemWindow* owner, HpcConnection* connection);

} // namespace orben
