#pragma once
// Forwards one TCP port of the workstation through a system's SSH connection to a host and
// port the login host can reach. The dialog collects the values; HpcConnection::forward_port
// makes the forward.
#include "client/connection/hpcclient.h"

#include <QDialog>

#include <memory>
#include <optional>

namespace Ui {
class ForwardPortDialog;
}

namespace orben {

class Settings;

// "Forward 127.0.0.1:18022 → 127.0.0.1:22 active": the line a window shows for a forward.
QString forward_text(const ActiveForward& forward);

// A port field's text as a TCP port number (1 to 65535); nothing for an empty field or a
// number outside that range, which the field's validator lets through.
std::optional<int> tcp_port_from_text(const QString& text);

class ForwardPortDialog : public QDialog {
    Q_OBJECT
public:
    // settings may be null: the fields then start empty.
    ForwardPortDialog(QWidget* parent, std::shared_ptr<HpcConnection> connection, const Settings* settings);
    ~ForwardPortDialog() override;

    // Makes the forward, tells the user when it fails, and closes the dialog. Ports that are
    // empty or out of range are refused with a message, the dialog staying open to fix them.
    void handle_forward();

    // The forward the dialog made, once it stands; nothing after a failure or Cancel.
    [[nodiscard]] const std::optional<ActiveForward>& forwarded() const { return m_forwarded; }

private:
    std::unique_ptr<Ui::ForwardPortDialog> m_ui;
    std::shared_ptr<HpcConnection> m_connection;
    std::optional<ActiveForward> m_forwarded;
};

} // namespace orben
