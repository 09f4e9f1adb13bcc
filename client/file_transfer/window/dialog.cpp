#include "client/file_transfer/window/dialog.h"

#include "client/connection/ssh/error.h"
#include "client/file_transfer/drives.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/window/tree_item.h"
#include "client/logging.h"
#include "client/widgets/common/message.h"

#include "ui_filetransfer.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QInputDialog>
#include <QMimeData>
#include <QStyle>
#include <QUrl>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("file_transfer_dialog")); }
QString text_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

static_assert(int(Answer::Yes) == int(QMessageBox::Yes) && int(Answer::YesToAll) == int(QMessageBox::YesToAll) &&
              int(Answer::No) == int(QMessageBox::No) && int(Answer::Cancel) == int(QMessageBox::Cancel));

// Replaces the rows in one step: a sorted tree would otherwise re-sort after every row.
void fill_tree(QTreeWidget* tree, const QList<QTreeWidgetItem*>& rows) {
    tree->setUpdatesEnabled(false);
    tree->setSortingEnabled(false);
    tree->clear();
    tree->addTopLevelItems(rows);
    tree->setSortingEnabled(true);
    tree->setUpdatesEnabled(true);
}

QString time_text(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
} // namespace

FileTransferDialog::FileTransferDialog(const QString& local_dir, std::shared_ptr<SftpSession> sftp,
                                       std::function<void()> close_cb, QWidget* parent)
    : QMainWindow(parent), m_ui(new Ui::FileTransferForm) {
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    m_model = std::make_unique<SftpItemModel>(local_dir, std::move(sftp), &m_pool); // throws: no window
    connect_model();
    connect_widgets();
    style_widgets();
    for (QWidget* w : {static_cast<QWidget*>(m_ui->upload_btn), static_cast<QWidget*>(m_ui->download_btn),
                       static_cast<QWidget*>(m_ui->delete_local_btn), static_cast<QWidget*>(m_ui->delete_remote_btn)})
        w->setEnabled(false);
    show();
    chdir_local(local_dir);
    m_ui->treewidget->sortByColumn(0, Qt::AscendingOrder);
    m_ui->treewidget_local->sortByColumn(0, Qt::AscendingOrder);
    m_close_cb = std::move(close_cb);
    _enablebtns();
    _refresh();
    _refresh_local();
    m_ui->drivelist->addItems(drive_list());
}

FileTransferDialog::~FileTransferDialog() {
    if (m_model)
        m_model->close();
}

void FileTransferDialog::connect_model() {
    SftpItemModel* m = m_model.get();
    connect(m, &SftpItemModel::ask_delete_confirmation, this, &FileTransferDialog::confirm_delete);
    connect(m, &SftpItemModel::ask_overwrite_confirmation, this, &FileTransferDialog::confirm_overwrite);
    connect(m, &SftpItemModel::entire_transfer_complete, this, &FileTransferDialog::_transfer_done);
    connect(m, &SftpItemModel::model_refresh, this, &FileTransferDialog::_refresh);
    connect(m, &SftpItemModel::progress_update, this, &FileTransferDialog::_progress_update);
    connect(m, &SftpItemModel::status_update, this, &FileTransferDialog::_set_status);
}

