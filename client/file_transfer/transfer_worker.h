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

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace orben {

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

class TransferWorker : public QRunnable {
public:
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
    void skipped() { ++m_skipped; }
    // An item was left out for a reason ("pipe is a named pipe", a name the local system
    // cannot hold); the walk goes on. The first reason becomes the entry's result.
    void skipped(const QString& why);
    // A partial file of an earlier run was found: Resume, Overwrite (start again) or Skip;
    // with a refusal (why it cannot be continued) only Overwrite or Skip.
    [[nodiscard]] Answer ask_resume(const QString& partial, const SideInfo& partial_side, const SideInfo& source,
                                    const QString& refusal);
    // The next file starts at offset (a resume); progress then counts from there.
    void begin_file(const QString& path, std::uint64_t size, std::uint64_t offset);
    void end_file(std::uint64_t size);

    SftpItemModel* m_model;
    TransferQueue* m_queue;
    int m_id;
    QString m_source;
    QString m_destination;
    std::shared_ptr<TransferControl> m_control;
    QString m_file_in_transfer;
    bool m_always_overwrite = false;
    bool m_keep_times = true;
    bool m_single_file; // the entry is one file: its size is the entry's total
    std::optional<std::uint64_t> m_entry_size;

private:
    [[nodiscard]] Answer ask(const TransferQuestion& question);
    // A rerun (the entry runs again after a lost connection) goes over what its first run
    // left without asking what that run settled: a directory that exists is merged, a file
    // that already arrived whole (same size and modification time) counts as done, its
    // own partial file is resumed when the resume rules allow it and started again when
    // it is too small to carry a record. nullopt: ask the user, as a first run would.
    [[nodiscard]] std::optional<bool> overwrite_on_rerun(const SideInfo& existing, const SideInfo& incoming);
    [[nodiscard]] std::optional<Answer> resume_on_rerun(const SideInfo& partial_side, const SideInfo& source,
                                                        const QString& refusal) const;

    void report(std::uint64_t entry_done, bool force);

    std::uint64_t m_done_before = 0; // bytes of the files this entry completed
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
