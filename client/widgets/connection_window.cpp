/*
 * Ties a window to one connection and takes both down together. Operations start through
 * start_on() on one of two lanes, and their outcome ends up in the status line. A loss arrives in
 * handle_connection_lost() and a close in closeEvent(); both set their flag first, then run
 * go_down() and show_gone(), then emit their signal. The flags m_lost and m_closed make usable()
 * false for good, which is what keeps new work and repeated loss reports out.
 */
#include "client/widgets/connection_window.h"

#include "client/counted_text.h"

#include "client/connection/hpcclient.h"
#include "client/logging.h"
#include "client/widgets/common/message.h"
#include "client/widgets/common/report.h"
#include "client/widgets/common/running_transfers.h"
#include "client/widgets/dialogs/forward_port.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>

namespace orben {

ConnectionWindow::ConnectionWindow(QString system, std::shared_ptr<HpcConnection> connection, const Logger& log)
    : m_system(std::move(system)), m_connection(std::move(connection)), m_log(log),
      m_ops(new BackgroundOperations(this)), m_tools(new BackgroundOperations(this)) {
    connect(m_connection.get(), &HpcConnection::connection_lost, this, &ConnectionWindow::handle_connection_lost);
    // Lost before this window was there to hear it: handled once the window is built.
    if (const std::optional<QString> reason = m_connection->lost_reason())
        QMetaObject::invokeMethod(
            this, [this, reason = *reason] { handle_connection_lost(reason); }, Qt::QueuedConnection);
}

ConnectionWindow::~ConnectionWindow() {
    // The pool's tasks wait on this connection; closed, their waits end at once.
    if (!m_closed)
        m_connection->close();
    // The wait has to happen here: the lanes are child objects, which QObject's destructor would
    // delete only after this class's own members are gone, while a task could still be running.
    for (BackgroundOperations* lane : {m_ops, m_tools}) {
        lane->abandon();
        lane->wait();
    }
}

// --- Status line ---------------------------------------------------------------------------

void ConnectionWindow::set_status(const QString& text) {
    m_status = text;
    show_status(m_status_label, text);
}

void ConnectionWindow::set_failure(const QString& text) {
    // Only failures are logged here; set_status() leaves no trace in the log.
    m_log.warning(text);
    m_status = text;
    show_status_failure(m_status_label, text);
}

void ConnectionWindow::show_connection_status() {
    set_status(tr("Connection Established (SSH Port: %1, Web Port: %2)")
                   .arg(m_connection->sshLocalPort())
                   .arg(m_connection->webLocalPort()));
}

// --- Forwards and Disconnect -----------------------------------------------------------------

void ConnectionWindow::set_forwards_list(QTableWidget* table, QPushButton* stop, ForwardsShown shown) {
    m_forwards = new ForwardsList(table, stop, m_connection, shown, this);
    connect(m_forwards, &ForwardsList::stopped, this, [this](const QString& text) { set_status(text); });
}

void ConnectionWindow::show_forward_made(const std::optional<ActiveForward>& made) {
    // After a loss or a close go_down() has already disabled the list, and the text that explains
    // the loss must stay in the status line.
    if (!usable() || !m_forwards)
        return;
    if (made) {
        m_forwards->add_made(*made);
        set_status(forward_text(*made));
    } else {
        m_forwards->refresh();
    }
}

void ConnectionWindow::set_disconnect_button(QPushButton* button, QString title) {
    m_disconnect = button;
    m_disconnect_title = std::move(title);
    connect(button, &QPushButton::clicked, this, &ConnectionWindow::handle_close_session);
}

void ConnectionWindow::handle_close_session() {
    if (lost()) { // nothing left to disconnect
        close();
        return;
    }
    // One question: the transfer window does not ask again.
    const int running = running_transfers_in(transfer_window());
    const QString text =
        running > 0 ? counted("orben::ConnectionWindow",
                              QT_TRANSLATE_N_NOOP("orben::ConnectionWindow",
                                                  "%n transfer(s) not finished yet. Disconnect and cancel them?"),
                              running)
                    : tr("Are you sure you want to disconnect?");
    const std::optional<QString> answer =
        message(this, m_disconnect_title, QStringLiteral("warning"), text,
                ButtonInfo{QStringLiteral("no"),
                           {QStringLiteral("yes"), QStringLiteral("no")},
                           {{QStringLiteral("yes"), tr("Disconnect")}, {QStringLiteral("no"), tr("Cancel")}}});
    // Only the answer "no" stops here; any other result, an empty optional included, goes on to
    // close().
    if (answer == QStringLiteral("no"))
        return;
    // A close from code is not spontaneous, so closeEvent() does not ask about the transfers a
    // second time.
    close();
}

// --- Background operations -----------------------------------------------------------------

bool ConnectionWindow::run(const QString& what, BackgroundOperations::Work work, BackgroundOperations::Failed failed) {
    return start_on(*m_ops, what, std::move(work), std::move(failed));
}

bool ConnectionWindow::run_tool(const QString& what, BackgroundOperations::Work work) {
    return start_on(*m_tools, what, std::move(work), {});
}

bool ConnectionWindow::start_on(BackgroundOperations& lane, const QString& what, BackgroundOperations::Work work,
                                BackgroundOperations::Failed failed) {
    if (!usable())
        return false;
    // run_tool() passes no handler, so a tool's failure is reported here; run() gets the same
    // unless its caller gave one.
    if (!failed)
        failed = [this](const BackgroundOperations::Failure& f) { set_failure(f.text()); };
    // The status text changes only once the lane has taken the work. A refused start therefore
    // leaves the text of the operation that is already running.
    if (!lane.start(what, BackgroundOperations::default_deadline(), std::move(work), std::move(failed)))
        return false;
    //: An operation under way in the status line: "Listing VNC sessions ..."
    set_status(tr("%1 ...").arg(what));
    return true;
}

void ConnectionWindow::handle_cancel() { m_ops->cancel(); }

// --- Losing and closing --------------------------------------------------------------------

void ConnectionWindow::go_down() {
    // The connection closes last, after everything that uses it was told to stop. When a lost
    // window is closed later, all of this runs a second time, so each step, including the
    // overrides of stop_own_work() and close_dependents(), must bear being repeated.
    m_ops->abandon();
    m_tools->abandon();
    if (m_forwards) // its forwards end with the connection
        m_forwards->set_enabled(false);
    stop_own_work();
    close_dependents();
    m_connection->close();
}

void ConnectionWindow::release_transfer_window(QWidget* transfer) {
    // m_lost stays true when a lost window is closed later, so a transfer window that waits for a
    // new connection survives that close too. Without a loss it is closed even if it could wait.
    if (!transfer || (m_lost && waits_for_connection(transfer)))
        return;
    close_cancelling_transfers(transfer);
}

void ConnectionWindow::close_dependents() {
    // findChildren() searches all levels, so boxes raised by this window's dialogs are rejected as
    // well.
    for (QMessageBox* box : findChildren<QMessageBox*>())
        box->reject();
}

void ConnectionWindow::handle_connection_lost(const QString& reason) {
    // The signal and the constructor's queued call can both report the same loss; the second one
    // ends here.
    if (!usable())
        return;
    // Set before go_down(), so that a loss reported again while the connection is being closed
    // returns at the check above.
    m_lost = true;
    m_log.error(QStringLiteral("Connection to %1 lost: %2").arg(m_system, reason));
    const QString text = tr("Connection to %1 lost: %2").arg(m_system, reason);
    go_down();
    // Comes after go_down() so that the reason replaces whatever the status line was given on the
    // way down.
    set_failure(text);
    if (m_disconnect)
        m_disconnect->setText(tr("Close"));
    show_gone();
    // The window stays, marked, to show why; the login window offers a new login and
    // closes it when that one opens.
    Q_EMIT lost_signal(text);
}

void ConnectionWindow::closeEvent(QCloseEvent* event) {
    // The title bar's close (the only spontaneous one) while transfers run: the one question
    // before they end. The login window's closes asked already, or need none.
    if (!m_closed && !m_lost && event->spontaneous()) {
        if (const int n = running_transfers_in(transfer_window()); n > 0 && !confirm_cancel_transfers(this, n)) {
            // Nothing has been stopped or marked at this point, so a refused close leaves the
            // window as usable as before.
            event->ignore();
            return;
        }
    }
    if (!m_closed) {
        // Set before go_down() and the signal, so that another close() called from either skips
        // this block and is merely accepted. A lost window still comes through here once, and so
        // emits close_signal after its lost_signal.
        m_closed = true;
        go_down();
        show_gone();
        Q_EMIT close_signal(); // once: a closed window stays closed
    }
    event->accept();
}

} // namespace orben
