/*
 * Builds the two-pane SFTP window, wires it to the item model and its transfer queue, and takes it
 * down without making the user wait for the server. Signals from the model and the queue fill the
 * remote pane, set the status line and refresh the buttons; user actions go the other way, into
 * the model, the queue and the stored settings. Three flags steer this: m_waiting mutes status
 * texts and holds back transfers while there is no connection, m_forced_close skips the question
 * on closing, and m_closed lets the teardown run once. Closing settles the queue, shuts the model
 * down and leaves the last wait to a thread.
 */
#include "client/file_transfer/window/dialog.h"

#include "client/connection/ssh/session.h"
#include "client/file_transfer/drives.h"
#include "client/file_transfer/window/file_list_model.h"
#include "client/file_transfer/window/pane_settings.h"
#include "client/file_transfer/window/transfer_verifier.h"
#include "client/logging.h"
#include "client/widgets/common/message.h"
#include "client/widgets/common/screen_fit.h"

#include "ui_filetransfer.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>
#include <QToolBar>

#include <algorithm>
#include <thread>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("file_transfer_dialog")); }

// The two enums agree value for value, with Resume on Retry and Skip on Ignore, so a plain cast
// between an Answer and a message box button holds. A change on either side stops the build
// instead of mixing up answers.
static_assert(int(Answer::Yes) == int(QMessageBox::Yes) && int(Answer::YesToAll) == int(QMessageBox::YesToAll) &&
              int(Answer::No) == int(QMessageBox::No) && int(Answer::Cancel) == int(QMessageBox::Cancel) &&
              int(Answer::Resume) == int(QMessageBox::Retry) && int(Answer::Skip) == int(QMessageBox::Ignore));
// The widest size text the panes and the queue show ("1,023.99 MiB"), in the user's locale.
QString widest_size_text() {
    // Tried for each unit, since a locale may write one unit's name longer than another's. Length
    // is counted in characters, not pixels, and the first of equally long texts stays.
    QString widest;
    for (const qint64 unit : {qint64(1) << 10, qint64(1) << 20, qint64(1) << 30, qint64(1) << 40}) {
        // 1023.99 of a unit stays just under the next one: 1024 * 1023.99 is cut to 1048565 bytes,
        // 11 short of 1 MiB, so it is still written in KiB with all its digits.
        const QString t = QLocale().formattedDataSize(qint64(double(unit) * 1023.99));
        if (t.size() > widest.size())
            widest = t;
    }
    return widest;
}

// Sets a column wide enough for `widest` in the view's font, and never narrower than its title.
void fit_column(QTreeView* view, int column, const QString& widest) {
    QHeaderView* header = view->header();
    // The item's margins on both sides, as the style draws them, plus room for the sort arrow.
    const int padding = 2 * view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) +
                        view->fontMetrics().averageCharWidth() * 2;
    // The size hint of the section covers the title, so a short sample text under a long
    // translated title does not cut the title off.
    header->resizeSection(
        column, std::max(header->sectionSizeHint(column), view->fontMetrics().horizontalAdvance(widest) + padding));
}

// A toolbar's buttons carry their actions' names ("delete_remote_btn"), so the window's
// controls keep the names they are found by, whichever way they are drawn.
void name_tool_buttons(QToolBar* bar) {
    // The buttons are made by the toolbar for its actions and have no names of their own; an
    // action without a widget in this bar is passed over.
    for (QAction* a : bar->actions())
        if (QWidget* button = bar->widgetForAction(a))
            button->setObjectName(a->objectName());
}
} // namespace

