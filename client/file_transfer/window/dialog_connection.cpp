// The transfer window across a lost connection: it stays with its queue waiting, shows the
// remote side as disconnected, and takes over the session of a new login of the same user.
#include "client/file_transfer/window/dialog.h"

#include "client/connection/sftp/sftp_session.h"
#include "client/logging.h"

#include "ui_filetransfer.h"

#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("file_transfer_dialog")); }
} // namespace

void FileTransferDialog::wait_for_connection(const QString& reason) {
    if (m_closed || m_waiting)
        return;
    log().info(QStringLiteral("The transfers wait for a new connection"));
    m_waiting = true;
    drop_bindings();
    m_model->detach(); // the queue waits: see TransferQueue::suspend
    // The questions of stopped entries have nothing left to decide; they come again if
    // the rerun needs them.
    for (auto& [id, box] : std::map<int, QPointer<QMessageBox>>(m_questions))
        if (box)
            box->close();
    // Waiting, the window does not keep the client running once the login window has gone.
    setAttribute(Qt::WA_QuitOnClose, false);
    show_connection_state(reason);
    _set_status(tr("Connection lost: %1. The transfers continue when you log in again.").arg(reason));
    update_buttons();
}

void FileTransferDialog::reattach(std::shared_ptr<SftpSession> sftp, std::function<void()> close_cb) {
    if (m_closed || !m_waiting || !sftp)
        return;
    log().info(QStringLiteral("Connected again; the transfers go on"));
    m_close_cb = std::move(close_cb);
    m_waiting = false;
    setAttribute(Qt::WA_QuitOnClose, true);
    m_model->reattach(std::move(sftp));
    show_connection_state();
    _set_status(queue()->has_unfinished() ? tr("Connected again: the transfers continue.") : tr("Connected again."));
    update_buttons();
}

void FileTransferDialog::drop_bindings() {
    for (const QMetaObject::Connection& c : std::exchange(m_bindings, {}))
        QObject::disconnect(c);
}

void FileTransferDialog::show_connection_state(const QString& reason) {
    Ui::FileTransferForm& ui = *m_ui;
    if (!m_disconnected_lbl) {
        m_disconnected_lbl = new QLabel(ui.right_side_widget);
        m_disconnected_lbl->setObjectName(QStringLiteral("remote_disconnected_lbl"));
        m_disconnected_lbl->setWordWrap(true);
        m_disconnected_lbl->setTextFormat(Qt::PlainText);
        m_disconnected_lbl->setFrameShape(QFrame::StyledPanel);
        m_disconnected_lbl->setMargin(6);
        if (auto* layout = qobject_cast<QVBoxLayout*>(ui.right_side_widget->layout()))
            layout->insertWidget(0, m_disconnected_lbl);
    }
    if (m_waiting)
        m_disconnected_lbl->setText(tr("Disconnected: %1\nLog in to the system again as the same user: "
                                       "this window then continues its transfers.")
                                        .arg(reason));
    m_disconnected_lbl->setVisible(m_waiting);
    // The remote side's toolbar, path and list need the connection; the local side does not.
    ui.remote_groupbox->setEnabled(!m_waiting);
    ui.treewidget->setEnabled(!m_waiting);
}

} // namespace orben