void FileTransferDialog::connect_widgets() {
    Ui::FileTransferForm& ui = *m_ui;
    connect(ui.dotdot_remote_btn, &QToolButton::clicked, this, &FileTransferDialog::chdir_remote_dotdot);
    connect(ui.dotdot_local_btn, &QToolButton::clicked, this, &FileTransferDialog::chdir_local_dotdot);
    connect(ui.show_dotfiles_remote, &QCheckBox::stateChanged, this, &FileTransferDialog::_refresh);
    connect(ui.show_dotfiles_local, &QCheckBox::stateChanged, this, &FileTransferDialog::_refresh_local);
    connect(ui.treewidget, &QTreeWidget::itemDoubleClicked, this, &FileTransferDialog::select_entry);
    connect(ui.treewidget_local, &QTreeWidget::itemDoubleClicked, this, &FileTransferDialog::select_entry_local);
    connect(ui.treewidget, &QTreeWidget::itemSelectionChanged, this, &FileTransferDialog::selection);
    connect(ui.treewidget_local, &QTreeWidget::itemSelectionChanged, this, &FileTransferDialog::selection_local);
    connect(ui.upload_btn, &QToolButton::clicked, this, &FileTransferDialog::handle_upload);
    connect(ui.download_btn, &QToolButton::clicked, this, &FileTransferDialog::handle_download);
    connect(ui.drivelist, &QComboBox::activated, this, &FileTransferDialog::change_drive);
    connect(ui.newfolder_local_btn, &QToolButton::clicked, this, &FileTransferDialog::handle_mkfolderlocal);
    connect(ui.newfolder_remote_btn, &QToolButton::clicked, this, &FileTransferDialog::handle_mkfolderremote);
    connect(ui.delete_local_btn, &QToolButton::clicked, this, &FileTransferDialog::deletelocal);
    connect(ui.delete_remote_btn, &QToolButton::clicked, this, &FileTransferDialog::deleteremote);
    connect(ui.refresh_local_btn, &QToolButton::clicked, this, &FileTransferDialog::_refresh_local);
    // Refresh asks the server again (a redraw alone would never show changes made
    // elsewhere); the model's model_refresh then redraws the pane.
    connect(ui.refresh_remote_btn, &QToolButton::clicked, m_model.get(), &SftpItemModel::refresh_listing);
    connect(ui.cancel_btn, &QToolButton::clicked, this, &FileTransferDialog::handle_cancel);
}

void FileTransferDialog::style_widgets() {
    Ui::FileTransferForm& ui = *m_ui;
    QStyle* s = style();
    ui.dotdot_local_btn->setIcon(s->standardIcon(QStyle::SP_ArrowUp));
    ui.dotdot_remote_btn->setIcon(s->standardIcon(QStyle::SP_ArrowRight));
    for (QToolButton* b : {ui.newfolder_local_btn, ui.newfolder_remote_btn})
        b->setIcon(s->standardIcon(QStyle::SP_FileDialogNewFolder));
    for (QToolButton* b : {ui.delete_local_btn, ui.delete_remote_btn})
        b->setIcon(s->standardIcon(QStyle::SP_DialogCancelButton));
    for (QToolButton* b : {ui.refresh_local_btn, ui.refresh_remote_btn})
        b->setIcon(s->standardIcon(QStyle::SP_BrowserReload));
    ui.upload_btn->setIcon(s->standardIcon(QStyle::SP_ArrowRight));
    ui.download_btn->setIcon(s->standardIcon(QStyle::SP_ArrowLeft));
    // The arrows are the buttons' faces: big enough to hit.
    for (QToolButton* b : {ui.upload_btn, ui.download_btn})
        b->setIconSize(QSize(32, 32));

    QFont bold(QStringLiteral("Segoe UI"), 9);
    bold.setBold(true);
    const QList<QToolButton*> buttons{ui.dotdot_local_btn,    ui.newfolder_local_btn,  ui.delete_local_btn,
                                      ui.refresh_local_btn,   ui.dotdot_remote_btn,    ui.newfolder_remote_btn,
                                      ui.delete_remote_btn,   ui.refresh_remote_btn,   ui.upload_btn,
                                      ui.download_btn,        ui.cancel_btn};
    for (QToolButton* b : buttons) {
        QPalette p = b->palette();
        p.setColor(QPalette::Button, QColor(203, 203, 203));
        b->setPalette(p);
        if (b != ui.upload_btn && b != ui.download_btn)
            b->setFont(bold);
    }
    QPalette p = ui.drivelist->palette();
    p.setColor(QPalette::Button, QColor(203, 203, 203));
    ui.drivelist->setPalette(p);
    for (QTreeWidget* t : {ui.treewidget, ui.treewidget_local})
        t->header()->setSortIndicatorShown(true);
}