// The order of the steps counts: the model has to exist before the views and signals use it, and
// setup_views must run before connect_widgets, because setting a view's model gives the view a new
// selection model and a connection to the former one would hear nothing.
FileTransferDialog::FileTransferDialog(const QString& local_dir, std::shared_ptr<SftpSession> sftp,
                                       std::function<void()> close_cb, QWidget* parent, const QString& system_key,
                                       const QString& remote_dir)
    : QMainWindow(parent), m_ui(new Ui::FileTransferForm), m_settings(std::make_unique<PaneSettings>(system_key)),
      m_close_cb(std::move(close_cb)) {
    m_ui->setupUi(this);
    // A slash in the system key would add another level to the name, so it becomes an underscore:
    // "a/b" gives "file_transfer/a_b". The replacement works on a copy, as replace() changes the
    // string it is called on.
    fit_and_remember(this, system_key.isEmpty()
                               ? QStringLiteral("file_transfer")
                               : QStringLiteral("file_transfer/") + QString(system_key).replace('/', '_'));
    // Holds for the window until it is really closing; delete_when_done takes it back, since the
    // model may still be at work then.
    setAttribute(Qt::WA_DeleteOnClose);
    // Transfers at once, the remote delete, and room to spare: a queue never waits for a thread.
    m_pool.setMaxThreadCount(16);
    // The session is moved away here, so from now on it is reached through m_model->client(). The
    // model gets a pointer to m_pool and must not use it after the window is gone.
    m_model = std::make_unique<SftpItemModel>(local_dir, std::move(sftp), &m_pool, nullptr, remote_dir);
    setup_views();
    connect_model();
    connect_widgets();
    style_widgets();
    setup_tools();
    // The spin box is then filled from the queue, not from the settings, so it shows the number
    // the queue really works with.
    queue()->set_max_parallel(m_settings->parallel(TransferQueue::DEFAULT_PARALLEL));
    m_ui->parallel_spin->setValue(queue()->max_parallel());
    // Read once by hand, because a change of the busy state before connect_model would have
    // reached nobody.
    remote_busy(m_model->remote_busy());
    show();
    chdir_local(local_dir);
    m_ui->drivelist->addItems(drive_list());
    // Sets the first state of the buttons, which otherwise change when a selection or the queue
    // does.
    update_buttons();
}

// Reached at the end of the closing path, after shut_down and finish, but also when a parent
// deletes the window, which sends no closeEvent; close() therefore has to cope with both.
FileTransferDialog::~FileTransferDialog() {
    if (m_model)
        m_model->close();
}

QTreeView* FileTransferDialog::local_view() const { return m_ui->treewidget_local; }
QTreeView* FileTransferDialog::remote_view() const { return m_ui->treewidget; }

// Looks at the queue alone, so entries held up by a missing connection count too, unlike in
// running_transfers.
bool FileTransferDialog::active() const { return queue()->has_unfinished(); }

// Null for an id without a question, so the result has to be checked before use.
QMessageBox* FileTransferDialog::question_box(int id) const {
    const auto it = m_questions.find(id);
    return it == m_questions.end() ? nullptr : it->second.data();
}

QStringList FileTransferDialog::bookmarks() const { return m_settings->bookmarks(); }

void FileTransferDialog::setup_views() {
    m_local_rows = new FileListModel(this);
    m_remote_rows = new FileListModel(this);
    m_remote_rows->set_pane(QStringLiteral("remote"));
    m_local_rows->set_pane(QStringLiteral("local"));
    for (auto [view, rows] :
         {std::pair{m_ui->treewidget_local, m_local_rows}, std::pair{m_ui->treewidget, m_remote_rows}}) {
        // A header has sections once a model supplies the columns, so the resize modes and widths
        // below must come after this line.
        view->setModel(rows);
        view->sortByColumn(FileListModel::NAME, Qt::AscendingOrder);
        view->header()->setSortIndicatorShown(true);
        view->header()->setStretchLastSection(false);
        // The names take the width the other two columns leave; the stretch of the last section is
        // off so that it does not compete for it.
        view->header()->setSectionResizeMode(FileListModel::NAME, QHeaderView::Stretch);
        view->header()->setSectionResizeMode(FileListModel::MODIFIED, QHeaderView::Interactive);
        view->header()->setSectionResizeMode(FileListModel::SIZE, QHeaderView::Interactive);
        fit_column(view, FileListModel::MODIFIED, QStringLiteral("0000-00-00 00:00:00"));
        fit_column(view, FileListModel::SIZE, widest_size_text());
        // Mouse and drag events of an item view arrive at its viewport, so a filter on the view
        // itself would miss them.
        view->viewport()->installEventFilter(this);
        view->setTextElideMode(Qt::ElideMiddle); // a long name keeps its extension in sight
    }
    m_ui->queue_view->setModel(queue());
    m_ui->queue_view->header()->setStretchLastSection(true);
    QTreeView* q = m_ui->queue_view;
    q->header()->resizeSection(TransferQueue::NAME, q->fontMetrics().averageCharWidth() * 32);
    fit_column(q, TransferQueue::DIRECTION, TransferQueue::tr("Download"));
    for (const int column : {TransferQueue::SIZE, TransferQueue::DONE})
        fit_column(q, column, widest_size_text());
    // A speed is a size per second, so its widest text is the widest size with the suffix added.
    fit_column(q, TransferQueue::SPEED, widest_size_text() + QStringLiteral("/s"));
    fit_column(q, TransferQueue::TIME_LEFT, QStringLiteral("000:00:00"));
    m_ui->splitter->setStretchFactor(0, 3);
    m_ui->splitter->setStretchFactor(1, 1);
    add_shortcuts(m_ui->treewidget_local, true);
    add_shortcuts(m_ui->treewidget, false);
}

