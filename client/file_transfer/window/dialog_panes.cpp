// The two panes of the transfer window: drawing, navigation, keys, context menu, folders,
// renames, deletes and bookmarks.
#include "client/file_transfer/window/dialog.h"

#include "client/counted_text.h"
#include "client/file_transfer/link_check.h"
#include "client/file_transfer/local_names.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/transfer_outcome.h"
#include "client/file_transfer/window/file_list_model.h"
#include "client/file_transfer/window/pane_settings.h"
#include "client/logging.h"
#include "client/widgets/common/message.h"

#include "ui_filetransfer.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("file_transfer_dialog")); }

// A leading dot is the only test, on either side and on whatever platform the client runs. A file
// that merely carries a hidden attribute is listed even with the dotfiles box off.
bool hidden(const QString& name) { return name.startsWith(QLatin1Char('.')); }

// The rows were made while the listing was read (off this thread); here they are only picked.
std::vector<FileRow> rows_of(const std::vector<FileRow>& all, std::size_t first, bool show_hidden) {
    // first must not exceed all.size(): the subtraction is unsigned and would wrap to a huge
    // reserve. With 200 rows and first 150, room for 50 is reserved and only those 50 are tested,
    // so fewer may come back.
    std::vector<FileRow> rows;
    rows.reserve(all.size() - first);
    for (std::size_t i = first; i < all.size(); ++i)
        if (show_hidden || !hidden(all[i].name))
            rows.push_back(all[i]);
    return rows;
}
} // namespace

// --- drawing -------------------------------------------------------------------------------

void FileTransferDialog::fill_remote_rows(bool reset, int first) {
    // With reset the pane is rebuilt from row 0 and first is ignored; otherwise only the rows from
    // first onwards are added. If 500 rows are shown and the model has grown to 700, a call with
    // first 500 filters and appends indices 500 to 699 and leaves the earlier rows alone.
    const bool show = m_ui->show_dotfiles_remote->isChecked();
    std::vector<FileRow> rows = rows_of(m_model->rows(), std::size_t(reset ? 0 : first), show);
    if (reset)
        m_remote_rows->set_rows(std::move(rows));
    else
        m_remote_rows->append_rows(std::move(rows));
    show_dir(m_ui->current_remote_dir_lbl, m_model->getcwd_remote());
    update_buttons();
}

void FileTransferDialog::show_dir(QLineEdit* bar, const QString& dir) {
    // Focus alone does not protect the bar, the text must also have been edited. Equal text is
    // skipped because setText would still move the cursor and drop a selection.
    if (bar->text() == dir || (bar->hasFocus() && bar->isModified()))
        return;
    // setText also clears the modified flag, so the bar counts as untouched again and follows the
    // next directory change.
    bar->setText(dir);
}

// Picks again from the rows the model already holds, which is enough after a change of the
// dotfiles box. Reading the directory anew goes through refresh_listing instead.
void FileTransferDialog::_refresh() { fill_remote_rows(true, 0); }

// Reads the directory right here on the calling thread and replaces all rows, unlike the remote
// pane, which is filled from rows made elsewhere.
void FileTransferDialog::_refresh_local() {
    const bool show = m_ui->show_dotfiles_local->isChecked();
    const QDir dir(m_model->getcwd_local());
    std::vector<FileRow> rows;
    // QDir::System must stay in the filter: on Unix, Qt lists dangling links only with it, and the
    // link notes below depend on seeing them. QDir::Hidden is always asked for, so that the dot
    // test in the loop alone decides what is left out.
    const QFileInfoList infos =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    rows.reserve(std::size_t(infos.size()));
    for (const QFileInfo& info : infos) {
        if (!show && hidden(info.fileName()))
            continue;
        // Stays empty when the file system gives no valid time; the entry is listed all the same.
        std::optional<std::int64_t> mtime;
        if (info.lastModified().isValid())
            mtime = info.lastModified().toSecsSinceEpoch();
        else
            log().debug(QStringLiteral("Could not get timestamp for: %1").arg(info.filePath()));
        // QFileInfo follows links here, so a link to a directory becomes a directory row and can
        // be opened like one.
        rows.push_back(make_file_row(info.fileName(), std::uint64_t(info.size()), mtime, info.isDir()));
        if (info.isSymLink()) {
            // A dangling link or a loop is listed with its reason rather than left out.
            const LinkNote note = local_link_note(info.filePath());
            // back() is the row pushed just above, so the note must be set before the loop moves
            // on to the next entry.
            rows.back().note = note.text;
            rows.back().broken = note.broken;
        }
    }
    m_local_rows->set_pane(QStringLiteral("local"), m_model->getcwd_local());
    m_local_rows->set_rows(std::move(rows));
    show_dir(m_ui->current_local_dir_lbl, QDir::fromNativeSeparators(m_model->getcwd_local()));
    update_buttons();
}

