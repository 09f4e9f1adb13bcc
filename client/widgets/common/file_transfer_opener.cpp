/*
 * Passes the session and close callback to make_filetransfer_dialog; if that yields no window, the
 * error text it filled in goes into a warning and the caller gets nullptr.
 */
#include "client/widgets/common/file_transfer_opener.h"

#include "client/file_transfer/window/dialog.h"
#include "client/widgets/common/message.h"

#include <QApplication>

namespace orben {

QWidget* open_transfer_window(std::shared_ptr<SftpSession> sftp, std::function<void()> on_close) {
    QString error;
    FileTransferDialog* window = make_filetransfer_dialog(std::move(sftp), std::move(on_close), &error);
    if (!window)
        warning_message(QApplication::activeWindow(), QStringLiteral("Unable to open the file transfer window:\n") + error);
    return window;
}

} // namespace orben
