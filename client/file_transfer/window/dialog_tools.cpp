// The transfer window's tools beyond moving files: the panes' headings, a progress bar per
// queue entry and one for the queue, Retry, Verify (and the option to verify every
// transfer), local bookmarks, and the Properties box with its permission change.
#include "client/file_transfer/window/dialog.h"

#include "client/connection/ssh/session.h"
#include "client/counted_text.h"
#include "client/file_transfer/file_properties.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/window/file_list_model.h"
#include "client/file_transfer/window/pane_header.h"
#include "client/file_transfer/window/pane_settings.h"
#include "client/file_transfer/window/progress_delegate.h"
#include "client/file_transfer/window/properties_dialog.h"
#include "client/file_transfer/window/transfer_verifier.h"
#include "client/logging.h"

#include "ui_filetransfer.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("file_transfer_dialog")); }

QAction* add_tool(QToolBar* bar, const char* name, const QString& text, const QString& tip) {
    auto* a = new QAction(text, bar);
    a->setObjectName(QString::fromLatin1(name));
    a->setToolTip(tip);
    bar->addAction(a);
    if (QWidget* button = bar->widgetForAction(a)) {
        button->setObjectName(a->objectName());
        button->setAccessibleName(text);
    }
    return a;
}
} // namespace

void FileTransferDialog::setup_tools() {
    Ui::FileTransferForm& ui = *m_ui;
    // Headings that say which side is which.
    m_local_header = new PaneHeader(ui.left_side_widget);
    m_local_header->setObjectName(QStringLiteral("local_header_lbl"));
    m_local_header->set_heading(tr("Local"));
    ui.left_side_widget_layout->insertWidget(0, m_local_header);
    m_remote_header = new PaneHeader(ui.right_side_widget);
    m_remote_header->setObjectName(QStringLiteral("remote_header_lbl"));
    ui.right_side_widget_layout->insertWidget(0, m_remote_header);
    update_remote_header();
    connect(m_model.get(), &SftpItemModel::listing_reset, this, &FileTransferDialog::update_remote_header);
    connect(m_model.get(), &SftpItemModel::remote_changed, this, &FileTransferDialog::update_remote_header);

    // A bar per entry, and one for everything the queue has still to move.
    ui.queue_view->setItemDelegateForColumn(TransferQueue::DONE, new ProgressDelegate(ui.queue_view));
    QHeaderView* columns = ui.queue_view->header();
    columns->resizeSection(TransferQueue::DONE, columns->sectionSize(TransferQueue::DONE) +
                                                    fontMetrics().horizontalAdvance(QStringLiteral("100% \u00b7 ")));
    auto* overall = new QProgressBar(ui.statusbar);
    overall->setObjectName(QStringLiteral("queue_progress"));
    overall->setAccessibleName(tr("Transfer queue progress"));
    overall->setRange(0, 1000);
    overall->setMinimumWidth(fontMetrics().averageCharWidth() * 36);
    overall->setVisible(false);
    ui.statusbar->addPermanentWidget(overall);
    TransferQueue* q = queue();
    for (auto signal : {&TransferQueue::rowsInserted, &TransferQueue::rowsRemoved})
        connect(q, signal, this, [this] {
            update_queue_progress();
            update_queue_tools();
        });
    connect(q, &TransferQueue::dataChanged, this, [this] {
        update_queue_progress();
        update_queue_tools();
    });
    connect(q, &TransferQueue::all_finished, this, &FileTransferDialog::update_queue_progress);
    connect(ui.queue_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileTransferDialog::update_queue_tools);

    // Retry, Verify and the option to verify everything.
    QAction* retry =
        add_tool(ui.queue_toolbar, "retry_btn", tr("Retry"), tr("Run the selected failed or canceled transfers again"));
    retry->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    connect(retry, &QAction::triggered, this, &FileTransferDialog::retry_selected);
    QAction* verify = add_tool(ui.queue_toolbar, "verify_btn", tr("Verify"),
                               tr("Compare the SHA-256 of both copies of the selected finished files"));
    verify->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    connect(verify, &QAction::triggered, this, &FileTransferDialog::verify_selected);
    auto* verify_all = new QCheckBox(tr("Verify every transfer"), ui.bottom_row_widget);
    verify_all->setObjectName(QStringLiteral("verify_all_box"));
    verify_all->setToolTip(tr("Compare the SHA-256 of both copies of every file once it has arrived"));
    verify_all->setChecked(m_settings->verify_all());
    ui.queue_tools_layout->insertWidget(ui.queue_tools_layout->indexOf(ui.parallel_lbl), verify_all);
    connect(verify_all, &QCheckBox::toggled, this, &FileTransferDialog::set_verify_all);
    m_verifier = std::make_unique<TransferVerifier>(q, [m = m_model.get()] { return m->client(); });
    connect(q, &TransferQueue::entry_finished, this,
            [this](int id, Direction, EntryState state) { entry_done_for_verify(id, state); });
    connect(m_verifier.get(), &TransferVerifier::verified, this, &FileTransferDialog::report_verify);
    ui.queue_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui.queue_view, &QWidget::customContextMenuRequested, this, &FileTransferDialog::show_queue_menu);
    ui.queue_view->header()->resizeSection(TransferQueue::STATE, fontMetrics().averageCharWidth() * 24);

    // Bookmarks of the workstation's folders, as the remote side has them.
    m_local_bookmarks_menu = new QMenu(this);
    ui.bookmarks_local_btn->setMenu(m_local_bookmarks_menu);
    ui.bookmarks_local_btn->setIcon(style()->standardIcon(QStyle::SP_DirLinkIcon));
    ui.bookmarks_local_btn->setToolTip(tr("Bookmarks of this computer"));
    if (auto* b = qobject_cast<QToolButton*>(ui.local_toolbar->widgetForAction(ui.bookmarks_local_btn))) {
        b->setPopupMode(QToolButton::InstantPopup);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    connect(m_local_bookmarks_menu, &QMenu::aboutToShow, this, &FileTransferDialog::fill_local_bookmarks_menu);

    // Alt+Enter: the Properties box, in either pane.
    for (auto [view, local] : {std::pair{ui.treewidget_local, true}, std::pair{ui.treewidget, false}}) {
        auto* a = new QAction(view);
        a->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, [this, local = local] { show_properties(local); });
        view->addAction(a);
    }
    update_queue_tools();
}

