#include "client/file_transfer/upload.h"

#include "client/connection/sftp/sftp_client.h"
#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/sftp/sftp_protocol.h"
#include "client/connection/ssh/error.h"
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

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("upload")); }
QString text_of(const std::exception& e) { return QString::fromUtf8(e.what()); }
constexpr unsigned long kNoSuchFile = 2; // SSH_FX_NO_SUCH_FILE
// OpenSSH's sftp-server answers a full disk (and other trouble) with a bare FAILURE; when
// the file system of dir has less room left than the file needs (what was written of it
// may have been cut off again), that is the reason the user is told.
QString failure_text(SftpSession& sftp, const QString& dir, std::uint64_t needed, const SshError& e,
                     const SftpCancel* cancel) {
    const auto* status = dynamic_cast<const SftpError*>(&e);
    if (!status || status->fx_status() != sftp::FX_FAILURE || !sftp.client().has_extension(sftp::EXT_STATVFS))
        return text_of(e);
    try {
        const sftp::Statvfs fs = sftp.client().statvfs(dir, cancel);
        if (fs.bavail * std::max<std::uint64_t>(fs.frsize, 1) < needed)
            return text_of(e).replace(QStringLiteral(": Failure"),
                                      QStringLiteral(": No space left on the server's file system"));
    } catch (const SshError&) {
    }
    return text_of(e);
}
} // namespace

std::optional<SftpAttributes> remote_stat(SftpSession& sftp, const QString& path, const SftpCancel* cancel) {
    try {
        return sftp.stat(path, cancel);
    } catch (const SftpError& e) {
        if (e.fx_status() == kNoSuchFile)
            return std::nullopt;
        throw;
    }
}

QString UploadWorker::error_status(const QString& why) const {
    return QCoreApplication::translate("TransferWorker", "Upload failed: ") + why;
}

void UploadWorker::transfer_one(const QString& source) {
    // Queued before the window knew its remote directory: the session's own (the login
    // directory), made absolute so that the partial file goes beside the destination.
    if (m_destination.isEmpty() || !m_destination.startsWith(QLatin1Char('/')))
        m_destination =
            m_model->client()->realpath(m_destination.isEmpty() ? QStringLiteral(".") : m_destination, cancel_mark());
    _upload_item(source, m_destination);
}

void UploadWorker::_upload_item(const QString& source, const QString& remote_dir, int depth,
                                const QSet<QString>& ancestors, const RemoteEntries* listed) {
    check_cancel();
    const QFileInfo info(source);
    const QString name = info.fileName();
    if (info.isSymLink()) {
        const LinkNote note = local_link_note(source);
        // Inside a folder a link is followed only while it stays in the user's home folder
        // (as a download does on the server); a link the user selected goes wherever it leads.
        const QString refusal =
            note.broken ? note.text
            : depth > 0 ? outside_home_reason(info.canonicalFilePath(), QFileInfo(QDir::homePath()).canonicalFilePath(),
                                              QFileInfo(m_source).canonicalFilePath())
                        : QString();
        if (!refusal.isEmpty()) {
            log().info(QStringLiteral("Skipped %1: %2").arg(source, refusal));
            skipped(link_skip_reason(name, refusal));
            return;
        }
    }
    if (const QString kind = special_kind_of_local(source); !kind.isEmpty()) {
        log().info(QStringLiteral("Skipped %1: it is %2").arg(source, kind));
        skipped(special_skip_reason(name, kind));
        return;
    }
    const QString destination = remote_join(remote_dir, name);
    std::optional<SftpAttributes> existing;
    const auto seen = listed ? listed->constFind(name) : RemoteEntries::const_iterator();
    if (listed && (seen == listed->cend() || !seen->is_link())) {
        if (seen != listed->cend())
            existing = *seen;
    } else {
        try {
            existing = remote_stat(*m_model->client(), destination, cancel_mark()); // a link: where it leads
        } catch (const SshError& e) {
            log().error(QStringLiteral("Error looking up %1: %2").arg(destination, text_of(e)));
            failed(text_of(e));
            return;
        }
    }
    if (existing && !confirm_overwrite(destination, remote_side(*existing), local_side(info)))
        return;
    if (info.isDir()) {
        if (!existing) {
            try {
                _create_remote_dir(destination);
            } catch (const SshError& e) {
                log().error(QStringLiteral("Error creating remote destination directory: %1").arg(text_of(e)));
                failed(text_of(e));
                return;
            }
        }
        upload_dir_content(source, destination, depth, ancestors, !existing);
        dir_done();
        emit m_model->item_transfer_complete();
        return;
    }
    const bool no_partial = listed && !listed->contains(partial_name(name));
    transfer_file(std::uint64_t(info.size()),
                  [=, this] { upload_file_item(source, destination, remote_dir, no_partial); });
}

