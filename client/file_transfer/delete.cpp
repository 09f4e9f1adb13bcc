/*
 * Removes selected remote entries on a pool thread and reports through the model's signals. run()
 * passes control to delete_selected(), which finds out what each path is, and delete_() and
 * remove_dir_content() then call each other so that a directory is emptied before it is removed. A
 * cancel unwinds all of this up to run().
 */
#include "client/file_transfer/delete.h"

#include "client/connection/ssh/error.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/sftp_model.h"
#include "client/logging.h"

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("delete")); }
QString text_of(const std::exception& e) { return QString::fromUtf8(e.what()); }
} // namespace

DeleteWorker::DeleteWorker(SftpItemModel* model, QStringList paths) : m_model(model), m_paths(std::move(paths)) {}

void DeleteWorker::run() {
    try {
        m_model->check_cancel();
        delete_selected();
    } catch (const CancelException&) {
        emit m_model->status_update(QStringLiteral("Remote delete canceled."));
    } catch (const std::exception& e) {
        log().error(QStringLiteral("Remote delete ended by an error: %1").arg(text_of(e)));
        emit m_model->status_update(QStringLiteral("Error: %1").arg(text_of(e)));
    }
    // Sent after success, cancel and error alike: the model re-reads its listing and drops
    // leftover cancel marks on it, so it must stay the last signal.
    emit m_model->delete_complete();
}

void DeleteWorker::delete_selected() {
    for (const QString& path : m_paths) {
        m_model->check_cancel();
        bool isdir = false;
        try {
            // lstat() describes a link itself, so a selected link to a directory goes to unlink()
            // and its target keeps its content.
            isdir = m_model->client()->lstat(path).is_dir();
        } catch (const SshError& e) {
            log().error(
                QStringLiteral("Unable to delete: %1 (%2)").arg(m_paths.join(QStringLiteral(", ")), text_of(e)));
            emit m_model->status_update(QStringLiteral("Error: %1").arg(text_of(e)));
            return;
        }
        delete_(path, isdir);
        emit m_model->status_update(QStringLiteral("Complete."));
    }
}

void DeleteWorker::delete_(const QString& path, bool isdir, int depth) {
    m_model->check_cancel();
    try {
        if (isdir) {
            // rmdir() needs an empty directory. A child that failed was already reported by its
            // own delete_() call, so rmdir() is still tried and its refusal is reported for this
            // directory too.
            remove_dir_content(path, depth);
            m_model->client()->rmdir(path);
        } else {
            m_model->client()->unlink(path);
        }
        emit m_model->status_update(QStringLiteral("Deleted:  %1").arg(path));
    } catch (const SshError& e) {
        log().error(QStringLiteral("Error removing:  %1: %2").arg(path, text_of(e)));
        emit m_model->status_update(QStringLiteral("Error: %1").arg(text_of(e)));
    }
}

void DeleteWorker::remove_dir_content(const QString& path, int depth) {
    // The selected entry has depth 0, so directories down to depth 63 are listed. The error is
    // caught in delete_() for this directory, and its siblings are still handled.
    if (depth >= MAX_WALK_DEPTH)
        throw SftpError(QStringLiteral("%1: directory tree too deep").arg(path).toStdString(), 0);
    for (const SftpAttributes& child : m_model->client()->listdir_attr(path)) {
        if (!is_safe_entry_name(child.filename, Platform::LINUX)) { // remote names are POSIX
            // Joining such a name would point outside this directory.
            log().error(QStringLiteral("Error removing:  %1: unusable entry name from the server").arg(path));
            emit m_model->status_update(QStringLiteral("Error: %1: unusable entry name %2").arg(path, child.filename));
            continue;
        }
        delete_(remote_join(path, child.filename), child.is_dir() && !child.is_link(), depth + 1);
    }
}

} // namespace orben
