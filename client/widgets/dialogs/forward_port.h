#pragma once
// Forwards one TCP port of the workstation through a system's SSH connection to a host and
// port the login host can reach. The dialog collects the values; HpcConnection makes the
// forward. The host name is looked up off the GUI thread, with a deadline: the dialog stays
// responsive meanwhile, and Cancel (or the deadline) drops a lookup that does not answer.
#include "client/connection/hpcclient.h"
#include "client/widgets/common/detached_call.h"

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <functional>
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

    // Starts the forward: checks the port and looks the host up in the background, then
    // makes the forward, tells the user when it fails, and closes the dialog. Ports that are
    // empty or out of range are refused at once with a message, the dialog staying open to
    // fix them.
    void handle_forward();

    // The forward the dialog made, once it stands; nothing after a failure or Cancel.
    [[nodiscard]] const std::optional<ActiveForward>& forwarded() const { return m_forwarded; }
    // Whether the port check and lookup are still under way.
    [[nodiscard]] bool looking_up() const { return m_lookup.running(); }

    // How long the lookup may take (10 s); tests shorten it, zero restores it.
    static void set_lookup_deadline(std::chrono::milliseconds deadline);
    // What checks the port and resolves the host (HpcConnection::check_forward); tests put
    // their own, an empty one restores it. Called on the lookup's thread.
    using Check = std::function<QString(int local_port, const QString& remote_host)>;
    static void set_check(Check check);

private:
    struct Request {
        int local_port;
        QString remote_host;
        int remote_port;
        bool listen_all;
    };
    void start_forward(const Request& request, const QString& address);
    void show_failure(const QString& kind, const QString& reason);
    void set_busy(bool busy);

    std::unique_ptr<Ui::ForwardPortDialog> m_ui;
    std::shared_ptr<HpcConnection> m_connection;
    std::optional<ActiveForward> m_forwarded;
    DetachedCall m_lookup{this};
    QTimer m_deadline;
};

} // namespace orben