// --- headings ------------------------------------------------------------------------------

void FileTransferDialog::set_system(const QString& system_name, const QString& username) {
    setWindowTitle(tr("File Transfer \u2014 %1 (%2)").arg(system_name, username));
    m_system_name = system_name.toLower();
    update_remote_header();
}

void FileTransferDialog::update_remote_header() {
    QString system = m_system_name;
    if (system.isEmpty()) { // no system window named it: the host it is connected to
        const std::shared_ptr<SftpSession> sftp = m_model->client();
        //: The remote pane's heading when the system is unknown: "remote:/home/alice"
        system = sftp && sftp->transport() ? sftp->transport()->host().toLower() : tr("remote");
    }
    m_remote_header->set_heading(system + QLatin1Char(':') + m_model->getcwd_remote());
}

QString FileTransferDialog::local_heading() const { return m_local_header->heading(); }
QString FileTransferDialog::remote_heading() const { return m_remote_header->heading(); }

// --- the queue -----------------------------------------------------------------------------

void FileTransferDialog::update_queue_progress() {
    auto* bar = m_ui->statusbar->findChild<QProgressBar*>(QStringLiteral("queue_progress"));
    const TransferQueue::Progress p = queue()->run_progress();
    bar->setVisible(p.unfinished > 0);
    if (p.unfinished == 0)
        return;
    const int permille = p.total ? int(p.done * 1000 / p.total) : 0;
    bar->setValue(permille);
    QString text = tr("%1% \u00b7 %2 of %3")
                       .arg(permille / 10)
                       .arg(QLocale().formattedDataSize(qint64(p.done)), QLocale().formattedDataSize(qint64(p.total)));
    if (p.unsized > 0)
        text += counted("orben::FileTransferDialog",
                        QT_TRANSLATE_N_NOOP("orben::FileTransferDialog", " + %n folder(s)"), p.unsized);
    bar->setFormat(text);
    bar->setToolTip(counted("orben::FileTransferDialog",
                            QT_TRANSLATE_N_NOOP("orben::FileTransferDialog", "%n transfer(s) to go"), p.unfinished));
}

