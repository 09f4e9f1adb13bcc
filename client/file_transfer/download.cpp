#include "client/file_transfer/download.h"

#include "client/connection/ssh/error.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/sftp_model.h"
#include "client/file_transfer/stream_transfer.h"
#include "client/logging.h"

#include <QDir>
#include <QFileInfo>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("download")); }
const QString kError = QStringLiteral("Download Error. See debug log for full output.");
QString text_of(const std::exception& e) { return QString::fromUtf8(e.what()); }
} // namespace

QString DownloadWorker::error_status() const { return kError; }

void DownloadWorker::_download_item(const QString& source, const QString& name, const QString& local_dir, int depth,
                                    const QSet<QString>& ancestors) {
    m_model->check_cancel();
    const std::optional<QString> target = safe_local_child(local_dir, name);
    if (!target) {
        log().error(QStringLiteral("Skipped a remote entry whose name is not a plain file name: %1").arg(source));
        emit m_model->status_update(kError);
        return;
    }
    const QString destination = *target;
    const QFileInfo local(destination);
    const bool exists = local.exists() || local.isSymLink();
    if (exists && !confirm_overwrite(destination))
        return;
    bool dir = false;
    try {
        dir = m_model->is_dir(source);
    } catch (const SshError&) {
        log().error(QStringLiteral("Error when checking if is_dir:  %1").arg(source));
        return;
    }
    if (dir) {
        if (!exists && !_create_local_dir(destination)) {
            emit m_model->status_update(kError);
            return;
        }
        download_dir_content(source, destination, depth, ancestors);
    } else {
        try {
            _download_file(source, destination);
        } catch (const SshError& e) {
            log().error(QStringLiteral("Error downloading: %1 -> %2: %3").arg(source, destination, text_of(e)));
            emit m_model->status_update(kError);
            return;
        }
    }
    emit m_model->item_transfer_complete();
}

void DownloadWorker::download_dir_content(const QString& source, const QString& destination, int depth,
                                          QSet<QString> ancestors) {
    std::vector<SftpAttributes> listing;
    QString canonical;
    try {
        canonical = m_model->client()->realpath(m_model->client()->resolve(source));
        if (!ancestors.contains(canonical) && depth < MAX_WALK_DEPTH)
            listing = m_model->client()->listdir_attr(canonical);
    } catch (const SshError& e) {
        log().error(QStringLiteral("Unable to list remote directory %1: %2").arg(source, text_of(e)));
        emit m_model->status_update(kError);
        return;
    }
    if (ancestors.contains(canonical) || depth >= MAX_WALK_DEPTH) {
        log().error(QStringLiteral("Skipped %1: a link leads back into the download or the tree is too deep").arg(source));
        emit m_model->status_update(kError);
        return;
    }
    ancestors.insert(canonical);
    for (const SftpAttributes& entry : listing)
        _download_item(remote_join(source, entry.filename), entry.filename, destination, depth + 1, ancestors);
}

void DownloadWorker::_download_file(const QString& source, const QString& destination) {
    emit m_model->status_update(QStringLiteral("Downloading:  %1").arg(source));
    m_file_in_transfer = source;
    stream_get(*m_model->client(), source, destination,
                           [this](std::uint64_t done, std::uint64_t total) { printTotals(done, total); });
}

bool DownloadWorker::_create_local_dir(const QString& path) {
    log().debug(QStringLiteral("Creating dir: %1").arg(path));
    if (QDir().mkdir(path))
        return true;
    log().error(QStringLiteral("Error creating local destination: %1: could not create the directory").arg(path));
    return false;
}

} // namespace orben
