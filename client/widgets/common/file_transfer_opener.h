#pragma once
// How the system windows open the file transfer window. Both the cluster and the cloud
// window call open_transfer_window unless a test has put another opener in its place.
#include <QWidget>

#include <functional>
#include <memory>

namespace orben {

class SftpSession;

// Opens the file transfer window on an SFTP session; on_close is called when it closes.
// Returns the window, or nullptr when it could not be opened.
using FileTransferOpener =
    std::function<QWidget*(std::shared_ptr<SftpSession> sftp, std::function<void()> on_close)>;

// The real opener: make_filetransfer_dialog, with a warning box on the active window when
// the first remote listing fails (no broken window is shown).
QWidget* open_transfer_window(std::shared_ptr<SftpSession> sftp, std::function<void()> on_close);

} // namespace orben
