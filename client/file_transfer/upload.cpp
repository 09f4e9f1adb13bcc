#include "client/file_transfer/upload.h"

#include "client/connection/ssh/error.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/sftp_model.h"
#include "client/file_transfer/stream_transfer.h"
#include "client/logging.h"

#include <QDir>
#include <QFileInfo>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("upload")); }
const QString kError = QStringLiteral("Upload Error. See debug log for full output.");
QString text_of(const std::exception& e) { return QString::fromUtf8(e.what()); }
} // namespace

QString UploadWorker::error_status() const { return kError; }

void UploadWorker::_upload_item(const QString& source, const QString& remote_dir, int depth,
                                const QSet<QString>& ancestors) {
    m_model->check_cancel();
    const QFileInfo info(source);
    const QString name = info.fileName();
    const QString destination = remote_join(remote_dir, name);
    bool exists = false;
    try {
        exists = rexists(name, remote_dir);
    } catch (const SshError& e) {
        log().error(QStringLiteral("Error listing %1: %2").arg(remote_dir, text_of(e)));
        emit m_model->status_update(kError);
        return;
    }
    if (exists && !confirm_overwrite(destination))
        return;
    if (info.isDir()) {
        if (!exists) {
            try {
                _create_remote_dir(destination);
            } catch (const SshError& e) {
                log().error(QStringLiteral("Error creating remote destination directory: %1").arg(text_of(e)));
                emit m_model->status_update(kError);
                return;
            }
        }
        upload_dir_content(source, destination, depth, ancestors);
    } else {
        try {
            _upload_file(source, destination);
        } catch (const SshError& e) {
            log().error(QStringLiteral("Error uploading: %1 -> %2: %3").arg(source, destination, text_of(e)));
            emit m_model->status_update(kError);
            return;
        }
    }
    emit m_model->item_transfer_complete();
}

void UploadWorker::upload_dir_content(const QString& source, const QString& destination, int depth,
                                      QSet<QString> ancestors) {
    const QString canonical = QFileInfo(source).canonicalFilePath();
    if (ancestors.contains(canonical) || depth >= MAX_WALK_DEPTH) {
        log().error(QStringLiteral("Skipped %1: a link leads back into the upload or the tree is too deep").arg(source));
        emit m_model->status_update(kError);
        return;
    }
    ancestors.insert(canonical);
    QDir dir(source);
    if (!dir.isReadable()) {
        log().error(QStringLiteral("Unable to read local directory %1").arg(source));
        emit m_model->status_update(kError);
        return;
    }
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& n : names)
        _upload_item(dir.filePath(n), destination, depth + 1, ancestors);
}

void UploadWorker::_upload_file(const QString& source, const QString& destination) {
    emit m_model->status_update(QStringLiteral("Uploading: %1").arg(source));
    m_file_in_transfer = source;
    stream_put(*m_model->client(), source, destination,
                           [this](std::uint64_t done, std::uint64_t total) { printTotals(done, total); });
}

void UploadWorker::_create_remote_dir(const QString& path) {
    m_model->client()->mkdir(path);
    log().debug(QStringLiteral("Created dir: %1").arg(path));
}

} // namespace orben
