// The queue side of the transfer window: starting transfers (buttons and drags), the
// questions of running entries, cancelling.
#include "client/file_transfer/window/dialog.h"

#include "client/file_transfer/window/file_list_model.h"

#include "ui_filetransfer.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

namespace orben {

void FileTransferDialog::handle_upload() {
    if (m_waiting) // the local pane's menu too: no new work for a dead connection
        return;
    const QStringList names = selected_names(m_ui->treewidget_local);
    if (!names.isEmpty())
        m_model->start_upload(names);
}

void FileTransferDialog::handle_download() {
    const QStringList names = selected_names(m_ui->treewidget);
    if (!names.isEmpty())
        m_model->start_download(names);
}

// Cancels the selected entries of the list (every unfinished one when none is selected).
void FileTransferDialog::handle_cancel() {
    const QModelIndexList rows = m_ui->queue_view->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        queue()->cancel_all();
        return;
    }
    for (const QModelIndex& i : rows)
        queue()->cancel(i.data(Qt::UserRole).toInt());
}

// --- questions -------------------------------------------------------------------------------

// A box of its own per entry, not modal: the panes and the other entries go on meanwhile.
// Its default and its Escape answer are the ones that change nothing.
void FileTransferDialog::show_question(int id, const QString& name, const TransferQuestion& q) {
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setIcon(QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(q.details);
    if (q.kind == TransferQuestion::Overwrite) {
        box->setWindowTitle(tr("Confirm Overwrite"));
        box->setText(tr("%1 exists. Overwrite?").arg(q.path));
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::Cancel);
        // Named by what they do; the standard buttons keep their roles and answers.
        box->button(QMessageBox::Yes)->setText(tr("Overwrite"));
        box->button(QMessageBox::YesToAll)->setText(tr("Overwrite All"));
        box->button(QMessageBox::No)->setText(tr("Skip"));
        box->setDefaultButton(QMessageBox::No);
        box->setEscapeButton(QMessageBox::Cancel);
    } else if (!q.refusal.isEmpty()) {
        // The partial file cannot be trusted to continue the source: start again or skip.
        box->setWindowTitle(tr("Resume Transfer"));
        box->setText(tr("%1 holds part of %2 from an earlier transfer, but it cannot be resumed: %3. "
                        "Transfer the whole file again?")
                         .arg(q.path, name, q.refusal));
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::Ignore);
        box->button(QMessageBox::Yes)->setText(tr("Overwrite"));
        box->button(QMessageBox::Ignore)->setText(tr("Skip"));
        box->setDefaultButton(QMessageBox::Yes);
        box->setEscapeButton(QMessageBox::Ignore);
    } else {
        box->setWindowTitle(tr("Resume Transfer"));
        box->setText(tr("%1 holds part of %2 from an earlier transfer. Resume it?").arg(q.path, name));
        box->setStandardButtons(QMessageBox::Retry | QMessageBox::Yes | QMessageBox::Ignore);
        box->button(QMessageBox::Retry)->setText(tr("Resume"));
        box->button(QMessageBox::Yes)->setText(tr("Overwrite"));
        box->button(QMessageBox::Ignore)->setText(tr("Skip"));
        box->setDefaultButton(QMessageBox::Retry);
        box->setEscapeButton(QMessageBox::Ignore);
    }
    connect(box, &QMessageBox::finished, this, [this, id, box](int) {
        QAbstractButton* clicked = box->clickedButton();
        const QMessageBox::StandardButton b = clicked ? box->standardButton(clicked) : QMessageBox::NoButton;
        m_questions.erase(id);
        queue()->answer(id, b == QMessageBox::NoButton ? Answer::Cancel : static_cast<Answer>(int(b)));
    });
    m_questions[id] = box;
    box->open();
}

void FileTransferDialog::entry_finished(int id) {
    // Canceled while its question was open: the box has nothing left to ask.
    if (QMessageBox* box = question_box(id)) {
        m_questions.erase(id);
        box->disconnect(this);
        box->close();
    }
    update_buttons();
}

// --- drag and drop ---------------------------------------------------------------------------

namespace {
// The pane a drag started in ("local" or "remote") and its names; empty for outside drags.
std::pair<QString, QStringList> pane_drag(const QMimeData* mime) {
    const QByteArray raw = mime->data(QString::fromLatin1(FileListModel::PANE_MIME));
    if (raw.isEmpty())
        return {};
    QStringList lines = QString::fromUtf8(raw).split(QLatin1Char('\n'));
    const QString pane = lines.takeFirst();
    return {pane, lines};
}

QStringList local_files(const QMimeData* mime) {
    QStringList paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}
} // namespace

// A drag from the other pane transfers; files from the desktop dropped on the remote pane
// (or anywhere else in the window) are uploaded into the remote directory.
bool FileTransferDialog::handle_pane_drop(bool onto_local, QDropEvent* event) {
    if (m_waiting)
        return false;
    const auto [pane, names] = pane_drag(event->mimeData());
    if (!pane.isEmpty()) {
        if (pane == QLatin1String(onto_local ? "local" : "remote"))
            return false; // within one pane: nothing to do
        if (onto_local)
            m_model->start_download(names);
        else
            m_model->start_upload(names);
        return true;
    }
    if (onto_local)
        return false;
    const QStringList paths = local_files(event->mimeData());
    if (paths.isEmpty())
        return false;
    m_model->start_upload(paths); // absolute paths stay themselves when joined
    return true;
}

bool FileTransferDialog::eventFilter(QObject* watched, QEvent* event) {
    const bool local = watched == m_ui->treewidget_local->viewport();
    if (!local && watched != m_ui->treewidget->viewport())
        return QMainWindow::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        const auto [pane, names] = pane_drag(e->mimeData());
        const bool from_other = !pane.isEmpty() && pane != QLatin1String(local ? "local" : "remote");
        const bool from_desktop = pane.isEmpty() && !local && e->mimeData()->hasUrls();
        if (from_other || from_desktop) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        if (handle_pane_drop(local, e)) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
        return true;
    }
    default:
        return QMainWindow::eventFilter(watched, event);
    }
}

void FileTransferDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(ACCEPTED_MIME_TYPE)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileTransferDialog::dropEvent(QDropEvent* event) {
    if (handle_pane_drop(false, event))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace orben