void FileTransferDialog::_set_btns(bool idle) {
    Ui::FileTransferForm& ui = *m_ui;
    const bool local_sel = !ui.treewidget_local->selectedItems().isEmpty();
    const bool remote_sel = !ui.treewidget->selectedItems().isEmpty();
    ui.upload_btn->setEnabled(idle && local_sel);
    ui.delete_local_btn->setEnabled(idle && local_sel);
    ui.download_btn->setEnabled(idle && remote_sel);
    ui.delete_remote_btn->setEnabled(idle && remote_sel);
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui.dotdot_local_btn, ui.dotdot_remote_btn, ui.drivelist, ui.newfolder_local_btn, ui.newfolder_remote_btn,
             ui.refresh_local_btn, ui.refresh_remote_btn, ui.show_dotfiles_local, ui.show_dotfiles_remote})
        w->setEnabled(idle);
    ui.cancel_btn->setEnabled(!idle);
}

void FileTransferDialog::selection() {
    if (m_active)
        return;
    const bool any = !m_ui->treewidget->selectedItems().isEmpty();
    m_ui->download_btn->setEnabled(any);
    m_ui->delete_remote_btn->setEnabled(any);
}

void FileTransferDialog::selection_local() {
    if (m_active)
        return;
    const bool any = !m_ui->treewidget_local->selectedItems().isEmpty();
    m_ui->upload_btn->setEnabled(any);
    m_ui->delete_local_btn->setEnabled(any);
}

// --- drawing ---------------------------------------------------------------------------

void FileTransferDialog::_refresh() {
    const bool hidden = m_ui->show_dotfiles_remote->isChecked();
    QList<QTreeWidgetItem*> rows;
    for (const SftpAttributes& e : m_model->entries()) {
        if (!hidden && e.filename.startsWith(QLatin1Char('.')))
            continue;
        rows << new TreeItem(e.filename, time_text(e.mtime.value_or(0)), QString::number(e.size.value_or(0)),
                             e.longname.startsWith(QLatin1Char('d')));
    }
    fill_tree(m_ui->treewidget, rows);
    m_ui->current_remote_dir_lbl->setText(m_model->getcwd_remote());
}

void FileTransferDialog::_refresh_local() {
    const bool hidden = m_ui->show_dotfiles_local->isChecked();
    QList<QTreeWidgetItem*> rows;
    const QDir dir(m_model->getcwd_local());
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        const QFileInfo info(dir.filePath(name));
        if (!info.exists() || (!hidden && name.startsWith(QLatin1Char('.'))))
            continue;
        QString modified;
        const QDateTime t = info.lastModified();
        if (t.isValid())
            modified = t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        else
            log().debug(QStringLiteral("Could not get timestamp for: %1").arg(info.filePath()));
        rows << new TreeItem(name, modified, QString::number(info.size()), info.isDir());
    }
    fill_tree(m_ui->treewidget_local, rows);
    m_ui->current_local_dir_lbl->setText(QDir::fromNativeSeparators(m_model->getcwd_local()));
}

// --- navigation ------------------------------------------------------------------------

void FileTransferDialog::chdir_remote(const QString& path) {
    try {
        m_model->cwd_remote(path);
        _set_status(QStringLiteral("Changed remote directory to: %1").arg(path));
    } catch (const SshError& e) {
        log().warning(QStringLiteral("Unable to change directory to %1: %2").arg(path, text_of(e)));
        _set_status(QStringLiteral("Unable to change directory: ") + text_of(e));
    }
    _refresh();
}

void FileTransferDialog::chdir_local(const QString& path) {
    const QDir dir(path);
    if (!dir.exists() || !dir.isReadable()) {
        log().error(QStringLiteral("could not change local directory: %1 cannot be read").arg(path));
        return;
    }
    m_model->cwd_local(path);
    _refresh_local();
    _set_status(QStringLiteral("Changed local directory to: %1").arg(path));
}

void FileTransferDialog::chdir_remote_dotdot() {
    const QString cwd = m_model->getcwd_remote();
    chdir_remote(cwd.isEmpty() ? QStringLiteral("..") : remote_parent(cwd));
}