// --- navigation ----------------------------------------------------------------------------

void FileTransferDialog::chdir_remote(const QString& path) {
    // The path may be relative: open_row passes a bare entry name and chdir_remote_dotdot may pass
    // "..". An empty path is ignored without a message.
    if (!path.isEmpty())
        m_model->cwd_remote(path); // remote_changed / remote_failed report the outcome
}

void FileTransferDialog::chdir_local(const QString& path) {
    const QDir dir(path);
    // The empty path needs its own test because QDir treats it as the current directory, which
    // would pass the other two. All checks come before anything changes, so after a refusal the
    // pane still shows its old directory.
    if (path.isEmpty() || !dir.exists() || !dir.isReadable()) {
        log().error(QStringLiteral("could not change local directory: %1 cannot be read").arg(path));
        _set_status(tr("Unable to change local directory: %1 cannot be read").arg(path));
        // Puts the current directory back in the bar. Text the user typed and still has in focus
        // is kept by show_dir, so a mistyped path can be corrected.
        show_dir(m_ui->current_local_dir_lbl, QDir::fromNativeSeparators(m_model->getcwd_local()));
        return;
    }
    // The model must change first: _refresh_local and the remembered directory both read it back
    // through getcwd_local.
    m_model->cwd_local(dir.absolutePath());
    _refresh_local();
    m_settings->set_last_local_dir(m_model->getcwd_local());
    _set_status(tr("Changed local directory to: %1").arg(path));
}

void FileTransferDialog::chdir_remote_dotdot() {
    const QString cwd = m_model->getcwd_remote();
    // While no remote directory is known there is nothing to compute a parent from, so ".." is
    // sent for the other side to resolve.
    chdir_remote(cwd.isEmpty() ? QStringLiteral("..") : remote_parent(cwd));
}

void FileTransferDialog::chdir_local_dotdot() {
    // Links are resolved first, so going up leads to the real parent: from /home/a/link pointing
    // to /data/x the pane goes to /data, not /home/a. The canonical path is empty when the
    // directory no longer exists; then the plain absolute path is used.
    const QString canonical = QFileInfo(m_model->getcwd_local()).canonicalFilePath();
    QDir dir(canonical.isEmpty() ? QDir(m_model->getcwd_local()).absolutePath() : canonical);
    // At the root this changes nothing, and the same directory is simply listed again.
    dir.cdUp();
    chdir_local(dir.path());
}

void FileTransferDialog::open_row(const QModelIndex& index, bool local) {
    if (!index.isValid())
        return;
    const FileRow& row = (local ? m_local_rows : m_remote_rows)->row_at(index.row());
    if (local) {
        // The full path is built here because chdir_local would resolve a bare name against the
        // process's working directory, not the pane's. A local entry that is not a directory is
        // left alone; opening it starts no upload.
        const QString path = QDir(m_model->getcwd_local()).filePath(row.name);
        if (QFileInfo(path).isDir())
            chdir_local(path);
        return;
    }
    // May be null, in which case the row's own is_dir decides alone.
    const SftpAttributes* a = m_model->entry(row.name);
    // A link may lead to a directory: the change finds out (off this thread) and refuses
    // anything that is not one.
    if (row.is_dir || (a && a->is_link()))
        chdir_remote(row.name);
    else // Enter or a double click on a remote file: download it into the local pane's folder
        m_model->start_download({row.name});
}

// The item's text is itself the path. An index without an item gives an empty text, which
// chdir_local refuses with a status line.
void FileTransferDialog::change_drive(int index) { chdir_local(m_ui->drivelist->itemText(index)); }

QStringList FileTransferDialog::selected_names(QTreeView* view) const {
    // The view's model must be a FileListModel itself. With a proxy model in between, this cast
    // would be invalid and the row numbers below would point at other entries.
    const auto* rows = static_cast<const FileListModel*>(view->model());
    QStringList names;
    // Asking for one column gives one index per selected row, so no name appears twice for its
    // several columns. The names are copies and stay usable after the pane is refilled.
    for (const QModelIndex& i : view->selectionModel()->selectedRows(FileListModel::NAME))
        names << rows->row_at(i.row()).name;
    return names;
}

