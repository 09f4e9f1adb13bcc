#pragma once
// The state of one file transfer window: the SFTP session, the remote and local current
// directories, the remote listing, and the workers that upload, download and delete on the
// window's thread pool. Workers report through the signals below (queued to the window's
// thread); they ask the user by a signal and wait for the answer on confirm_q(); the
// window's cancel button reaches them through cancel_q().
#include "client/connection/ssh/sftp.h"
#include "client/file_transfer/blocking_queue.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

class QThreadPool;

namespace orben {

// The answers to a question. The values are those of QMessageBox::StandardButton, so the
// window passes a pressed button through unchanged (this library has no widgets).
enum class Answer : int {
    Yes = 0x00004000,
    YesToAll = 0x00008000,
    No = 0x00010000,
    Cancel = 0x00400000,
};

// Ends a worker's walk: a cancel mark was found, or the user answered Cancel.
class CancelException : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "canceled"; }
};

class SftpItemModel : public QObject {
    Q_OBJECT
public:
    // SFTP requests that receive nothing for this long fail with an I/O error.
    static constexpr int TIMEOUT_MS = 5000;

    // Reads the remote listing at once: throws SshError when that fails, so that the opener
    // can report it instead of showing a window without a listing.
    SftpItemModel(const QString& local_dir, std::shared_ptr<SftpSession> sftp, QThreadPool* pool,
                  QObject* parent = nullptr);
    ~SftpItemModel() override;

    [[nodiscard]] const std::shared_ptr<SftpSession>& client() const { return m_sftp; }
    [[nodiscard]] BlockingQueue<Answer>& confirm_q() { return m_confirm_q; }
    [[nodiscard]] BlockingQueue<bool>& cancel_q() { return m_cancel_q; }

    [[nodiscard]] QString getcwd_remote() const;
    // Changes the remote directory to path (absolute or relative) once it was listed; on an
    // SshError nothing changes and the error goes to the caller.
    void cwd_remote(const QString& path);
    [[nodiscard]] QString getcwd_local() const { return m_local_dir; }
    void cwd_local(const QString& path) { m_local_dir = path; }

    [[nodiscard]] const std::vector<SftpAttributes>& entries() const { return m_entries; }
    // Directory test with links followed; an I/O error goes to the caller.
    [[nodiscard]] bool is_dir(const QString& path) const;
    // True when filename is among the names of a fresh listing of dir (any thread).
    [[nodiscard]] bool rexists(const QString& filename, const QString& dir) const;
    void make_folder(const QString& name);

    void start_upload(const QStringList& names);
    void start_download(const QStringList& names);
    void delete_remote(const QStringList& names);
    // Removes name (relative to the local directory) on the calling thread: a directory
    // with its content, anything else (a link included) itself. Throws std::runtime_error
    // with a text for the user when that fails; std::invalid_argument for an absolute name.
    void delete_local(const QString& name);

    // Worker side: ask the user and wait for the answer. Questions of different workers
    // are asked one after another, so each answer reaches the worker that asked. After
    // close() the answer is Cancel without asking.
    [[nodiscard]] Answer confirm_delete(const QString& path);
    [[nodiscard]] Answer check_overwrite(const QString& path);
    // Worker side: takes one cancel mark if there is one and throws CancelException.
    void check_cancel();
    // Closes the SFTP session, releases a worker that waits for an answer (Cancel) and
    // waits until every worker of the pool has ended. Idempotent.
    void close();
    [[nodiscard]] bool is_closed() const { return m_closed.load(); }

public slots:
    // Drops cancel marks that no check took, so they cannot end the next operation.
    void drop_cancel_marks() { m_cancel_q.clear(); }
    // Re-reads the remote listing and sends model_refresh; a failure is logged and sent as
    // a status text, and the previous listing stays.
    void refresh_listing();

signals:
    void ask_overwrite_confirmation(const QString& name);
    void ask_delete_confirmation(const QString& name);
    void progress_update(const QString& transferred, const QString& total, const QString& path);
    void status_update(const QString& text);
    void item_transfer_complete();
    void entire_transfer_complete();
    void delete_complete();
    void model_refresh();

private:
    Answer ask(void (SftpItemModel::*signal)(const QString&), const QString& path);
    void read_listing(); // throws

    std::shared_ptr<SftpSession> m_sftp;
    QThreadPool* m_pool;
    QString m_local_dir;
    std::vector<SftpAttributes> m_entries;
    BlockingQueue<Answer> m_confirm_q;
    BlockingQueue<bool> m_cancel_q;
    std::mutex m_question_mutex; // one question at a time
    std::atomic<bool> m_closed{false};
};

} // namespace orben