void FileTransferDialog::chdir_local_dotdot() {
    const QString canonical = QFileInfo(m_model->getcwd_local()).canonicalFilePath();
    QDir dir(canonical.isEmpty() ? QDir(m_model->getcwd_local()).absolutePath() : canonical);
    dir.cdUp();
    chdir_local(dir.path());
}

void FileTransferDialog::select_entry(QTreeWidgetItem* item) {
    if (m_active || !item)
        return;
    const QString name = item->text(0);
    bool dir = false;
    try {
        dir = m_model->is_dir(name);
    } catch (const SshError& e) {
        // The test itself failed (no permission, gone): the change reports why.
        chdir_remote(name);
        return;
    }
    if (dir)
        chdir_remote(name);
    else
        log().debug(QStringLiteral("Can't select nondirectory:  %1").arg(name));
}

void FileTransferDialog::select_entry_local(QTreeWidgetItem* item) {
    if (m_active || !item)
        return;
    const QString path = QDir(m_model->getcwd_local()).filePath(item->text(0));
    if (QFileInfo(path).isDir())
        chdir_local(path);
}

void FileTransferDialog::change_drive(int index) { chdir_local(m_ui->drivelist->itemText(index)); }

// --- transfers -------------------------------------------------------------------------

QStringList FileTransferDialog::selected_names(QTreeWidget* tree) const {
    QStringList names;
    for (QTreeWidgetItem* item : tree->selectedItems())
        names << item->text(0);
    return names;
}

void FileTransferDialog::enter_busy() {
    _disablebtns();
    m_active = true;
}

void FileTransferDialog::handle_upload() {
    enter_busy();
    m_downloading = false;
    m_model->start_upload(selected_names(m_ui->treewidget_local));
}

void FileTransferDialog::handle_download() {
    enter_busy();
    m_downloading = true;
    m_model->start_download(selected_names(m_ui->treewidget));
}

void FileTransferDialog::_transfer_done() {
    _enablebtns();
    m_active = false;
    if (m_downloading)
        _refresh_local();
}

void FileTransferDialog::handle_cancel() { m_model->cancel_q().put(true); }

void FileTransferDialog::_progress_update(const QString& transferred, const QString& total, const QString& path) {
    const qint64 done = transferred.toLongLong();
    const qint64 all = total.toLongLong();
    m_ui->progressbar->setMaximum(1000);
    if (all > 0) {
        // 128-bit intermediate: done * 1000 must not overflow for files near 2^63 bytes.
        const auto permille = qint64(static_cast<__int128>(done) * 1000 / all);
        const auto percent = qint64(static_cast<__int128>(done) * 100 / all);
        m_ui->progressbar->setValue(int(std::min<qint64>(permille, 1000)));
        _set_status(QStringLiteral("Transferred %1% of %2").arg(percent).arg(path));
    } else {
        // Size unknown (a special or growing file): show the bytes, keep the bar.
        _set_status(QStringLiteral("Transferred %1 bytes of %2").arg(done).arg(path));
    }
    log().debug(QStringLiteral("Transferred: %1 / %2 of %3").arg(transferred, total, path));
}

// --- questions -------------------------------------------------------------------------

void FileTransferDialog::answer(const QString& title, const QString& text) {
    const ButtonInfo buttons{QStringLiteral("yes"),
                             {QStringLiteral("yes"), QStringLiteral("yestoall"), QStringLiteral("no"),
                              QStringLiteral("cancel")}};
    const std::optional<QString> key = message(this, title, QStringLiteral("question"), text, buttons, true);
    const QMessageBox::StandardButton b = key ? button_for_key(*key) : QMessageBox::Cancel;
    m_model->confirm_q().put(static_cast<Answer>(int(b == QMessageBox::NoButton ? QMessageBox::Cancel : b)));
}

void FileTransferDialog::confirm_delete(const QString& name) {
    answer(QStringLiteral("Confirm Delete"),
           QStringLiteral("Are you sure you want to delete %1 ?").arg(name.toHtmlEscaped()));
}

