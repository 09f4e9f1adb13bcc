#include "client/file_transfer/sftp_model.h"

#include "client/connection/ssh/error.h"
#include "client/file_transfer/delete.h"
#include "client/file_transfer/download.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/upload.h"
#include "client/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <chrono>
#include <stdexcept>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("sftp_model")); }
} // namespace

SftpItemModel::SftpItemModel(const QString& local_dir, std::shared_ptr<SftpSession> sftp, QThreadPool* pool,
                             QObject* parent)
    : QObject(parent), m_sftp(std::move(sftp)), m_pool(pool), m_local_dir(local_dir) {
    m_sftp->set_timeout(std::chrono::milliseconds(TIMEOUT_MS));
    read_listing();
    emit model_refresh();
    // Workers send this from their threads; the re-read runs here, on the window's thread.
    connect(this, &SftpItemModel::entire_transfer_complete, this, &SftpItemModel::refresh_listing,
            Qt::QueuedConnection);
    connect(this, &SftpItemModel::delete_complete, this, &SftpItemModel::refresh_listing, Qt::QueuedConnection);
    // Marks put while the last reports of an operation were still queued would end the
    // next operation at once; the completion signal is the worker's last, so drop them here.
    connect(this, &SftpItemModel::entire_transfer_complete, this, &SftpItemModel::drop_cancel_marks,
            Qt::QueuedConnection);
    connect(this, &SftpItemModel::delete_complete, this, &SftpItemModel::drop_cancel_marks, Qt::QueuedConnection);
}

SftpItemModel::~SftpItemModel() { close(); }

QString SftpItemModel::getcwd_remote() const { return m_sftp->getcwd(); }

void SftpItemModel::read_listing() {
    m_entries = m_sftp->listdir_attr(QStringLiteral("."));
}

void SftpItemModel::refresh_listing() {
    if (m_closed)
        return;
    try {
        read_listing();
    } catch (const std::exception& e) {
        log().warning(QStringLiteral("Unable to read the remote directory: %1").arg(QString::fromUtf8(e.what())));
        emit status_update(QStringLiteral("Unable to read the remote directory: ") + QString::fromUtf8(e.what()));
        return;
    }
    emit model_refresh();
}

void SftpItemModel::cwd_remote(const QString& path) {
    log().info(QStringLiteral("Remote cd: %1").arg(path));
    const QString target = m_sftp->realpath(m_sftp->resolve(path));
    if (!m_sftp->stat(target).is_dir())
        throw SftpError(QStringLiteral("%1: Not a directory").arg(target).toStdString(), 19 /* SSH_FX_NOT_A_DIRECTORY */);
    std::vector<SftpAttributes> listing = m_sftp->listdir_attr(target);
    m_sftp->chdir(target);
    m_entries = std::move(listing);
    emit model_refresh();
}

bool SftpItemModel::is_dir(const QString& path) const { return m_sftp->stat(m_sftp->resolve(path)).is_dir(); }

bool SftpItemModel::rexists(const QString& filename, const QString& dir) const {
    for (const SftpAttributes& a : m_sftp->listdir_attr(dir)) {
        if (a.filename == filename)
            return true;
    }
    return false;
}

void SftpItemModel::make_folder(const QString& name) {
    m_sftp->mkdir(name);
    read_listing();
    emit model_refresh();
}

void SftpItemModel::start_upload(const QStringList& names) {
    QStringList sources;
    for (const QString& n : names)
        sources << QDir(m_local_dir).filePath(n);
    auto* w = new UploadWorker(this, sources, getcwd_remote());
    m_pool->start(w);
}

void SftpItemModel::start_download(const QStringList& names) {
    auto* w = new DownloadWorker(this, names, m_local_dir);
    m_pool->start(w);
}

void SftpItemModel::delete_remote(const QStringList& names) {
    QStringList paths;
    for (const QString& n : names)
        paths << remote_join(getcwd_remote(), n);
    auto* w = new DeleteWorker(this, paths);
    m_pool->start(w);
}

void SftpItemModel::delete_local(const QString& name) {
    if (QDir::isAbsolutePath(name))
        throw std::invalid_argument("delete_local takes a name relative to the local directory");
    const QString path = QDir(m_local_dir).filePath(name);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        throw std::runtime_error(QStringLiteral("%1: No such file or directory").arg(path).toStdString());
    bool ok = false;
    if (info.isDir() && !info.isSymLink()) {
        ok = QDir(path).removeRecursively();
    } else {
        QFile f(path);
        ok = f.remove();
        if (!ok)
            throw std::runtime_error(QStringLiteral("%1: %2").arg(path, f.errorString()).toStdString());
    }
    if (!ok)
        throw std::runtime_error(QStringLiteral("%1: could not remove all of it").arg(path).toStdString());
}

Answer SftpItemModel::ask(void (SftpItemModel::*signal)(const QString&), const QString& path) {
    std::lock_guard lock(m_question_mutex);
    if (m_closed)
        return Answer::Cancel;
    emit(this->*signal)(remote_basename(path));
    return m_confirm_q.take().value_or(Answer::Cancel);
}

Answer SftpItemModel::confirm_delete(const QString& path) {
    return ask(&SftpItemModel::ask_delete_confirmation, path);
}

Answer SftpItemModel::check_overwrite(const QString& path) {
    return ask(&SftpItemModel::ask_overwrite_confirmation, path);
}

void SftpItemModel::check_cancel() {
    if (m_cancel_q.try_take())
        throw CancelException();
}

void SftpItemModel::close() {
    if (m_closed.exchange(true))
        return;
    m_sftp->close();
    // A worker blocked on a question gets Cancel; later questions are not asked at all.
    m_confirm_q.shut();
    m_pool->waitForDone();
}

} // namespace orben
