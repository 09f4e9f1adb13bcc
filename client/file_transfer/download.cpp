/*
 * Fetches one selected remote entry, a file or a whole folder, into a local folder. transfer_one()
 * fixes the absolute destination, then _download_item() decides whether an entry is skipped, asked
 * about, walked as a folder or passed to transfer_file(); download_dir_content() calls back into
 * it for the entries of a listing. The bytes go to a partial file beside the target, which takes
 * the final name only once complete. SshError failures are recorded for the item at hand, while a
 * cancel travels up as CancelException and removes the partial file it interrupted.
 */
#include "client/file_transfer/download.h"

#include "client/connection/sftp/sftp_client.h"
#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/ssh/error.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/file_transfer/link_check.h"
#include "client/file_transfer/resume_check.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/sftp_model.h"
#include "client/file_transfer/special_files.h"
#include "client/file_transfer/stream_transfer.h"
#include "client/logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("download")); }
QString text_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Never returns, so callers need no code after it. A local failure gets the same exception type as
// a source that changed its size, with the path and the system's reason in the text.
[[noreturn]] void local_failure(const QString& what, const QString& path, const QString& why) {
    throw SftpError(QStringLiteral("%1 %2: %3").arg(what, path, why).toStdString(), 0);
}

void set_local_mtime(const QString& path, std::int64_t mtime) {
    QFile f(path);
    // ReadWrite opens the file without emptying it; WriteOnly alone would truncate the data just
    // downloaded.
    if (!f.open(QIODevice::ReadWrite) ||
        !f.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime))
        local_failure(QStringLiteral("Unable to set the time of"), path, f.errorString());
}

// Replaces an existing file of that name in one step (rename(2); MoveFileEx on Windows).
void move_into_place(const QString& from, const QString& to) {
    std::error_code ec;
    // The paths go through UTF-16 so that names outside the local code page survive on Windows.
    // With the error_code overload a failure comes back as a value and is rethrown by
    // local_failure() with the path in it.
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            ec);
    if (ec)
        local_failure(QStringLiteral("Unable to rename"), from, QString::fromStdString(ec.message()));
}
} // namespace

QString DownloadWorker::error_status(const QString& why) const {
    return QCoreApplication::translate("TransferWorker", "Download failed: ") + why;
}

void DownloadWorker::transfer_one(const QString& source) {
    // The chosen folder, absolute, is what every target is checked against.
    m_destination = QDir(m_destination).absolutePath();
    _download_item(source, remote_basename(source), m_destination);
}