void FileTransferDialog::confirm_overwrite(const QString& name) {
    answer(QStringLiteral("Confirm Overwrite"), name.toHtmlEscaped() + QStringLiteral(" exists. Overwrite?"));
}

// --- folders and deletes ---------------------------------------------------------------

void FileTransferDialog::handle_mkfolderlocal() {
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("New Local Folder"),
                                               QStringLiteral("Enter folder name:"), QLineEdit::Normal, {}, &ok);
    if (!ok || name.isEmpty()) {
        _set_status(QStringLiteral("No name specified for new folder, canceled."));
        return;
    }
    const QDir local(m_model->getcwd_local());
    if (QFileInfo(local.filePath(name)).isDir()) {
        _set_status(QStringLiteral("Local folder already exists."));
        return;
    }
    if (local.mkdir(name)) {
        _refresh_local();
        _set_status(QStringLiteral("Created new local folder: ") + name);
    } else {
        log().error(QStringLiteral("An error occurred making the new folder %1.").arg(name));
        _set_status(QStringLiteral("An error occurred making the new folder."));
    }
}

void FileTransferDialog::handle_mkfolderremote() {
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("New Remote Folder"),
                                               QStringLiteral("Enter folder name:"), QLineEdit::Normal, {}, &ok);
    if (!ok || name.isEmpty()) {
        _set_status(QStringLiteral("No name specified for new folder, canceled."));
        return;
    }
    for (const SftpAttributes& e : m_model->entries()) {
        if (e.filename == name) {
            _set_status(QStringLiteral("Remote folder already exists."));
            return;
        }
    }
    try {
        m_model->make_folder(name);
        _set_status(QStringLiteral("Created new remote folder: ") + name);
    } catch (const SshError& e) {
        log().error(QStringLiteral("An error occurred creating new remote folder %1: %2").arg(name, text_of(e)));
        _set_status(QStringLiteral("An error occurred creating new remote folder."));
    }
    _refresh();
}

void FileTransferDialog::deletelocal() {
    for (const QString& name : selected_names(m_ui->treewidget_local)) {
        try {
            m_model->delete_local(name);
        } catch (const std::exception& e) {
            log().error(QStringLiteral("Unable to delete local %1: %2").arg(name, text_of(e)));
            _set_status(QStringLiteral("Unable to delete: ") + text_of(e));
        }
    }
    _refresh_local();
}

void FileTransferDialog::deleteremote() { m_model->delete_remote(selected_names(m_ui->treewidget)); }

// --- status, closing, drops ------------------------------------------------------------

void FileTransferDialog::_set_status(const QString& text) {
    m_ui->statusbar->showMessage(text);
    m_ui->statusbar->repaint();
}

void FileTransferDialog::closeEvent(QCloseEvent* event) {
    event->accept();
    if (m_closed)
        return;
    m_closed = true;
    m_model->close();
    if (m_close_cb)
        m_close_cb();
}

void FileTransferDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(ACCEPTED_MIME_TYPE)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileTransferDialog::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    if (paths.isEmpty() || m_active) {
        event->ignore();
        if (m_active)
            _set_status(QStringLiteral("A transfer is running; drop the files again when it has ended."));
        return;
    }
    event->acceptProposedAction();
    // Absolute paths stay themselves when joined to the local directory.
    enter_busy();
    m_downloading = false;
    m_model->start_upload(paths);
}

FileTransferDialog* make_filetransfer_dialog(std::shared_ptr<SftpSession> sftp, std::function<void()> close_cb,
                                             QString* error) {
    if (!sftp) { // get_sftpclient() of a closed connection
        if (error)
            *error = QStringLiteral("Unable to list the remote directory: the connection is closed");
        return nullptr;
    }
    try {
        sftp->chdir(QStringLiteral("."));
        return new FileTransferDialog(QDir::homePath(), std::move(sftp), std::move(close_cb));
    } catch (const SshError& e) {
        log().error(QStringLiteral("Unable to open the file transfer window: %1").arg(text_of(e)));
        if (error)
            *error = QStringLiteral("Unable to list the remote directory: ") + text_of(e);
        return nullptr;
    }
}

} // namespace orben
