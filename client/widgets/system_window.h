#pragma once
// The windows a login opens, one per system, as the login window sees them: a top-level
// window that owns its HpcConnection, closes it when it closes, and then emits close_signal
// exactly once. The factories are injected into the login window so tests can swap them.
#include <QWidget>

#include <functional>
#include <memory>

namespace orben {

class HpcConnection;
class Settings;
class SftpSession;

class SystemWindow : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
Q_SIGNALS:
    void close_signal();
    // The system's connection was lost; message says so ("Connection to Pallix lost: ...").
    // Emitted once; the window stays open, marked, to show why, and emits close_signal only
    // when it is closed.
    void lost_signal(const QString& message);
};

struct SystemWindowFactories {
    // make_pallix(connection, settings), make_zorvin(connection, settings)
    std::function<SystemWindow*(std::shared_ptr<HpcConnection>, Settings*)> pallix;
    std::function<SystemWindow*(std::shared_ptr<HpcConnection>, Settings*)> zorvin;
    // make_tessik(login window, connection, settings)
    std::function<SystemWindow*(QWidget*, std::shared_ptr<HpcConnection>, Settings*)> tessik;
};

// How a system window opens its file transfer window: on an SFTP session of the owner's
// connection, tied to the owner (it closes with it) and to the connection (its unfinished
// transfers fail when the connection is lost); on_close is called when it closes. Returns
// the window, or nullptr when it could not be opened (the opener has told the user why).
using FileTransferOpener = std::function<QWidget*(std::shared_ptr<SftpSession> sftp, SystemWindow* owner,
                                                  HpcConnection* connection, std::function<void()> on_close)>;

// The opener every system window uses unless a test gave it another. The application
// installs the real transfer window (client/app/file_transfer_opener.h); without one, File
// Transfer reports that this build has no transfer window.
void set_default_file_transfer_opener(FileTransferOpener opener);
[[nodiscard]] FileTransferOpener default_file_transfer_opener();

} // namespace orben