void FileTransferDialog::connect_model() {
    SftpItemModel* m = m_model.get();
    // A dead connection's last words (the failures of what it was moving) are not news.
    connect(m, &SftpItemModel::status_update, this, [this](const QString& text) {
        if (!m_waiting)
            _set_status(text);
    });
    // A reset draws the pane anew from row 0, while an appended part adds rows from the first new
    // one on, so a long listing need not be redrawn for each part.
    connect(m, &SftpItemModel::listing_reset, this, [this] { fill_remote_rows(true, 0); });
    connect(m, &SftpItemModel::listing_appended, this, [this](int first) { fill_remote_rows(false, first); });
    connect(m, &SftpItemModel::remote_busy_changed, this, &FileTransferDialog::remote_busy);
    // The first listing comes from opening the window, not from the user, so it is stored without
    // a message. What is stored is the model's directory rather than the requested text, which may
    // be just "." and would mean nothing later.
    connect(m, &SftpItemModel::remote_changed, this, [this](const QString& requested) {
        if (!m_first_listing)
            _set_status(tr("Changed remote directory to: %1").arg(requested));
        m_first_listing = false;
        m_settings->set_last_remote_dir(m_model->getcwd_remote());
    });
    connect(m, &SftpItemModel::remote_failed, this, [this](const QString& requested, const QString& error) {
        _set_status(tr("Unable to change directory: ") + error);
        show_dir(m_ui->current_remote_dir_lbl, m_model->getcwd_remote());
        if (m_first_listing && !requested.isEmpty() && requested != QLatin1String(".")) {
            // The remembered directory is gone: start in the login directory instead.
            m_first_listing = false;
            // The flag is cleared before this call, so the fallback is tried once: if "/srv/old"
            // is gone the pane asks for ".", and should that fail as well, the error stays in the
            // status line and nothing asks again.
            m_model->cwd_remote(QStringLiteral("."));
        }
    });
    connect(m, &SftpItemModel::remote_done, this, &FileTransferDialog::_set_status);
    // After the model's own count (connected first, queued as well).
    connect(m, &SftpItemModel::delete_complete, this, &FileTransferDialog::update_buttons, Qt::QueuedConnection);
    connect(m, &SftpItemModel::remote_op_failed, this,
            [this](const QString& status, const QString& error) { _set_status(status + QLatin1Char(' ') + error); });
    TransferQueue* q = queue();
    connect(q, &TransferQueue::question, this, &FileTransferDialog::show_question);
    // The last word of a run: what it came to, not the file that ran last.
    connect(q, &TransferQueue::outcome, this, &FileTransferDialog::_set_status);
    connect(q, &TransferQueue::entry_finished, this, [this](int id, Direction d, EntryState) {
        entry_finished(id);
        // The entry may be missing from the queue, hence the null check. The local pane is read
        // again just for a download into the folder it shows: one that ends in /home/a while the
        // pane shows /home/b changes nothing on screen.
        const TransferEntry* e = queue()->entry(id);
        if (d == Direction::Download && e && e->destination == m_model->getcwd_local())
            _refresh_local();
    });
    // A change of state in a row can turn Cancel on or off, and added or removed rows can do the
    // same for Cancel all and Clear finished, so all three signals lead to the same update.
    connect(q, &TransferQueue::dataChanged, this, &FileTransferDialog::update_buttons);
    connect(q, &TransferQueue::rowsInserted, this, &FileTransferDialog::update_buttons);
    connect(q, &TransferQueue::rowsRemoved, this, &FileTransferDialog::update_buttons);
}

