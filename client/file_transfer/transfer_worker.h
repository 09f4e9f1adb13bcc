#pragma once
// Common part of the upload and download workers. One worker runs one queue entry: a file,
// or a directory with everything below it. It reports progress, questions and its end to
// the queue (queued signals) and reads its cancel mark and answers from its own
// TransferControl. Every file goes to a partial name beside its destination first and is
// renamed into place only once complete, so no final name ever holds a partial file.
#include "client/file_transfer/cancel_exception.h"
#include "client/file_transfer/resume_check.h"
#include "client/file_transfer/transfer_entry.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRunnable>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace orben {

class FileLanes;
class FolderSessions;
class SftpSession;
class SftpItemModel;
struct SftpAttributes;
class TransferQueue;
struct TransferQuestion;

// What one side holds under a name, for the overwrite and resume questions.
struct SideInfo {
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> mtime;
};
[[nodiscard]] QString side_text(const SideInfo& side);
// What a local file or directory and a remote entry hold (no size for directories).
[[nodiscard]] SideInfo local_side(const QFileInfo& info);
[[nodiscard]] SideInfo remote_side(const SftpAttributes& attributes);
// What a resume record holds of a local file; nullopt without a modification time.
[[nodiscard]] std::optional<SourceStamp> local_stamp(const QFileInfo& info);
[[nodiscard]] std::optional<SourceStamp> remote_stamp(const SftpAttributes& attributes);

// The files of a folder move several at once (see file_lanes.h), so everything a file
// reports (progress, failures, skips, questions) may come from several threads: the
// counts are kept under a lock, and the questions are asked one at a time, the walk's and
// the files' alike, each seeing the answers given before it (Yes to All included).
class TransferWorker : public QRunnable {
public:
    // Files of a folder in transfer at once, and the SFTP sessions they share (see
    // folder_sessions.h).
    static constexpr int FILE_LANES = 16;
    static constexpr int FOLDER_SESSIONS = 3;

    TransferWorker(SftpItemModel* model, TransferQueue* queue, const TransferEntry& entry,
                   std::shared_ptr<TransferControl> control);

    void run() final;

    // Progress of the file in transfer (bytes of it at the destination, its size); then a
    // cancellation check (throws CancelException).
    void printTotals(std::uint64_t transferred, std::uint64_t toBeTransferred);
    // True to go ahead (overwrite a file, merge into a directory); throws CancelException
    // on Cancel.
    [[nodiscard]] bool confirm_overwrite(const QString& path, const SideInfo& existing, const SideInfo& incoming);
    // Throws CancelException once the entry was canceled.
    void check_cancel() const;
    // The entry's cancel mark, for every SFTP call it makes.
    [[nodiscard]] const SftpCancel* cancel_mark() const { return &m_control->cancel; }

    // Whether modification times are copied (on unless switched off).
    void set_keep_times(bool keep) { m_keep_times = keep; }

protected:
    // Handles the entry's source; CancelException passes through.
    virtual void transfer_one(const QString& source) = 0;
    [[nodiscard]] virtual QString cancel_status() const = 0;
    // The status line for a failure: what failed and why ("Upload failed: ...").
    [[nodiscard]] virtual QString error_status(const QString& why) const = 0;

    // An item failed; the walk goes on. The first failure becomes the entry's result. A
    // failure that is the entry's cancel (a call it ended) throws CancelException instead.
    void failed(const QString& why);
    // The user skipped an item.
    void skipped();
    // An item was left out for a reason ("pipe is a named pipe", a name the local system
    // cannot hold); the walk goes on. The first reason becomes the entry's result.
    void skipped(const QString& why);
    // A partial file of an earlier run was found: Resume, Overwrite (start again) or Skip;
    // with a refusal (why it cannot be continued) only Overwrite or Skip.
    [[nodiscard]] Answer ask_resume(const QString& partial, const SideInfo& partial_side, const SideInfo& source,
                                    const QString& refusal);
    // A directory was handled.
    void dir_done();
    // The next file of the calling thread starts at offset (a resume); progress then counts
    // from there.
    void begin_file(const QString& path, std::uint64_t size, std::uint64_t offset);
    void end_file(std::uint64_t size);
    // Runs file now, or on the lanes of the folder being walked (see file_lanes.h); a
    // file of size bytes that is cut into chunks for sessions of its own (see
    // stream_transfer.h) goes on a lane of its own that takes such files one at a time,
    // so that their sessions and memory stay few while the small files go on.
    void transfer_file(std::uint64_t size, const std::function<void()>& file);
    // Walks a folder with its files on lanes; they have all ended when it returns.
    void with_lanes(const std::function<void()>& walk);
    // The session for a file at remote_path (absolute: the sessions of a folder have no
    // directory of their own): its lane's while a folder is walked, else the window's.
    [[nodiscard]] std::shared_ptr<SftpSession> file_session(const QString& remote_path);

    SftpItemModel* m_model;
    TransferQueue* m_queue;
    int m_id;
    QString m_source;
    QString m_destination;
    std::shared_ptr<TransferControl> m_control;
    QString m_file_in_transfer;
    std::atomic<bool> m_always_overwrite{false};
    bool m_keep_times = true;
    bool m_single_file; // the entry is one file: its size is the entry's total
    std::optional<std::uint64_t> m_entry_size;

private:
    // Waits for the question's answer; the caller holds m_asking.
    [[nodiscard]] Answer ask(const TransferQuestion& question);
    // A rerun (the entry runs again after a lost connection) goes over what its first run
    // left without asking what that run settled: a directory that exists is merged, a file
    // that already arrived whole (same size and modification time) counts as done, its
    // own partial file is resumed when the resume rules allow it and started again when
    // it is too small to carry a record. nullopt: ask the user, as a first run would.
    [[nodiscard]] std::optional<bool> overwrite_on_rerun(const SideInfo& existing, const SideInfo& incoming);
    [[nodiscard]] std::optional<Answer> resume_on_rerun(const SideInfo& partial_side, const SideInfo& source,
                                                        const QString& refusal) const;

    // Progress of the entry; the caller holds m_state.
    void report_locked(bool force);

    // While a folder is walked (set and cleared by its thread only).
    FileLanes* m_lanes = nullptr;
    FileLanes* m_streams = nullptr;
    FolderSessions* m_sessions = nullptr;
    // One question at a time.
    std::mutex m_asking;
    // Everything below, and m_file_in_transfer and m_entry_size.
    std::mutex m_state;
    // Bytes of the files this entry completed, and of each file in transfer now.
    std::uint64_t m_done_before = 0;
    std::unordered_map<std::thread::id, std::uint64_t> m_in_file;
    QElapsedTimer m_since_report;
    QString m_first_error;
    QString m_first_skip;
    int m_skipped = 0;
    int m_items_done = 0;
    int m_files_done = 0;
    bool m_rerun = false;
    friend class UploadWorker;
    friend class DownloadWorker;
};

} // namespace orben
