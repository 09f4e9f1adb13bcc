#pragma once
// The state of one file transfer window: the SFTP session, the remote and local current
// directories, the remote listing, the transfer queue, and the remote deletes.
//
// Nothing here waits on the network on the window's thread. Directory changes, listings,
// folder creation and renames run on a browse thread of the model's own (one at a time, a
// newer request supersedes the result of an older one) and report back by signals;
// transfers run as queue entries on the window's pool; remote deletes as a worker there.
#include "client/connection/sftp/sftp_cancel.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/file_transfer/file_row.h"
#include "client/file_transfer/transfer_entry.h"
#include "client/file_transfer/cancel_exception.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orben {

class TransferQueue;

class SftpItemModel : public QObject {
    Q_OBJECT
public:
    // SFTP requests that receive nothing for this long fail with an I/O error.
    static constexpr int TIMEOUT_MS = 5000;
    // A listing that takes longer than this is shown in parts as it arrives.
    static constexpr int LISTING_PART_MS = 200;

    // Starts reading the listing of the session's current directory (or remote_dir when
    // given); the first listing's outcome arrives as remote_changed or remote_failed.
    SftpItemModel(const QString& local_dir, std::shared_ptr<SftpSession> sftp, QThreadPool* pool,
                  QObject* parent = nullptr, const QString& remote_dir = {});
    ~SftpItemModel() override;

    // The window's session now, from any thread. A request of the browse thread that gets
    // no answer in time may leave a session whose server is stuck (an open that never
    // returns holds up its sftp-server and every later request), so the model then puts a
    // new session on the same transport in its place and says so on the status line;
    // callers take the session per call or hold their copy for one file.
    [[nodiscard]] std::shared_ptr<SftpSession> client() const;
    [[nodiscard]] TransferQueue* queue() const { return m_queue.get(); }

    // The directory the remote listing belongs to (absolute, canonical).
    [[nodiscard]] QString getcwd_remote() const { return m_remote_dir; }
    // Changes the remote directory to path (absolute or relative to the current one) once
    // it was found to be a directory; the listing then arrives (in parts when it is long).
    // Ends with remote_changed(path) or remote_failed(path, error); a failure changes nothing.
    void cwd_remote(const QString& path);
    [[nodiscard]] bool remote_busy() const { return m_busy > 0; }
    [[nodiscard]] QString getcwd_local() const { return m_local_dir; }
    void cwd_local(const QString& path) { m_local_dir = path; }

    [[nodiscard]] const std::vector<SftpAttributes>& entries() const { return m_entries; }
    [[nodiscard]] const SftpAttributes* entry(const QString& name) const;
    // What the pane shows of each entry, index for index (made while the listing was read).
    [[nodiscard]] const std::vector<FileRow>& rows() const { return m_rows; }

    // Remote operations off this thread; each ends with remote_done(status) on success
    // (the listing is then read again) or remote_op_failed(status, error).
    void make_folder(const QString& name);
    void rename_remote(const QString& from, const QString& to);
    // Sets the permission bits (07777) of name, relative to the remote directory (SFTP
    // setstat; the server keeps the entry's type).
    void chmod_remote(const QString& name, std::uint32_t mode);

    void start_upload(const QStringList& names);
    void start_download(const QStringList& names);
    // Deletes the names (relative to the remote directory) on a worker, without asking:
    // the window asked before. delete_complete follows, then the listing is read again.
    void delete_remote(const QStringList& names);
    // Ends the remote deletes running now (their calls in flight are abandoned); later
    // ones are not affected.
    void cancel_deletes();
    [[nodiscard]] bool deletes_running() const { return m_deletes_running > 0; }
    // Removes name (relative to the local directory) on the calling thread: a directory
    // with its content, anything else (a link included) itself. Throws std::runtime_error
    // with a text for the user when that fails; std::invalid_argument for an absolute name.
    void delete_local(const QString& name);

    // The connection is gone: no remote work starts (the browse thread's calls in flight
    // end on the dead connection), and the queue waits (TransferQueue::suspend).
    void detach();
    // A new session on a new connection of the same system and user takes the old one's
    // place: the remote directory is read again and the queue goes on (TransferQueue::resume).
    void reattach(std::shared_ptr<SftpSession> sftp);
    [[nodiscard]] bool detached() const { return m_detached; }

    // Without waiting: refuses new work and cancels everything that runs (entries of the
    // queue, the listing, the deletes, the browse thread's operations), so that it all
    // ends at once whatever the network does. Idempotent.
    void shut_down();
    // shut_down(), then closes the SFTP session and waits until the browse thread and every
    // worker of the pool have ended. Idempotent.
    void close();
    // The waiting half of close(), for a thread other than the window's (after shut_down()
    // on the window's thread): closing a session a server does not answer takes a second.
    void finish();
    [[nodiscard]] bool is_closed() const { return m_closed.load(); }

public slots:
    // Reads the remote listing again (off this thread).
    void refresh_listing();

signals:
    void status_update(const QString& text);
    void item_transfer_complete();
    void entire_transfer_complete();
    void delete_complete();
    // The listing of a new directory begins (the old rows are gone) / more rows arrived
    // (entries from index `first` on) / it is complete.
    void listing_reset();
    void listing_appended(int first);
    void model_refresh();
    void remote_busy_changed(bool busy);
    void remote_changed(const QString& requested); // after cwd_remote, not after a re-read
    void remote_failed(const QString& requested, const QString& error);
    void remote_done(const QString& status);
    void remote_op_failed(const QString& status, const QString& error);

private:
    struct Part;
    void list(const QString& path, const QString& requested, bool resolve);
    void apply(int generation, Part part);
    // Runs work on the browse thread; remote_done(ok_status) on success (then the listing
    // is read again), remote_op_failed(what, error) on an SshError.
    void run_remote(std::function<void(SftpSession&)> work, const QString& ok_status, const QString& what);
    [[nodiscard]] QString resolve(const QString& path) const;
    void set_busy(int delta);
    // From any thread: stuck did not answer in time; replace it unless that happened already.
    void session_timed_out(const std::shared_ptr<SftpSession>& stuck);
    void replace_session(const std::shared_ptr<SftpSession>& stuck);
    // Where a browse-thread failure e on sftp calls for a new session.
    void after_failure(const std::exception& e, const std::shared_ptr<SftpSession>& sftp);

    mutable std::mutex m_sftp_mutex; // m_sftp, which replace_session() swaps on this thread
    std::shared_ptr<SftpSession> m_sftp;
    bool m_replacing = false;
    QThreadPool* m_pool;
    QThreadPool m_browse; // one thread: the window's remote operations, in order
    std::unique_ptr<TransferQueue> m_queue;
    QString m_local_dir;
    QString m_remote_dir;
    std::vector<SftpAttributes> m_entries;
    std::vector<FileRow> m_rows;
    // Cancel marks: of the newest listing (a newer one or close() sets it), of the deletes
    // started since the last cancel_deletes(), and of everything else the browse thread
    // runs (close() sets it).
    std::shared_ptr<SftpCancel> m_listing_cancel;
    std::shared_ptr<SftpCancel> m_delete_cancel = std::make_shared<SftpCancel>();
    std::shared_ptr<SftpCancel> m_closing = std::make_shared<SftpCancel>();
    int m_deletes_running = 0;
    std::atomic<int> m_generation{0}; // of the newest listing request
    int m_busy = 0;
    std::atomic<bool> m_closed{false};
    bool m_detached = false;
};

} // namespace orben