void FileTransferDialog::connect_widgets() {
    Ui::FileTransferForm& ui = *m_ui;
    connect(ui.dotdot_remote_btn, &QAction::triggered, this, &FileTransferDialog::chdir_remote_dotdot);
    connect(ui.dotdot_local_btn, &QAction::triggered, this, &FileTransferDialog::chdir_local_dotdot);
    connect(ui.show_dotfiles_remote, &QAction::toggled, this, &FileTransferDialog::_refresh);
    connect(ui.show_dotfiles_local, &QAction::toggled, this, &FileTransferDialog::_refresh_local);
    connect(ui.treewidget, &QTreeView::activated, this, [this](const QModelIndex& i) { open_row(i, false); });
    connect(ui.treewidget_local, &QTreeView::activated, this, [this](const QModelIndex& i) { open_row(i, true); });
    // Bound to the selection models the views have now; a later setModel on one of these views
    // would need this connection made again.
    for (QTreeView* v : {ui.treewidget, ui.treewidget_local, ui.queue_view})
        connect(v->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FileTransferDialog::update_buttons);
    connect(ui.treewidget, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { show_context_menu(false, p); });
    connect(ui.treewidget_local, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { show_context_menu(true, p); });
    connect(ui.upload_btn, &QToolButton::clicked, this, &FileTransferDialog::handle_upload);
    connect(ui.download_btn, &QToolButton::clicked, this, &FileTransferDialog::handle_download);
    connect(ui.drivelist, &QComboBox::activated, this, &FileTransferDialog::change_drive);
    connect(ui.newfolder_local_btn, &QAction::triggered, this, &FileTransferDialog::handle_mkfolderlocal);
    connect(ui.newfolder_remote_btn, &QAction::triggered, this, &FileTransferDialog::handle_mkfolderremote);
    connect(ui.delete_local_btn, &QAction::triggered, this, &FileTransferDialog::deletelocal);
    connect(ui.delete_remote_btn, &QAction::triggered, this, &FileTransferDialog::deleteremote);
    connect(ui.refresh_local_btn, &QAction::triggered, this, &FileTransferDialog::_refresh_local);
    // Refresh asks the server again; the listing then redraws the pane.
    connect(ui.refresh_remote_btn, &QAction::triggered, m_model.get(), &SftpItemModel::refresh_listing);
    connect(ui.cancel_btn, &QAction::triggered, this, &FileTransferDialog::handle_cancel);
    connect(ui.cancel_all_btn, &QAction::triggered, this, [this] {
        // Both kinds of work are stopped, matching update_buttons, which enables this action for
        // unfinished transfers or running deletes.
        queue()->cancel_all();
        m_model->cancel_deletes();
    });
    connect(ui.clear_finished_btn, &QAction::triggered, queue(), &TransferQueue::clear_finished);
    // Runs for setValue in the constructor too, if that changes the number, so the value shown at
    // the start may be saved as well.
    connect(ui.parallel_spin, &QSpinBox::valueChanged, this, [this](int n) {
        queue()->set_max_parallel(n);
        m_settings->set_parallel(n);
    });
    // After Enter the bar shows where the change led (or where the pane still is).
    connect(ui.current_remote_dir_lbl, &QLineEdit::returnPressed, this, [this] {
        m_ui->current_remote_dir_lbl->setModified(false);
        chdir_remote(m_ui->current_remote_dir_lbl->text().trimmed());
    });
    connect(ui.current_local_dir_lbl, &QLineEdit::returnPressed, this, [this] {
        m_ui->current_local_dir_lbl->setModified(false);
        chdir_local(m_ui->current_local_dir_lbl->text().trimmed());
    });
    m_bookmarks_menu = new QMenu(this);
    ui.bookmarks_remote_btn->setMenu(m_bookmarks_menu);
    // The action itself does nothing when clicked, so the button opens its menu at once instead of
    // after a long press.
    if (auto* b = qobject_cast<QToolButton*>(ui.remote_toolbar->widgetForAction(ui.bookmarks_remote_btn)))
        b->setPopupMode(QToolButton::InstantPopup);
    // Filled each time it opens, so a bookmark added or removed in the meantime needs no update of
    // the menu.
    connect(m_bookmarks_menu, &QMenu::aboutToShow, this, &FileTransferDialog::fill_bookmarks_menu);
}

