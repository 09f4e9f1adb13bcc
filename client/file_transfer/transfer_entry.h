#pragma once
// One upload or download of the transfer queue as the window lists it, and the per-entry
// channel between the window's thread and the worker that runs it.
#include "client/connection/sftp/sftp_cancel.h"
#include "client/file_transfer/blocking_queue.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <optional>

namespace orben {

// The answers to a question. The values are those of QMessageBox::StandardButton, so the
// window passes a pressed button through unchanged (this library has no widgets).
enum class Answer : int {
    Yes = 0x00004000,
    YesToAll = 0x00008000,
    No = 0x00010000,
    Resume = 0x00080000, // the Retry button
    Skip = 0x00100000,   // the Ignore button
    Cancel = 0x00400000,
};

enum class Direction { Upload, Download };

// Disconnected: the connection went away before the entry finished; it runs again (from
// where its files stopped) once the window has a connection again.
enum class EntryState { Queued, Running, Waiting, Done, Failed, Canceled, Skipped, Disconnected };

[[nodiscard]] QString state_text(EntryState state);

[[nodiscard]] inline bool is_finished(EntryState s) {
    return s == EntryState::Done || s == EntryState::Failed || s == EntryState::Canceled || s == EntryState::Skipped;
}

// Whether both copies of a finished entry were compared (SHA-256 of each side), beside its
// state: a verified entry stays Done.
enum class VerifyState { None, Running, Verified, Differs, Failed, NotOffered };
[[nodiscard]] QString verify_state_text(VerifyState state);

struct TransferEntry {
    int id = 0;
    QString name; // last component of the source
    Direction direction = Direction::Upload;
    QString source;                    // local path (upload) or absolute remote path (download)
    QString destination;               // remote directory (upload) or local directory (download)
    std::optional<std::uint64_t> size; // known for files; grows for directories
    std::uint64_t done = 0;            // bytes of this entry at the destination so far
    std::uint64_t resumed_from = 0;    // bytes a resumed file already had (not moved again)
    int files_done = 0;                // files of this entry that reached their destination
    double speed = 0;                  // bytes per second, smoothed
    EntryState state = EntryState::Queued;
    QString result;     // why it failed, was skipped or canceled
    bool rerun = false; // runs again after a lost connection: see TransferWorker
    VerifyState verify = VerifyState::None;
    QString verify_detail;      // the digests compared, or why they could not be
    qint64 last_sample_ms = -1; // when speed was last updated
    std::uint64_t last_sample_done = 0;
};

// Shared by the window's thread and the entry's worker: cancel mark and answers. The
// mark reaches every SFTP call of the entry, so setting it ends what is in flight at once.
struct TransferControl {
    SftpCancel cancel;
    BlockingQueue<Answer> answers;
};

} // namespace orben