// --- keys and the context menu -------------------------------------------------------------

void FileTransferDialog::add_shortcuts(QTreeView* view, bool local) {
    // The action belongs to the view and goes with it. The widget context is what lets both panes
    // use the same keys: with Qt's default window-wide context, F5 or Del would be ambiguous and
    // trigger neither.
    auto add = [this, view](const QList<QKeySequence>& keys, std::function<void()> slot) {
        auto* a = new QAction(view);
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, std::move(slot));
        view->addAction(a);
    };
    using D = FileTransferDialog;
    // Chooses the local or the remote method when the key is pressed. The inner lambda captures by
    // value because it outlives this call: for the local view, Del ends in deletelocal.
    auto pick = [this, local](void (D::*l)(), void (D::*r)()) {
        return [this, local, l, r] { (this->*(local ? l : r))(); };
    };
    add({QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::ALT | Qt::Key_Up)},
        pick(&D::chdir_local_dotdot, &D::chdir_remote_dotdot));
    add({QKeySequence(Qt::Key_F5)}, [this, local] {
        if (local)
            _refresh_local();
        else
            m_model->refresh_listing();
    });
    add({QKeySequence(Qt::Key_Delete)}, pick(&D::deletelocal, &D::deleteremote));
    add({QKeySequence(Qt::Key_F7)}, pick(&D::handle_mkfolderlocal, &D::handle_mkfolderremote));
    add({QKeySequence(Qt::Key_F2)}, [this, local] { rename_selected(local); });
    QLineEdit* bar = local ? m_ui->current_local_dir_lbl : m_ui->current_remote_dir_lbl;
    // Selecting the text does not mark it as modified, so a directory change may still replace it
    // until the user types.
    add({QKeySequence(Qt::CTRL | Qt::Key_L)}, [bar] {
        bar->setFocus(Qt::ShortcutFocusReason);
        bar->selectAll();
    });
}

void FileTransferDialog::show_context_menu(bool local, const QPoint& pos) {
    QTreeView* view = local ? m_ui->treewidget_local : m_ui->treewidget;
    // Open acts on the row under the mouse, while the other entry actions act on the selection,
    // hence the two separate conditions for enabling them.
    const QModelIndex at = view->indexAt(pos);
    const bool selected = view->selectionModel()->hasSelection();
    QMenu menu(this);
    menu.addAction(tr("Open"), this, [this, at, local] { open_row(at, local); })->setEnabled(at.isValid());
    if (local)
        menu.addAction(tr("Upload"), this, &FileTransferDialog::handle_upload)->setEnabled(selected);
    else
        menu.addAction(tr("Download"), this, &FileTransferDialog::handle_download)->setEnabled(selected);
    menu.addSeparator();
    // Qt shows what follows the tab in the shortcut column, as text only. The F2, Del, F7 and F5
    // keys work through the actions made in add_shortcuts, so a key must be changed in both
    // places.
    menu.addAction(tr("Rename\tF2"), this, [this, local] { rename_selected(local); })->setEnabled(selected);
    menu.addAction(tr("Delete\tDel"), this,
                   local ? &FileTransferDialog::deletelocal : &FileTransferDialog::deleteremote)
        ->setEnabled(selected);
    menu.addAction(tr("New Folder\tF7"), this,
                   local ? &FileTransferDialog::handle_mkfolderlocal : &FileTransferDialog::handle_mkfolderremote);
    menu.addAction(tr("Refresh\tF5"), this, [this, local] {
        if (local)
            _refresh_local();
        else
            m_model->refresh_listing();
    });
    // Gives one full path per line for the selected entries, or the pane's directory when nothing
    // is selected. Local paths use the platform's separators.
    menu.addAction(tr("Copy path"), this, [this, local, view] {
        const QStringList names = selected_names(view);
        QStringList paths;
        for (const QString& n : names)
            paths << (local ? QDir::toNativeSeparators(QDir(m_model->getcwd_local()).filePath(n))
                            : remote_join(m_model->getcwd_remote(), n));
        if (paths.isEmpty())
            paths << (local ? QDir::toNativeSeparators(m_model->getcwd_local()) : m_model->getcwd_remote());
        QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
    });
    menu.addAction(tr("Properties\tAlt+Enter"), this, [this, local] { show_properties(local); })->setEnabled(selected);
    menu.addAction(tr("Bookmark this folder"), this,
                   local ? &FileTransferDialog::add_local_bookmark : &FileTransferDialog::add_bookmark);
    // exec returns only when the menu has closed, so the menu can live on the stack. pos is in
    // viewport coordinates, as indexAt needs, and so is mapped from the viewport and not from the
    // view.
    menu.exec(view->viewport()->mapToGlobal(pos));
}