namespace {
// A pane's width for its toolbar and for its columns, the names given about 24 characters.
int pane_width(const QWidget* pane, const QTreeView* view) {
    const QHeaderView* header = view->header();
    // The name column's current width is left out of the sum below because it stretches with the
    // window; taking it in would make the hint depend on the present size.
    int columns = view->fontMetrics().averageCharWidth() * 24;
    for (int c = 0; c < header->count(); ++c)
        if (c != FileListModel::NAME)
            columns += header->sectionSize(c);
    const int chrome = 2 * view->frameWidth() + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    // With 7 pixel characters the names get 168; columns of 130 and 90 make 388, and 18 for frame
    // and scroll bar make 406. A toolbar that needs 350 leaves the result at 406.
    return std::max(pane->sizeHint().width(), columns + chrome);
}
} // namespace

QSize FileTransferDialog::sizeHint() const {
    // The panes are equal halves, so each gets the width of the more demanding one: with 406 and
    // 380 the hint grows by 812, and the height stays as it is.
    const int panes = std::max(pane_width(m_ui->left_side_widget, m_ui->treewidget_local),
                               pane_width(m_ui->right_side_widget, m_ui->treewidget));
    return QMainWindow::sizeHint() + QSize(2 * panes, 0);
}

void FileTransferDialog::style_widgets() {
    Ui::FileTransferForm& ui = *m_ui;
    QStyle* s = style();
    for (QAction* a : {ui.dotdot_local_btn, ui.dotdot_remote_btn})
        a->setIcon(s->standardIcon(QStyle::SP_FileDialogToParent));
    for (QAction* a : {ui.newfolder_local_btn, ui.newfolder_remote_btn})
        a->setIcon(s->standardIcon(QStyle::SP_FileDialogNewFolder));
    for (QAction* a : {ui.delete_local_btn, ui.delete_remote_btn})
        a->setIcon(s->standardIcon(QStyle::SP_TrashIcon));
    for (QAction* a : {ui.refresh_local_btn, ui.refresh_remote_btn})
        a->setIcon(s->standardIcon(QStyle::SP_BrowserReload));
    ui.bookmarks_remote_btn->setIcon(s->standardIcon(QStyle::SP_DirLinkIcon));
    ui.upload_btn->setIcon(s->standardIcon(QStyle::SP_ArrowRight));
    ui.download_btn->setIcon(s->standardIcon(QStyle::SP_ArrowLeft));
    ui.cancel_btn->setIcon(s->standardIcon(QStyle::SP_DialogCancelButton));
    // The buttons are looked up by action, so this works on the bars as setupUi has filled them.
    for (QToolBar* bar : {ui.local_toolbar, ui.remote_toolbar, ui.queue_toolbar})
        name_tool_buttons(bar);
    // The panes' widths are fixed halves; the bookmark menu keeps to its icon (and tooltip).
    if (auto* b = qobject_cast<QToolButton*>(ui.remote_toolbar->widgetForAction(ui.bookmarks_remote_btn)))
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    QFont bold(QStringLiteral("Segoe UI"), 9);
    bold.setBold(true);
    for (QToolButton* b : {ui.upload_btn, ui.download_btn})
        b->setFont(bold);
}