void UploadWorker::upload_file_item(const QString& source, const QString& destination, const QString& remote_dir,
                                    bool no_partial) {
    try {
        _upload_file(source, destination, no_partial);
    } catch (const SshError& e) {
        const QString why =
            failure_text(*m_model->client(), remote_dir, std::uint64_t(QFileInfo(source).size()), e, cancel_mark());
        log().error(QStringLiteral("Error uploading: %1 -> %2: %3").arg(source, destination, why));
        failed(why);
        return;
    }
    emit m_model->item_transfer_complete();
}

void UploadWorker::upload_dir_content(const QString& source, const QString& destination, int depth,
                                      QSet<QString> ancestors, bool made) {
    const QString canonical = QFileInfo(source).canonicalFilePath();
    if (ancestors.contains(canonical)) {
        log().info(QStringLiteral("Skipped %1: a link leads back into the upload").arg(source));
        skipped(QStringLiteral("%1: a link leads back into the upload").arg(source));
        return;
    }
    if (depth >= MAX_WALK_DEPTH) {
        log().error(QStringLiteral("Skipped %1: the tree is too deep").arg(source));
        failed(QStringLiteral("%1: the folder tree is too deep").arg(source));
        return;
    }
    ancestors.insert(canonical);
    QDir dir(source);
    if (!dir.isReadable()) {
        log().error(QStringLiteral("Unable to read local directory %1").arg(source));
        failed(QStringLiteral("Unable to read %1").arg(source));
        return;
    }
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    // What the destination holds, in one listing; one it could not give leaves each entry
    // to a stat of its own.
    RemoteEntries listed;
    bool known = true;
    if (!made) {
        try {
            for (SftpAttributes& a : m_model->client()->listdir_attr(destination, cancel_mark()))
                listed.insert(a.filename, std::move(a));
        } catch (const SshError& e) {
            check_cancel();
            log().info(QStringLiteral("Unable to list %1 ahead: %2").arg(destination, text_of(e)));
            known = false;
        }
    }
    const auto walk = [&] {
        for (const QString& n : names)
            _upload_item(dir.filePath(n), destination, depth + 1, ancestors, known ? &listed : nullptr);
    };
    if (m_lanes)
        walk();
    else
        with_lanes(walk);
}

std::uint64_t UploadWorker::resume_offset(const QString& source, const QString& partial, const QString& record,
                                          bool& skip) {
    skip = false;
    const std::optional<SftpAttributes> part = remote_stat(*m_model->client(), partial, cancel_mark());
    if (!part || !part->is_regular())
        return 0;
    const QFileInfo info(source);
    const std::uint64_t have = part->size.value_or(0);
    QString refusal = resume_refusal(read_remote_stamp(*m_model->client(), record, cancel_mark()), local_stamp(info));
    if (refusal.isEmpty() && (have == 0 || have > std::uint64_t(info.size())))
        refusal = QStringLiteral("it is empty or longer than the source");
    if (refusal.isEmpty() && !same_bytes_before(source, *m_model->client(), partial, have, cancel_mark()))
        refusal = QStringLiteral("its bytes differ from the source's");
    const Answer a = ask_resume(partial, remote_side(*part), local_side(info), refusal);
    if (a == Answer::Skip) {
        skip = true;
        return 0;
    }
    return a == Answer::Resume ? have : 0;
}

void UploadWorker::put_alone(SftpSession& sftp, const QString& source, const QString& target, const QFileInfo& info) {
    SftpAttributes times;
    if (m_keep_times && info.lastModified().isValid()) {
        times.atime = QDateTime::currentSecsSinceEpoch();
        times.mtime = info.lastModified().toSecsSinceEpoch();
    }
    const QString remote = sftp.resolve(target);
    SftpClient& client = sftp.client();
    std::uint64_t read = 0;
    bool sent = true;
    if (std::uint64_t(info.size()) <= client.write_size()) {
        QFile local(source);
        if (!local.open(QIODevice::ReadOnly))
            throw SftpError(QStringLiteral("Unable to read %1: %2").arg(source, local_file_error(local)).toStdString(),
                            0);
        const QByteArray data = local.read(qint64(client.write_size()) + 1);
        if (local.error() != QFileDevice::NoError)
            throw SftpError(QStringLiteral("Unable to read %1: %2").arg(source, local_file_error(local)).toStdString(),
                            0);
        read = std::uint64_t(data.size());
        sent = read <= client.write_size();
        if (sent) {
            client.write_small(remote, std::string_view(data.constData(), std::size_t(data.size())), times, 0644,
                               cancel_mark());
            printTotals(read, read);
        }
    } else {
        SftpClient::Transfer transfer;
        transfer.progress = [this](std::uint64_t done, std::uint64_t total) { printTotals(done, total); };
        transfer.cancel = cancel_mark();
        read = client.put(source, remote, transfer, times);
    }
    // A source that changed its size while it was read is not what the user chose (one
    // that outgrew a single request was not written at all).
    if (!sent || read != std::uint64_t(QFileInfo(source).size()))
        throw SftpError(QStringLiteral("%1 changed its size during the upload").arg(source).toStdString(), 0);
}