void DownloadWorker::_download_item(const QString& source, const QString& name, const QString& local_dir, int depth,
                                    const QSet<QString>& ancestors, bool is_link, const SftpAttributes* listed) {
    check_cancel();
    // The name comes from the server, so the target is worked out against the chosen folder as
    // well as the current one. A refusal costs only this entry; the rest of the folder is still
    // walked.
    const LocalTarget target = download_target(m_destination, local_dir, name);
    if (!target.path) {
        log().warning(QStringLiteral("Skipped the remote entry %1: %2").arg(source, target.refusal));
        skipped(target.refusal);
        return;
    }
    const QString destination = *target.path;
    SftpAttributes attrs;
    try {
        // Attributes from the listing save one stat per entry. For a link they describe the link
        // itself, so its target has to be asked for.
        attrs = listed && !is_link ? *listed : m_model->client()->stat(source, cancel_mark()); // links followed
    } catch (const SshError& e) {
        // A link whose target is missing or that loops is left out with that reason; any
        // other failure of the stat is the item's failure.
        const LinkNote note = remote_link_note(*m_model->client(), source, cancel_mark());
        if (note.broken) {
            log().info(QStringLiteral("Skipped %1: %2").arg(source, note.text));
            skipped(link_skip_reason(name, note.text));
            return;
        }
        log().error(QStringLiteral("Error when checking if is_dir: %1: %2").arg(source, text_of(e)));
        failed(text_of(e));
        return;
    }
    if (is_link) {
        // This comes after the stat, so a broken link has already been given its own reason.
        if (const QString refusal = refused_link(source); !refusal.isEmpty()) {
            log().info(QStringLiteral("Skipped %1: %2").arg(source, refusal));
            skipped(link_skip_reason(name, refusal));
            return;
        }
    }
    // For a followed link these are the target's permissions, so a link to a device or pipe is
    // caught too. The test stands before the overwrite question and before anything is created
    // locally.
    if (const QString kind = special_kind_of_mode(attrs.permissions); !kind.isEmpty()) {
        log().info(QStringLiteral("Skipped %1: it is %2").arg(source, kind));
        skipped(special_skip_reason(name, kind));
        return;
    }
    const QFileInfo local(destination);
    // exists() follows links and is false for a dangling one; isSymLink() makes sure the user is
    // asked about that as well.
    const bool exists = local.exists() || local.isSymLink();
    if (exists && !confirm_overwrite(destination, local_side(local), remote_side(attrs)))
        return;
    if (attrs.is_dir()) {
        // An existing target the user agreed to is not created again, and the content is merged
        // into it. mkdir makes one level only, which is enough because a parent folder is handled
        // before its entries.
        if (!exists && !_create_local_dir(destination)) {
            failed(QStringLiteral("Unable to create %1").arg(destination));
            return;
        }
        download_dir_content(source, destination, depth, ancestors);
        // Reached even when the folder could not be listed: download_dir_content() records such a
        // failure itself and returns normally.
        dir_done();
        emit m_model->item_transfer_complete();
        return;
    }
    // Only a regular file has a size worth counting; others enter with 0. The lambda copies the
    // paths and attributes, so it does not depend on this call's locals still being there when it
    // runs.
    transfer_file(attrs.is_regular() ? attrs.size.value_or(0) : 0,
                  [=, this] { download_file_item(source, attrs, destination); });
}

void DownloadWorker::download_file_item(const QString& source, const SftpAttributes& attrs,
                                        const QString& destination) {
    // Catching here keeps a failure to this one file. CancelException is no SshError and passes
    // through, ending the download.
    try {
        _download_file(source, attrs, destination);
    } catch (const SshError& e) {
        log().error(QStringLiteral("Error downloading: %1 -> %2: %3").arg(source, destination, text_of(e)));
        failed(text_of(e));
        return;
    }
    emit m_model->item_transfer_complete();
}

// Inside a folder a link is followed only while it stays in the user's home folder: a
// folder with a link to /etc (or to another user's files, or to a whole file system) would
// otherwise bring those along unseen. A link the user selected is followed wherever it
// leads: the pane showed its target before it was chosen.
QString DownloadWorker::refused_link(const QString& source) {
    try {
        // Both folders are resolved at the first link met and kept, so later links cost one
        // realpath each.
        if (m_home.isEmpty()) {
            m_home = m_model->client()->client().realpath(QStringLiteral("."), cancel_mark()); // the login folder
            m_transferred = m_model->client()->realpath(m_source, cancel_mark());
        }
        // The resolved path is judged, so a chain of links counts by where it finally ends.
        return outside_home_reason(m_model->client()->realpath(source, cancel_mark()), m_home, m_transferred);
    } catch (const SftpCancelledError&) {
        throw CancelException();
    } catch (const SshError& e) {
        // A link whose target cannot be resolved is refused with this reason, not followed on a
        // guess.
        return QStringLiteral("where it leads cannot be told: ") + text_of(e);
    }
}