QList<int> FileTransferDialog::selected_entry_ids() const {
    QList<int> ids;
    for (const QModelIndex& i : m_ui->queue_view->selectionModel()->selectedRows())
        ids << i.data(Qt::UserRole).toInt();
    return ids;
}

void FileTransferDialog::update_queue_tools() {
    bool retry = false, verify = false;
    for (const int id : selected_entry_ids()) {
        retry |= queue()->can_retry(id);
        verify |= m_verifier && m_verifier->can_verify(id);
    }
    for (QAction* a : m_ui->queue_toolbar->actions()) {
        if (a->objectName() == QLatin1String("retry_btn"))
            a->setEnabled(retry);
        else if (a->objectName() == QLatin1String("verify_btn"))
            a->setEnabled(verify);
    }
}

void FileTransferDialog::retry_selected() {
    int retried = 0;
    for (const int id : selected_entry_ids())
        retried += queue()->retry(id) ? 1 : 0;
    if (retried > 0)
        _set_status(counted("orben::FileTransferDialog",
                            QT_TRANSLATE_N_NOOP("orben::FileTransferDialog", "%n transfer(s) queued again"), retried));
}

void FileTransferDialog::verify_selected() {
    for (const int id : selected_entry_ids())
        if (const TransferEntry* e = queue()->entry(id); e && e->state == EntryState::Done)
            m_verifier->verify(id);
}

void FileTransferDialog::set_verify_all(bool on) {
    m_settings->set_verify_all(on);
    if (auto* box = findChild<QCheckBox*>(QStringLiteral("verify_all_box")); box && box->isChecked() != on)
        box->setChecked(on);
}

void FileTransferDialog::entry_done_for_verify(int id, EntryState state) {
    if (state == EntryState::Done && m_settings->verify_all())
        m_verifier->verify(id);
}

void FileTransferDialog::report_verify(int id, VerifyState state, const QString& detail) {
    const TransferEntry* e = queue()->entry(id);
    const QString name = e ? e->name : QString();
    switch (state) {
    case VerifyState::Verified:
        _set_status(tr("Verified %1: both copies have the same SHA-256").arg(name));
        break;
    case VerifyState::Differs:
        _set_status(tr("%1 differs: the copies here and on the system are not the same").arg(name));
        break;
    case VerifyState::Failed:
        _set_status(tr("Unable to verify %1: %2").arg(name, detail));
        break;
    case VerifyState::NotOffered:
        _set_status(tr("%1 is a folder: only single files are verified").arg(name));
        break;
    default:
        break;
    }
}

void FileTransferDialog::show_queue_menu(const QPoint& pos) {
    QMenu menu(this);
    const QList<int> ids = selected_entry_ids();
    bool retry = false, verify = false, unfinished = false;
    for (const int id : ids) {
        retry |= queue()->can_retry(id);
        verify |= m_verifier->can_verify(id);
        const TransferEntry* e = queue()->entry(id);
        unfinished |= e && !is_finished(e->state);
    }
    menu.addAction(tr("Retry"), this, &FileTransferDialog::retry_selected)->setEnabled(retry);
    menu.addAction(tr("Verify"), this, &FileTransferDialog::verify_selected)->setEnabled(verify);
    menu.addAction(tr("Cancel"), this, &FileTransferDialog::handle_cancel)->setEnabled(unfinished);
    menu.addSeparator();
    QAction* all = menu.addAction(tr("Verify every transfer"));
    all->setCheckable(true);
    all->setChecked(m_settings->verify_all());
    connect(all, &QAction::toggled, this, &FileTransferDialog::set_verify_all);
    menu.addAction(tr("Clear Finished"), queue(), &TransferQueue::clear_finished);
    menu.exec(m_ui->queue_view->viewport()->mapToGlobal(pos));
}