void UploadWorker::_upload_file(const QString& source, const QString& destination, bool no_partial) {
    emit m_model->status_update(QCoreApplication::translate("TransferWorker", "Uploading: %1").arg(source));
    const std::shared_ptr<SftpSession> session = file_session(destination); // this file's, should it be replaced
    SftpSession& sftp = *session;
    const QString partial = remote_join(remote_parent(destination), partial_name(remote_basename(destination)));
    const QString record = remote_join(remote_parent(destination), record_name(remote_basename(destination)));
    bool skip = false;
    const std::uint64_t offset = no_partial ? 0 : resume_offset(source, partial, record, skip);
    if (skip)
        return;
    const QFileInfo info(source);
    const std::uint64_t size = std::uint64_t(info.size());
    begin_file(source, size, offset);
    // A fresh large file goes over several sessions into a name of its own (see
    // segments_name); a resumed one continues the partial file in order.
    const bool segmented = offset == 0 && is_segmented(qint64(size));
    const QString target =
        segmented ? remote_join(remote_parent(destination), segments_name(remote_basename(destination))) : partial;
    try {
        // The record of the source goes first, so that no partial byte is there without it.
        if (offset == 0 && size >= RECORD_FROM && local_stamp(info))
            write_remote_stamp(sftp, record, *local_stamp(info), cancel_mark());
        if (segmented)
            sftp.unlink_detached(partial); // one of an earlier run, started again: it would mismatch the record
        const auto progress = [this](std::uint64_t done, std::uint64_t total) { printTotals(done, total); };
        bool resumable = true;
        const bool alone = offset == 0 && !segmented;
        try {
            if (alone)
                put_alone(sftp, source, target, info);
            else if (offset > 0)
                sftp.put(source, partial, progress, offset, cancel_mark());
            else
                stream_put(sftp, source, target, progress, {}, &resumable, cancel_mark());
        } catch (const SftpCancelledError&) {
            throw CancelException();
        } catch (const SshError&) {
            if (segmented && resumable)
                keep_for_resume(target, partial);
            throw;
        }
        if (!alone) {
            // A source that changed its size while it was read is not what the user chose.
            const std::uint64_t written = sftp.stat(target, cancel_mark()).size.value_or(0);
            if (written != std::uint64_t(QFileInfo(source).size()))
                throw SftpError(QStringLiteral("%1 changed its size during the upload").arg(source).toStdString(), 0);
            if (m_keep_times && info.lastModified().isValid()) {
                const std::int64_t mtime = info.lastModified().toSecsSinceEpoch();
                sftp.set_times(target, QDateTime::currentSecsSinceEpoch(), mtime, cancel_mark());
            }
        }
        sftp.rename_over(target, destination, cancel_mark());
    } catch (const SftpCancelledError&) {
        sftp.unlink_detached(target);
        sftp.unlink_detached(record);
        throw CancelException();
    } catch (const CancelException&) {
        // Canceled: nothing of this file stays on the server. The removal is sent without
        // waiting: the server may be the reason for the cancel; it answers in order, after
        // the writes still in flight.
        sftp.unlink_detached(target);
        sftp.unlink_detached(record);
        throw;
    }
    if (size >= RECORD_FROM || offset > 0)
        sftp.unlink_detached(record); // complete: the record has nothing left to vouch for
    // On any other failure the partial file stays for a later Resume.
    end_file(size);
}

// The clean prefix of a stopped upload over several sessions becomes the partial file, so
// that a later upload of the same file offers to resume it.
void UploadWorker::keep_for_resume(const QString& segments, const QString& partial) {
    try {
        m_model->client()->rename_over(segments, partial, cancel_mark());
    } catch (const SshError& e) {
        log().info(QStringLiteral("Unable to keep %1 for a resume: %2").arg(segments, text_of(e)));
    }
}

void UploadWorker::_create_remote_dir(const QString& path) {
    m_model->client()->mkdir(path, 0755, cancel_mark());
    log().debug(QStringLiteral("Created dir: %1").arg(path));
}

} // namespace orben