// ancestors is taken by value, so it holds just the folders on the way down to this one. Two
// sibling links to the same folder are both downloaded, but a link in /a/b that leads to /a is
// refused, because /a is already in the set.
void DownloadWorker::download_dir_content(const QString& source, const QString& destination, int depth,
                                          QSet<QString> ancestors) {
    std::vector<SftpAttributes> listing;
    QString canonical;
    try {
        canonical = m_model->client()->realpath(source, cancel_mark());
        // A loop or a tree that is too deep is not even listed; which of the two it was is
        // reported below, outside the try.
        if (!ancestors.contains(canonical) && depth < MAX_WALK_DEPTH)
            listing = m_model->client()->listdir_attr(canonical, cancel_mark());
    } catch (const SshError& e) {
        log().error(QStringLiteral("Unable to list remote directory %1: %2").arg(source, text_of(e)));
        failed(text_of(e));
        return;
    }
    if (ancestors.contains(canonical)) {
        log().info(QStringLiteral("Skipped %1: a link leads back into the download").arg(source));
        skipped(QStringLiteral("%1: a link leads back into the download").arg(source));
        return;
    }
    if (depth >= MAX_WALK_DEPTH) {
        log().error(QStringLiteral("Skipped %1: the tree is too deep").arg(source));
        failed(QStringLiteral("%1: the folder tree is too deep").arg(source));
        return;
    }
    // Added before the walk, so that an entry leading back to this very folder is recognised.
    ancestors.insert(canonical);
    // Names are joined to source, not to the canonical path, so messages show the path the user
    // came by. The address of each entry points into listing, which must stay unchanged until the
    // walk is over.
    const auto walk = [&] {
        for (const SftpAttributes& entry : listing)
            _download_item(remote_join(source, entry.filename), entry.filename, destination, depth + 1, ancestors,
                           entry.is_link(), &entry);
    };
    // This method runs again for every subfolder; once lanes exist, a nested folder walks with
    // them and asks for no new ones.
    if (m_lanes)
        walk();
    else
        with_lanes(walk);
}

// Returns how many bytes of the partial file are kept. 0 means starting from the beginning, be it
// that there is no partial file, the user chose to restart, or skip was set; the caller must
// therefore look at skip first.
std::uint64_t DownloadWorker::resume_offset(const QString& source, const SftpAttributes& attrs, const QString& partial,
                                            const QString& record, bool& skip) {
    skip = false;
    const QFileInfo part(partial);
    if (!part.isFile())
        return 0;
    const std::uint64_t have = std::uint64_t(part.size());
    // The checks run from cheap to costly, and the first refusal stands: the recorded stamp, then
    // the length, and only then a comparison of the bytes with the server's. With a source of 500
    // bytes, a partial file of 700 is refused unread, while one of 500 can still pass.
    QString refusal = resume_refusal(read_local_stamp(record), remote_stamp(attrs));
    if (refusal.isEmpty() && (have == 0 || have > attrs.size.value_or(0)))
        refusal = QStringLiteral("it is empty or longer than the source");
    if (refusal.isEmpty() && !same_bytes_before(partial, *m_model->client(), source, have, cancel_mark()))
        refusal = QStringLiteral("its bytes differ from the source's");
    // The question is asked even when resuming is refused, with the reason passed along.
    const Answer a = ask_resume(partial, local_side(part), remote_side(attrs), refusal);
    if (a == Answer::Skip) {
        skip = true;
        return 0;
    }
    return a == Answer::Resume ? have : 0;
}