// --- local bookmarks -----------------------------------------------------------------------

QStringList FileTransferDialog::local_bookmarks() const { return m_settings->local_bookmarks(); }

void FileTransferDialog::add_local_bookmark() {
    const QString dir = m_model->getcwd_local();
    m_settings->add_local_bookmark(dir);
    _set_status(tr("Bookmarked %1").arg(QDir::toNativeSeparators(dir)));
}

void FileTransferDialog::fill_local_bookmarks_menu() {
    QMenu* menu = m_local_bookmarks_menu;
    menu->clear();
    menu->addAction(tr("Bookmark this folder"), this, &FileTransferDialog::add_local_bookmark);
    const QStringList marks = m_settings->local_bookmarks();
    if (marks.contains(m_model->getcwd_local()))
        menu->addAction(tr("Remove this bookmark"), this,
                        [this] { m_settings->remove_local_bookmark(m_model->getcwd_local()); });
    if (!marks.isEmpty())
        menu->addSeparator();
    for (const QString& dir : marks)
        menu->addAction(QDir::toNativeSeparators(dir), this, [this, dir] { chdir_local(dir); });
}

// --- properties ----------------------------------------------------------------------------

QString FileTransferDialog::current_name(bool local) const {
    QTreeView* view = local ? m_ui->treewidget_local : m_ui->treewidget;
    const auto* rows = static_cast<const FileListModel*>(view->model());
    const QModelIndex current = view->currentIndex();
    if (current.isValid() && view->selectionModel()->isRowSelected(current.row(), {}))
        return rows->row_at(current.row()).name;
    const QStringList names = selected_names(view);
    return names.isEmpty() ? QString() : names.first();
}

void FileTransferDialog::show_properties(bool local) {
    const QString name = current_name(local);
    if (name.isEmpty())
        return;
    FileProperties p;
    QString side = tr("Local");
    if (local) {
        p = local_properties(QFileInfo(QDir(m_model->getcwd_local()).filePath(name)));
    } else {
        const SftpAttributes* a = m_model->entry(name);
        if (!a)
            return;
        p = remote_properties(*a, remote_join(m_model->getcwd_remote(), name));
        side = m_remote_header->heading().section(QLatin1Char(':'), 0, 0);
    }
    auto* box = new PropertiesDialog(p, side, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QDialog::finished, this, [this, box, local, name] {
        if (const std::optional<std::uint32_t> mode = box->changed_mode())
            change_permissions(local, name, *mode);
    });
    box->open();
}

void FileTransferDialog::change_permissions(bool local, const QString& name, std::uint32_t mode) {
    if (!local) {
        m_model->chmod_remote(name, mode); // remote_done / remote_op_failed report it
        return;
    }
    const QString path = QDir(m_model->getcwd_local()).filePath(name);
    QFile file(path);
    // Qt sets the nine rwx bits only; they are all a local change offers.
    if (!file.setPermissions(permissions_of(mode))) {
        log().warning(QStringLiteral("Unable to change the permissions of %1: %2").arg(path, file.errorString()));
        _set_status(tr("Unable to change the permissions of %1: %2").arg(name, file.errorString()));
        return;
    }
    _refresh_local();
    _set_status(tr("Changed the permissions of %1 to %2").arg(name, octal_text(mode & 0777)));
}

} // namespace orben