// --- folders ---------------------------------------------------------------------------------

namespace {
// Asks for a name; nullopt (with the status set by the caller) when none was given.
std::optional<QString> ask_name(QWidget* parent, const QString& title, const QString& label,
                                const QString& start = {}) {
    bool ok = false;
    // Spaces at either end are cut, so "  docs " gives "docs" and a name of spaces only counts as
    // none, like Cancel.
    const QString name = QInputDialog::getText(parent, title, label, QLineEdit::Normal, start, &ok).trimmed();
    if (!ok || name.isEmpty())
        return std::nullopt;
    return name;
}
} // namespace

void FileTransferDialog::handle_mkfolderlocal() {
    const std::optional<QString> name = ask_name(this, tr("New Local Folder"), tr("Enter folder name:"));
    if (!name) {
        _set_status(tr("No name specified for new folder, canceled."));
        return;
    }
    const QDir local(m_model->getcwd_local());
    // Only an existing directory is caught here. A plain file of that name gets past this test and
    // ends in the general error when mkdir fails.
    if (QFileInfo(local.filePath(*name)).isDir()) {
        _set_status(tr("Local folder already exists."));
        return;
    }
    if (const std::optional<QString> reason = unusable_name_reason(*name, current_platform())) {
        _set_status(tr("Unable to make the new folder: ") + *reason);
        return;
    }
    if (local.mkdir(*name)) {
        _refresh_local();
        _set_status(tr("Created new local folder: ") + *name);
    } else {
        log().error(QStringLiteral("An error occurred making the new folder %1.").arg(*name));
        _set_status(tr("An error occurred making the new folder."));
    }
}

void FileTransferDialog::handle_mkfolderremote() {
    const std::optional<QString> name = ask_name(this, tr("New Remote Folder"), tr("Enter folder name:"));
    if (!name) {
        _set_status(tr("No name specified for new folder, canceled."));
        return;
    }
    // Matches an entry of any kind, so a remote file of that name stops the new folder too.
    if (m_model->entry(*name)) {
        _set_status(tr("Remote folder already exists."));
        return;
    }
    // The name is judged by Linux rules whatever platform the client runs on, since the folder is
    // made on the remote side.
    if (!is_safe_entry_name(*name, Platform::LINUX)) {
        _set_status(tr("An error occurred creating new remote folder."));
        return;
    }
    m_model->make_folder(*name); // remote_done / remote_op_failed report it
}

// --- renames ---------------------------------------------------------------------------------

void FileTransferDialog::rename_selected(bool local) {
    const QStringList names = selected_names(local ? m_ui->treewidget_local : m_ui->treewidget);
    // The context menu enables Rename for any selection, so with several rows chosen the call ends
    // here without a message.
    if (names.size() != 1)
        return;
    const QString& from = names.first();
    const std::optional<QString> to = ask_name(this, tr("Rename"), tr("New name:"), from);
    if (!to || *to == from)
        return;
    const QDir dir(m_model->getcwd_local());
    // The new name must suit the side's platform and be free there.
    if (const std::optional<QString> reason = unusable_name_reason(*to, local ? current_platform() : Platform::LINUX)) {
        _set_status(tr("Unable to rename %1: %2").arg(from, *reason));
        return;
    }
    const QString refused = tr("Unable to rename %1 to %2").arg(from, *to);
    // On the remote side a null entry means the name is free in the pane's directory.
    if (local ? QFileInfo::exists(dir.filePath(*to)) : bool(m_model->entry(*to))) {
        _set_status(refused);
        return;
    }
    if (!local) {
        m_model->rename_remote(from, *to); // remote_done / remote_op_failed report it
        return;
    }
    // Both paths already include the pane's directory, so the one the empty QDir stands for plays
    // no part.
    if (!QDir().rename(dir.filePath(from), dir.filePath(*to))) {
        _set_status(refused);
        return;
    }
    _refresh_local();
    _set_status(tr("Renamed %1 to %2").arg(from, *to));
}