// Derives each state anew from the selections, the queue and the model, keeping nothing from the
// call before, so any signal may trigger it, in any order and as often as it likes.
void FileTransferDialog::update_buttons() {
    Ui::FileTransferForm& ui = *m_ui;
    const bool local_sel = ui.treewidget_local->selectionModel()->hasSelection();
    const bool remote_sel = ui.treewidget->selectionModel()->hasSelection();
    ui.upload_btn->setEnabled(local_sel);
    ui.delete_local_btn->setEnabled(local_sel);
    ui.download_btn->setEnabled(remote_sel);
    ui.delete_remote_btn->setEnabled(remote_sel);
    bool selected_unfinished = false;
    for (const QModelIndex& i : ui.queue_view->selectionModel()->selectedRows()) {
        // The row carries the entry's id under UserRole; the row number would not do, as ids and
        // rows part once finished entries are cleared. An id the queue does not know gives null
        // and counts as nothing to cancel.
        const TransferEntry* e = queue()->entry(i.data(Qt::UserRole).toInt());
        selected_unfinished |= e && !is_finished(e->state);
    }
    ui.cancel_btn->setEnabled(selected_unfinished);
    ui.cancel_all_btn->setEnabled(queue()->has_unfinished() || m_model->deletes_running());
    bool any_finished = false;
    for (const TransferEntry& e : queue()->entries())
        any_finished |= is_finished(e.state);
    ui.clear_finished_btn->setEnabled(any_finished);
    // Has to come last, since it overrules the states set from the selection above.
    if (m_waiting) // nothing goes to or from the system without a connection
        for (QToolButton* b : {ui.upload_btn, ui.download_btn})
            b->setEnabled(false);
}

// The property keeps the same state on the view itself, where it can be read without reaching into
// the model.
void FileTransferDialog::remote_busy(bool busy) {
    m_ui->remote_busy->setVisible(busy);
    m_ui->treewidget->setCursor(busy ? Qt::BusyCursor : Qt::ArrowCursor);
    m_ui->treewidget->setProperty("busy", busy);
}

// --- closing -----------------------------------------------------------------------------

void FileTransferDialog::_set_status(const QString& text) { m_ui->statusbar->showMessage(text); }

// Counts entries still queued as well as those moving: of five entries with two finished, the
// result is 3.
int FileTransferDialog::unfinished_count() const {
    return int(std::count_if(queue()->entries().begin(), queue()->entries().end(),
                             [](const TransferEntry& e) { return !is_finished(e.state); }));
}

// Tells closeEvent whether to ask the user; 0 closes without a question.
int FileTransferDialog::running_transfers() const {
    // On a closed session nothing moves any more: its entries fail, there is nothing to keep.
    const std::shared_ptr<SftpSession>& sftp = m_model->client();
    if (m_closed || m_waiting || !sftp || !sftp->is_open())
        return 0;
    return unfinished_count();
}

// Closes without asking. The flag must be set before close(), which runs closeEvent before it
// returns.
void FileTransferDialog::cancel_transfers_and_close() {
    if (m_closed)
        return;
    queue()->cancel_all();
    m_forced_close = true;
    close();
}

// Up to the question nothing has been changed, so a refusal leaves window and transfers as they
// were. After it the order is fixed: the queue is settled, the window marked as closed, open
// questions dismissed, the model shut down, and the owner told last.
void FileTransferDialog::closeEvent(QCloseEvent* event) {
    // A second close must not shut the model down, start another waiting thread or call m_close_cb
    // again.
    if (m_closed) {
        event->accept();
        return;
    }
    if (!m_forced_close) {
        if (const int n = running_transfers(); n > 0 && !confirm_cancel_transfers(this, n)) {
            event->ignore();
            return;
        }
    }
    // Waiting for a connection, nothing runs: the queue just goes with the window.
    if (queue()->has_unfinished() && !m_waiting) {
        const std::shared_ptr<SftpSession>& sftp = m_model->client();
        // Taken while the session is still at hand. On an open session the entries end as
        // cancelled; on a closed one they fail, with the transport's own reason when it has one.
        const QString failure = sftp && sftp->transport() ? sftp->transport()->failure() : QString();
        if (sftp && sftp->is_open())
            queue()->cancel_all();
        else if (failure.isEmpty())
            fail_unfinished(tr("The connection to the system is closed."));
        else
            fail_unfinished(tr("The connection to the system was lost: %1").arg(failure));
    }
    event->accept();
    // Set before the steps below, so that a call coming back from one of them, such as
    // cancel_transfers_and_close from the callback, finds the window closed and returns.
    m_closed = true;
    for (auto& [id, box] : m_questions)
        if (box)
            box->close();
    m_model->shut_down();
    delete_when_done();
    if (m_close_cb)
        m_close_cb();
}

