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
// One window per system and user (owner a ConnectionWindow): when one is open already it is
// brought to the front instead; when it waits after a lost connection, it takes sftp as
// its new session, binds to the new owner and connection, and its queue goes on.
QWidget* open_transfer_window(std::shared_ptr<SftpSession> sftp, SystemWindow* owner, HpcConnection* connection,
                              std::function<void()> on_close);

// Whether a transfer window of owner's system and connection's user waits for a connection.
[[nodiscard]] bool transfer_window_waiting(const SystemWindow* owner, const HpcConnection* connection);
// For a system window just made by a login: when a transfer window of its system and user
// waits, the window opens its file transfer, which takes that window over.
void reattach_waiting_transfer(SystemWindow* window);

// The transfer window belongs to its system window and its connection: it closes when the
// system window sends close_signal (its own close, a key pull, the login window closing).
// When the connection is lost it stays, its queue waiting, and these ties are cut, so that
// the old system window closing later leaves it alone. Windows that are not transfer
// windows (a test's stand-in) are left alone.
void bind_transfer_window(QWidget* transfer_window, SystemWindow* owner, HpcConnection* connection);

} // namespace orben