void DownloadWorker::_download_file(const QString& source, const SftpAttributes& attrs, const QString& destination) {
    emit m_model->status_update(QCoreApplication::translate("TransferWorker", "Downloading: %1").arg(source));
    const std::shared_ptr<SftpSession> session = file_session(source); // this file's, should it be replaced
    SftpSession& sftp = *session;
    // The partial file and its record lie in the target's own folder, so the closing rename stays
    // within one file system and can replace the target in one step.
    const QDir dir = QFileInfo(destination).dir();
    const QString partial = dir.filePath(partial_name(QFileInfo(destination).fileName()));
    const QString record = dir.filePath(record_name(QFileInfo(destination).fileName()));
    bool skip = false;
    const std::uint64_t offset = resume_offset(source, attrs, partial, record, skip);
    // Leaves before begin_file(), so there is no matching end_file() to call.
    if (skip)
        return;
    const std::uint64_t size = attrs.size.value_or(0);
    begin_file(source, size, offset);
    try {
        // The record of the source goes first, so that no partial byte is there without it.
        if (offset == 0 && size >= RECORD_FROM && attrs.is_regular() && remote_stamp(attrs))
            write_local_stamp(record, *remote_stamp(attrs));
        const auto progress = [this](std::uint64_t done, std::uint64_t total) { printTotals(done, total); };
        try {
            // A new regular file smaller than one read is fetched in a single request. Should
            // get_small() return false, because the data had another length than listed, the
            // ordinary ways below take over.
            const bool small = offset == 0 && attrs.is_regular() && size < sftp.client().read_size();
            if (small && get_small(sftp, source, attrs, partial)) {
                printTotals(size, size);
                move_into_place(partial, destination);
                end_file(size);
                return;
            }
            // A resumed file continues at offset whatever its size. A fresh regular file below the
            // segment limit is read in one stream, and everything else, including files that are
            // not regular, goes through stream_get().
            if (offset > 0)
                sftp.get(source, partial, progress, offset, cancel_mark());
            else if (attrs.is_regular() && !is_segmented(qint64(size)))
                sftp.get(source, partial, progress, 0, cancel_mark()); // its size is known: no stat
            else
                stream_get(sftp, source, partial, progress, {}, cancel_mark());
        } catch (const SftpCancelledError&) {
            // Rethrown as CancelException so that the outer handler removes the partial file and
            // its record.
            throw CancelException();
        }
        // The remote file may have shrunk or grown meanwhile; only the size it had when
        // the transfer began counts as complete (regular files only: a special file has no
        // meaningful size).
        if (attrs.is_regular() && std::uint64_t(QFileInfo(partial).size()) != size)
            throw SftpError(QStringLiteral("%1 changed its size during the download").arg(source).toStdString(), 0);
        // The time is set before the rename, so the target never appears under its final name with
        // the wrong time, and a failure here leaves an existing target untouched.
        if (m_keep_times && attrs.mtime)
            set_local_mtime(partial, *attrs.mtime);
        move_into_place(partial, destination);
    } catch (const CancelException&) {
        QFile::remove(partial); // canceled: nothing of this file stays
        QFile::remove(record);
        throw;
    }
    QFile::remove(record); // complete: the record has nothing left to vouch for
    // On any other failure the partial file stays for a later Resume.
    end_file(size);
}

bool DownloadWorker::get_small(SftpSession& sftp, const QString& source, const SftpAttributes& attrs,
                               const QString& partial) {
    const std::uint64_t size = attrs.size.value_or(0);
    const std::string data = sftp.client().read_small(sftp.resolve(source), size, cancel_mark());
    // Nothing has been written locally yet, so the caller can start over by another way.
    if (data.size() != size)
        return false;
    QFile local(partial);
    if (!local.open(QIODevice::WriteOnly | QIODevice::Truncate))
        local_failure(QStringLiteral("Unable to write"), partial, local.errorString());
    // flush() pushes buffered bytes out now: a full disk shows here, and no late write can change
    // the modification time set next.
    if (local.write(data.data(), qint64(data.size())) != qint64(data.size()) || !local.flush())
        local_failure(QStringLiteral("Unable to write"), partial, local.errorString());
    // Set on the open file: nothing is written after it.
    if (m_keep_times && attrs.mtime &&
        !local.setFileTime(QDateTime::fromSecsSinceEpoch(*attrs.mtime), QFileDevice::FileModificationTime))
        local_failure(QStringLiteral("Unable to set the time of"), partial, local.errorString());
    local.close();
    // An error that shows only on closing still stops the file from being moved into place.
    if (local.error() != QFileDevice::NoError)
        local_failure(QStringLiteral("Unable to write"), partial, local.errorString());
    return true;
}

bool DownloadWorker::_create_local_dir(const QString& path) {
    log().debug(QStringLiteral("Creating dir: %1").arg(path));
    // mkdir also returns false for a folder that already exists, so the caller tests for that
    // first.
    if (QDir().mkdir(path))
        return true;
    log().error(QStringLiteral("Error creating local destination: %1: could not create the directory").arg(path));
    return false;
}

} // namespace orben