// --- deletes ---------------------------------------------------------------------------------

bool FileTransferDialog::confirm_delete(const QStringList& names, const QString& dir) {
    QString text;
    if (names.size() == 1) {
        text = tr("Are you sure you want to delete %1 ?").arg(names.first().toHtmlEscaped());
    } else {
        // At most ten names are shown, while the count in the text is the full one: 12 names give
        // ten, "..." and a count of 12; exactly ten give no "...".
        QStringList shown = names.mid(0, 10);
        if (names.size() > shown.size())
            shown << QStringLiteral("...");
        // Both values go into a single arg call, which fills %1 and %2 in one pass. With chained
        // calls, a directory whose name contains "%2" would have the list inserted into it.
        text = counted("orben::FileTransferDialog",
                       QT_TRANSLATE_N_NOOP("orben::FileTransferDialog",
                                           "Are you sure you want to delete these %n entries in %1 ?\n\n%2"),
                       int(names.size()))
                   .arg(dir.toHtmlEscaped(), shown.join(tr(", ")).toHtmlEscaped());
    }
    const std::optional<QString> a =
        message(this, tr("Confirm Delete"), QStringLiteral("question"), text,
                ButtonInfo{QStringLiteral("no"),
                           {QStringLiteral("yes"), QStringLiteral("no")},
                           {{QStringLiteral("yes"), tr("Delete")}, {QStringLiteral("no"), tr("Cancel")}}},
                true);
    // Only an explicit yes deletes; an empty answer compares unequal and counts as no.
    return a == QStringLiteral("yes");
}

void FileTransferDialog::deletelocal() {
    const QStringList names = selected_names(m_ui->treewidget_local);
    if (names.isEmpty() || !confirm_delete(names, QDir::toNativeSeparators(m_model->getcwd_local())))
        return;
    QStringList deleted;
    bool failed = false;
    // Each entry is tried on its own, so one failure does not stop the rest. With a, b and c
    // selected and b failing, a and c are deleted and the status line keeps b's error; after
    // several failures it shows the last one.
    for (const QString& name : names) {
        try {
            m_model->delete_local(name);
            deleted << name;
        } catch (const std::exception& e) {
            log().error(QStringLiteral("Unable to delete local %1: %2").arg(name, QString::fromUtf8(e.what())));
            _set_status(tr("Unable to delete: ") + QString::fromUtf8(e.what()));
            failed = true;
        }
    }
    if (!failed) // a failure's own line stays
        _set_status(delete_outcome(deleted, {}, false));
    // Runs after failures too, since some of the entries may be gone.
    _refresh_local();
}

void FileTransferDialog::deleteremote() {
    const QStringList names = selected_names(m_ui->treewidget);
    if (names.isEmpty() || !confirm_delete(names, m_model->getcwd_remote()))
        return;
    m_model->delete_remote(names);
    update_buttons(); // Cancel All now also ends the delete
}

// --- bookmarks -------------------------------------------------------------------------------

void FileTransferDialog::add_bookmark() {
    const QString dir = m_model->getcwd_remote();
    m_settings->add_bookmark(dir);
    _set_status(tr("Bookmarked %1").arg(dir));
}

void FileTransferDialog::fill_bookmarks_menu() {
    // The menu is rebuilt from the stored bookmarks on each call; clear also deletes the old
    // actions the menu owns.
    m_bookmarks_menu->clear();
    m_bookmarks_menu->addAction(tr("Bookmark this folder"), this, &FileTransferDialog::add_bookmark);
    const QStringList marks = m_settings->bookmarks();
    // Removal is offered only when the current remote directory is bookmarked. The action asks for
    // that directory again when it is triggered.
    if (marks.contains(m_model->getcwd_remote()))
        m_bookmarks_menu->addAction(tr("Remove this bookmark"), this,
                                    [this] { m_settings->remove_bookmark(m_model->getcwd_remote()); });
    if (!marks.isEmpty())
        m_bookmarks_menu->addSeparator();
    // dir is captured by value below because the action runs long after this loop and its list
    // have ended.
    for (const QString& dir : marks)
        m_bookmarks_menu->addAction(dir, this, [this, dir] { chdir_remote(dir); });
}

} // namespace orben