// Called from within closeEvent, which is early enough: Qt looks at the delete-on-close attribute
// after the event has been handled.
void FileTransferDialog::delete_when_done() {
    // Every job was cancelled and ends at once; closing the session may still wait for a
    // server that does not answer, so a thread of its own waits for that and for the
    // pools, and the window (with its model and pool) is deleted only then.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The window has to stay alive until finish() returns, as the thread works on its model. The
    // deletion is queued to the window's own thread, because a widget must not be destroyed from
    // another one.
    std::thread([this] {
        m_model->finish();
        QMetaObject::invokeMethod(
            this, [this] { deleteLater(); }, Qt::QueuedConnection);
    }).detach();
}

void FileTransferDialog::fail_unfinished(const QString& reason) {
    // The names are gathered before fail_all, for afterwards the failed entries count as finished
    // and the list would come out empty.
    QStringList unfinished;
    for (const TransferEntry& e : queue()->entries())
        if (!is_finished(e.state))
            unfinished << e.name;
    queue()->fail_all(reason);
    if (!unfinished.isEmpty()) {
        // Told without waiting: the window goes, the box stays until read.
        auto* box =
            new QMessageBox(QMessageBox::Warning, windowTitle(),
                            tr("%1\n\nThese transfers did not complete: %2").arg(reason, unfinished.join(tr(", "))));
        // The box has no parent, so it outlives the window, and as nobody keeps a pointer to it,
        // it has to delete itself when closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
}

// Failing the entries first gives them the caller's reason; left to closeEvent, they would be
// cancelled or get its own text. The flag then keeps the user from being asked about transfers
// that have already failed.
void FileTransferDialog::fail_and_close(const QString& reason) {
    if (m_closed)
        return;
    fail_unfinished(reason);
    m_forced_close = true;
    close();
}

// Unlike fail_and_close, this neither fails the entries nor closes the window itself.
void FileTransferDialog::connection_lost(const QString& reason) {
    log().warning(QStringLiteral("Connection lost: %1").arg(reason));
    wait_for_connection(reason);
}

void FileTransferDialog::close_with_owner() { fail_and_close(tr("The system window was closed.")); }

// --- the entry -----------------------------------------------------------------------------

FileTransferDialog* make_filetransfer_dialog(std::shared_ptr<SftpSession> sftp, std::function<void()> close_cb,
                                             QString* error) {
    // On this path close_cb is never called, so the caller has to go by the null result.
    if (!sftp || !sftp->is_open()) { // get_sftpclient() of a closed connection
        if (error)
            *error = FileTransferDialog::tr("Unable to list the remote directory: the connection is closed");
        return nullptr;
    }
    const auto& transport = sftp->transport();
    // The user and host, as in "ann@box", name both the remembered folders and the window's stored
    // geometry. The port is not part of it, so two servers on one host share them for the same
    // user. Without a transport the key is empty and the window uses the plain "file_transfer"
    // name.
    const QString system = transport ? transport->username() + QLatin1Char('@') + transport->host() : QString();
    PaneSettings remembered(system);
    QString local = remembered.last_local_dir();
    // A remembered folder may have been removed or its drive unplugged since; isDir() is false for
    // a missing path too, so both cases start in the home folder.
    if (local.isEmpty() || !QFileInfo(local).isDir())
        local = QDir::homePath();
    // The window has no parent and deletes itself after closing, so the caller must not delete it.
    // The remembered remote folder goes in unchecked, as the remote_failed handler deals with one
    // that is gone.
    return new FileTransferDialog(local, std::move(sftp), std::move(close_cb), nullptr, system,
                                  remembered.last_remote_dir());
}

} // namespace orben
