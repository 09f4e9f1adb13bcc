/*
 * Removes the selected remote entries one after another, directories from the inside out. run()
 * turns every ending into a status text; delete_selected() finds out what each entry is, and
 * delete_() and remove_dir_content() call each other down the tree. The first error met is kept in
 * m_first_error for the closing message, while later ones are only logged and shown as they
 * happen. The cancel mark is tested before each entry and again after a failed call, so a cancel
 * is not reported as an error.
 */
#include "client/file_transfer/delete.h"

#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/ssh/error.h"
#include "client/file_transfer/cancel_exception.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/sftp_model.h"
#include "client/file_transfer/transfer_outcome.h"
#include "client/logging.h"

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("delete")); }
QString text_of(const std::exception& e) { return QString::fromUtf8(e.what()); }
} // namespace

DeleteWorker::DeleteWorker(SftpItemModel* model, QStringList paths, std::shared_ptr<const SftpCancel> cancel)
    : m_model(model), m_paths(std::move(paths)), m_cancel(std::move(cancel)) {}

void DeleteWorker::check_cancel() const {
    if (m_cancel->is_cancelled())
        throw CancelException();
}

void DeleteWorker::run() {
    try {
        check_cancel();
        delete_selected();
        emit m_model->status_update(delete_outcome(m_deleted, m_first_error));
    } catch (const CancelException&) {
        emit m_model->status_update(SftpItemModel::tr("Remote delete canceled."));
    } catch (const SftpCancelledError&) {
        emit m_model->status_update(SftpItemModel::tr("Remote delete canceled."));
    } catch (const std::exception& e) {
        log().error(QStringLiteral("Remote delete ended by an error: %1").arg(text_of(e)));
        emit m_model->status_update(SftpItemModel::tr("Error: %1").arg(text_of(e)));
    }
    // Emitted after the status text for success, cancel and error alike, because the handlers
    // above end in normal flow.
    emit m_model->delete_complete();
}

void DeleteWorker::delete_selected() {
    for (const QString& path : m_paths) {
        check_cancel();
        bool isdir = false;
        try {
            // lstat describes a link itself, so a selected link to a directory counts as no
            // directory and is unlinked, leaving its target alone.
            isdir = m_model->client()->lstat(path, cancel()).is_dir();
        } catch (const SshError& e) {
            check_cancel();
            log().error(
                QStringLiteral("Unable to delete: %1 (%2)").arg(m_paths.join(QStringLiteral(", ")), text_of(e)));
            emit m_model->status_update(SftpItemModel::tr("Error: %1").arg(text_of(e)));
            if (m_first_error.isEmpty())
                m_first_error = text_of(e);
            // Unlike a failure inside delete_(), this ends the whole selection. Entries already
            // removed stay in m_deleted, so run() still reports them along with the error.
            return;
        }
        if (delete_(path, isdir))
            m_deleted << remote_basename(path);
    }
}

bool DeleteWorker::delete_(const QString& path, bool isdir, int depth) {
    check_cancel();
    try {
        if (isdir) {
            // The content goes first because rmdir takes only an empty directory. When a child
            // could not be removed, the rmdir is expected to fail too, but m_first_error keeps the
            // child's reason, the real cause.
            remove_dir_content(path, depth);
            m_model->client()->rmdir(path, cancel());
        } else {
            m_model->client()->unlink(path, cancel());
        }
        emit m_model->status_update(SftpItemModel::tr("Deleted: %1").arg(path));
        return true;
    } catch (const SshError& e) {
        check_cancel(); // a call the cancel ended is no error of this entry
        log().error(QStringLiteral("Error removing:  %1: %2").arg(path, text_of(e)));
        emit m_model->status_update(SftpItemModel::tr("Error: %1").arg(text_of(e)));
        if (m_first_error.isEmpty())
            m_first_error = text_of(e);
        return false;
    }
}

void DeleteWorker::remove_dir_content(const QString& path, int depth) {
    // Depth is 0 for a selected entry and grows by one per level, which bounds the recursion
    // whatever tree the server describes.
    if (depth >= MAX_WALK_DEPTH)
        throw SftpError(SftpItemModel::tr("%1: directory tree too deep").arg(path).toStdString(), 0);
    for (const SftpAttributes& child : m_model->client()->listdir_attr(path, cancel())) {
        if (!is_safe_entry_name(child.filename, Platform::LINUX)) { // remote names are POSIX
            // Joining such a name would point outside this directory.
            log().error(QStringLiteral("Error removing:  %1: unusable entry name from the server").arg(path));
            const QString why = SftpItemModel::tr("%1: unusable entry name %2").arg(path, child.filename);
            emit m_model->status_update(SftpItemModel::tr("Error: %1").arg(why));
            if (m_first_error.isEmpty())
                m_first_error = why;
            // The entry stays on the server and its siblings are still deleted; the directory
            // holding it then cannot be emptied.
            continue;
        }
        // The result is not needed: a failed child has already been reported, and only selected
        // entries are listed in m_deleted.
        delete_(remote_join(path, child.filename), child.is_dir() && !child.is_link(), depth + 1);
    }
}

} // namespace orben
