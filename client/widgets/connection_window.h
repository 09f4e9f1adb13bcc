#pragma once
// What every system window does because it works on one connection: its status line, its
// background operations, and how it goes down with the connection. The cluster and the
// cloud window differ in what they show; they lose and close their connection alike.
//
// Lost (the transport found the connection dead): the window gives up its running operation,
// stops its own work, closes what depends on the connection (a dialog, its question boxes;
// the file transfer window only when it cannot wait for a new connection: the one of this
// build stays, its queue waiting, and a new login of the same user takes it over) and the
// connection, says "Connection to <System> lost: <reason>" in its status line and emits
// lost_signal once. It stays open to show why.
// Closed: the same going down, then close_signal exactly once.
//
// Both kinds of window also show the port forwards the user made, with Stop, and have a
// Disconnect button that asks first; these behave alike and live here.
#include "client/widgets/common/background_operation.h"
#include "client/widgets/common/forwards_list.h"
#include "client/widgets/system_window.h"

#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;

namespace orben {

class HpcConnection;
class Logger;

class ConnectionWindow : public SystemWindow {
    Q_OBJECT
public:
    [[nodiscard]] const std::shared_ptr<HpcConnection>& connection() const { return m_connection; }
    [[nodiscard]] bool lost() const { return m_lost; }
    // The system's name as the user reads it ("Pallix").
    [[nodiscard]] const QString& system_name() const { return m_system; }
    // Whether a background operation is running (the tools' lane aside).
    [[nodiscard]] bool busy() const { return m_ops->busy(); }
    // Whether a tool's operation is running.
    [[nodiscard]] bool tool_busy() const { return m_tools->busy(); }

    // An outcome in the status line.
    virtual void set_status(const QString& text);
    // A failure in the status line; it stays there until the next outcome.
    virtual void set_failure(const QString& text);
    // The status line's text without its "Copy details" link.
    [[nodiscard]] const QString& status_text() const { return m_status; }
    // What the status line tells on demand (its tooltip): the tunnels' local ports, from
    // the moment the connection is shown as established.
    [[nodiscard]] QString status_details() const;
    void show_connection_status();

    // Gives up the running operation; the window is usable again at once.
    void handle_cancel();
    // The transport found the connection dead: the window says so, closes what depends on
    // the connection and tells the login window (lost_signal); it stays open to show why.
    void handle_connection_lost(const QString& reason);
    // Disconnect: asks whether to disconnect (saying so when transfers still run, which
    // then end) and closes the window unless the answer is "no". After a loss there is
    // nothing left to disconnect: it closes at once.
    void handle_close_session();
    // Opens the file transfer window on this connection (or brings back the one that waits
    // for a new connection of this system and user).
    virtual void open_file_transfer() = 0;
    // The open file transfer window, or nullptr.
    [[nodiscard]] virtual QWidget* transfer_window() const = 0;

protected:
    // system names the window in the lost text; log is the window's own category.
    ConnectionWindow(QString system, std::shared_ptr<HpcConnection> connection, const Logger& log);
    // Closes the connection unless closed already, so that the operations' waits end at
    // once, and waits for them.
    ~ConnectionWindow() override;

    // The form's status label; set once by the window after its form is built.
    void set_status_label(QLabel* label) { m_status_label = label; }
    [[nodiscard]] QLabel* status_label() const { return m_status_label; }
    // The form's Disconnect button, whose question carries title; set once. It reads
    // "Close" once the connection is lost.
    void set_disconnect_button(QPushButton* button, QString title);
    // The form's table of forwards and its Stop button; set once. A stopped forward is said
    // in the status line; Stop ends when the connection goes.
    void set_forwards_list(QTableWidget* table, QPushButton* stop, ForwardsShown shown);
    [[nodiscard]] ForwardsList* forwards_list() const { return m_forwards; }
    // After the port forward dialog: the list shows the forward it made (if any) and the
    // status line says so.
    void show_forward_made(const std::optional<ActiveForward>& made);
    [[nodiscard]] BackgroundOperations& operations() const { return *m_ops; }
    // Neither closed nor lost: actions that need the connection may start.
    [[nodiscard]] bool usable() const { return !m_closed && !m_lost; }
    [[nodiscard]] bool closed() const { return m_closed; }

    // Runs work as the window's operation, with "<what> ..." in the status line; failures go
    // to the status line unless failed is given. Refused while another runs, and once the
    // window is closed or lost.
    bool run(const QString& what, BackgroundOperations::Work work, BackgroundOperations::Failed failed = {});
    // The same on a lane of its own, for the tools (file transfer): they never wait behind
    // an operation of the window (a listing the session manager holds up), nor it behind them.
    bool run_tool(const QString& what, BackgroundOperations::Work work);
    [[nodiscard]] BackgroundOperations& tool_operations() const { return *m_tools; }

    // Gives up the operation, stops the window's own work, closes its dependents and the
    // connection. Lost, closed and a destructor all go through here.
    void go_down();
    // The window's own work that would outlive the connection (timers, managers).
    virtual void stop_own_work() {}
    // Closes what works on the connection. This one rejects the window's question boxes,
    // which would act on a dead connection; a window closes its own dependents first.
    virtual void close_dependents();
    // Shows the buttons for the state after a loss or a close.
    virtual void show_gone() = 0;
    // For close_dependents: after a loss a transfer window that can wait for a new
    // connection is left to wait; otherwise it closes, its transfers cancelled without
    // another question (Disconnect asked, or a close needs none).
    void release_transfer_window(QWidget* transfer);

    void closeEvent(QCloseEvent* event) override;

private:
    bool start_on(BackgroundOperations& lane, const QString& what, BackgroundOperations::Work work,
                  BackgroundOperations::Failed failed);

    QString m_system;
    std::shared_ptr<HpcConnection> m_connection;
    const Logger& m_log;
    BackgroundOperations* m_ops = nullptr;
    BackgroundOperations* m_tools = nullptr;
    QLabel* m_status_label = nullptr;
    QPushButton* m_disconnect = nullptr;
    QString m_disconnect_title; // the disconnect question's title
    ForwardsList* m_forwards = nullptr;
    QString m_status; // the status line's text
    bool m_closed = false;
    bool m_lost = false;
};

} // namespace orben
