/*
 * Runs one queue entry on a pool thread and turns what happens to its files into progress signals
 * and one end state. run() calls the subclass's transfer_one(), which has the helpers here to ask
 * before overwriting or resuming, to place files on lanes and to report each file's start,
 * progress and end. The threads share the counters, the first error and the first skip reason
 * under m_state, while m_asking lets one question through at a time; where both are held, m_asking
 * is taken first. A recorded failure lets the walk go on, whereas a cancel travels as an exception
 * up to run().
 */
#include "client/file_transfer/transfer_worker.h"

#include "client/file_transfer/file_lanes.h"
#include "client/file_transfer/folder_sessions.h"
#include "client/file_transfer/sftp_model.h"
#include "client/file_transfer/stream_transfer.h"
#include "client/file_transfer/transfer_queue.h"
#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/logging.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QDir>
#include <QLocale>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("transfer_worker")); }
// Progress reaches the window's thread at most this often per entry: enough for a smooth
// list, few enough that a fast transfer never floods the event loop.
constexpr qint64 kReportMs = 100;
// Large files of a folder wait for their lane without holding up the walk.
constexpr std::size_t kStreamsWaiting = 4096;
} // namespace

// In an English locale 1536 bytes read "1.50 KiB (1,536 bytes)": the exact count tells apart two
// sizes that round to the same text. The time is shown in the local time zone.
QString side_text(const SideInfo& side) {
    const QString size = side.size ? QStringLiteral("%1 (%2 bytes)")
                                         .arg(QLocale().formattedDataSize(qint64(*side.size)),
                                              QLocale().toString(qulonglong(*side.size)))
                                   : QStringLiteral("size unknown");
    const QString time =
        side.mtime ? QDateTime::fromSecsSinceEpoch(*side.mtime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                   : QStringLiteral("time unknown");
    return size + QStringLiteral(", modified ") + time;
}

SideInfo local_side(const QFileInfo& info) {
    SideInfo s;
    // A directory keeps size empty, and overwrite_on_rerun() takes two empty sizes for a directory
    // on both sides.
    if (!info.isDir())
        s.size = std::uint64_t(info.size());
    // Whole seconds, the unit of the remote side's time, so that the two can be compared for
    // equality.
    if (info.lastModified().isValid())
        s.mtime = info.lastModified().toSecsSinceEpoch();
    return s;
}

SideInfo remote_side(const SftpAttributes& a) {
    SideInfo s;
    if (!a.is_dir())
        s.size = a.size;
    s.mtime = a.mtime;
    return s;
}

std::optional<SourceStamp> local_stamp(const QFileInfo& info) {
    if (!info.lastModified().isValid())
        return std::nullopt;
    return SourceStamp{std::uint64_t(info.size()), info.lastModified().toSecsSinceEpoch()};
}

std::optional<SourceStamp> remote_stamp(const SftpAttributes& a) {
    // A stamp needs both values; with either one missing there is nothing to compare a later
    // source against.
    if (!a.size || !a.mtime)
        return std::nullopt;
    return SourceStamp{*a.size, *a.mtime};
}

// An entry with a size is a single file, one without is a folder. That choice decides whether a
// total is reported and how often progress is forced out.
TransferWorker::TransferWorker(SftpItemModel* model, TransferQueue* queue, const TransferEntry& entry,
                               std::shared_ptr<TransferControl> control)
    : m_model(model), m_queue(queue), m_id(entry.id), m_source(entry.source), m_destination(entry.destination),
      m_control(std::move(control)), m_single_file(entry.size.has_value()), m_entry_size(entry.size),
      m_rerun(entry.rerun) {}

void TransferWorker::run() {
    emit m_queue->worker_started(m_id);
    EntryState state = EntryState::Done;
    QString result;
    try {
        check_cancel();
        transfer_one(m_source);
        std::lock_guard lock(m_state);
        report_locked(true);
        // An error outranks skips, and Skipped needs that nothing at all was done. With two files
        // done and one left out for a reason, the entry is Done with that reason as a note; a file
        // the user declined leaves no reason, so the result stays empty.
        if (!m_first_error.isEmpty()) {
            state = EntryState::Failed;
            result = m_first_error;
        } else if (m_skipped > 0 && m_items_done == 0) {
            state = EntryState::Skipped;
            result = m_first_skip;
        } else if (!m_first_skip.isEmpty()) {
            result = QStringLiteral("some entries skipped (%1)").arg(m_first_skip);
        }
    } catch (const CancelException&) {
        state = EntryState::Canceled;
        emit m_model->status_update(cancel_status());
    } catch (const SftpCancelledError&) {
        state = EntryState::Canceled;
        emit m_model->status_update(cancel_status());
    } catch (const std::exception& e) {
        // Anything the walk itself did not handle ends the entry, never the program.
        log().error(QStringLiteral("Transfer ended by an error: %1").arg(QString::fromUtf8(e.what())));
        state = EntryState::Failed;
        result = QString::fromUtf8(e.what());
        emit m_model->status_update(error_status(result));
    }
    // Sent on every path, since the queue counts the entry as running until it hears this.
    // m_files_done is read without the lock because with_lanes() has ended its threads by the time
    // it is left.
    emit m_queue->worker_finished(m_id, int(state), result, m_files_done);
    emit m_model->entire_transfer_complete();
}

void TransferWorker::check_cancel() const {
    if (m_control->cancel.is_cancelled())
        throw CancelException();
}

void TransferWorker::failed(const QString& why) {
    // A cancel can make a running call fail; checking first ends the entry as Canceled instead of
    // recording that failure as its error.
    check_cancel();
    {
        std::lock_guard lock(m_state);
        m_in_file.erase(std::this_thread::get_id()); // a file that failed counts no more
        if (m_first_error.isEmpty())
            m_first_error = why;
    }
    emit m_model->status_update(error_status(why));
}

void TransferWorker::skipped() {
    std::lock_guard lock(m_state);
    ++m_skipped;
}

void TransferWorker::skipped(const QString& why) {
    {
        std::lock_guard lock(m_state);
        ++m_skipped;
        if (m_first_skip.isEmpty())
            m_first_skip = why;
    }
    emit m_model->status_update(QStringLiteral("Skipped: ") + why);
}

void TransferWorker::dir_done() {
    std::lock_guard lock(m_state);
    ++m_items_done;
}

// The offset becomes the thread's starting count, so a file of 1000 bytes resumed at 400 shows 400
// at once. Clearing the report timer lets that first report through even within the 100 ms limit.
void TransferWorker::begin_file(const QString& path, std::uint64_t size, std::uint64_t offset) {
    if (offset)
        emit m_queue->worker_resumed(m_id, offset);
    std::lock_guard lock(m_state);
    m_file_in_transfer = path;
    if (m_single_file)
        m_entry_size = size;
    m_in_file[std::this_thread::get_id()] = offset;
    // A folder's files come too fast to report each one.
    if (m_single_file || offset)
        m_since_report.invalidate();
    report_locked(false);
}

// The file's bytes move from the thread's count to the completed sum under one lock, so no report
// counts them twice or misses them: 500 done plus 300 in transfer is 800 before and after.
void TransferWorker::end_file(std::uint64_t size) {
    std::lock_guard lock(m_state);
    m_in_file.erase(std::this_thread::get_id());
    m_done_before += size;
    ++m_items_done;
    ++m_files_done;
    report_locked(m_single_file);
}

void TransferWorker::report_locked(bool force) {
    if (!force && m_since_report.isValid() && m_since_report.elapsed() < kReportMs)
        return;
    m_since_report.start();
    std::uint64_t done = m_done_before;
    for (const auto& [thread, bytes] : m_in_file)
        done += bytes;
    emit m_queue->worker_progress(m_id, done, m_entry_size.value_or(0), m_single_file, m_files_done);
}

// transferred replaces the thread's count and is not added to it, so it must include the resume
// offset. The last call for a single file is reported regardless of the time limit. The cancel
// check throws after the lock is released.
void TransferWorker::printTotals(std::uint64_t transferred, std::uint64_t toBeTransferred) {
    {
        std::lock_guard lock(m_state);
        m_in_file[std::this_thread::get_id()] = transferred;
        report_locked(m_single_file && transferred == toBeTransferred);
    }
    check_cancel();
}

// Without lanes the file runs on the calling thread and is finished on return. With lanes, the
// caller must not count on that: the end is only certain once with_lanes() returns.
void TransferWorker::transfer_file(std::uint64_t size, const std::function<void()>& file) {
    if (!m_lanes)
        file();
    else if (is_segmented(qint64(size)))
        m_streams->run(file);
    else
        m_lanes->run(file);
}

void TransferWorker::with_lanes(const std::function<void()>& walk) {
    // Undone in reverse: the lanes end (those still moving a file are waited for), then
    // nothing points at them, then the sessions close.
    FolderSessions sessions(m_model->client(), FOLDER_SESSIONS, cancel_mark());
    const auto forget = qScopeGuard([this] {
        m_lanes = nullptr;
        m_streams = nullptr;
        m_sessions = nullptr;
    });
    FileLanes lanes(FILE_LANES, cancel_mark());
    FileLanes streams(1, cancel_mark(), kStreamsWaiting);
    // The lane threads read these pointers without a lock. That holds because they are set before
    // the walk hands out its first file and cleared after the lanes have ended.
    m_sessions = &sessions;
    m_lanes = &lanes;
    m_streams = &streams;
    walk();
    lanes.wait();
    streams.wait();
}

// Falls back to the window's session when no folder is walked, the path is relative, or the lane
// gets no session of its own.
std::shared_ptr<SftpSession> TransferWorker::file_session(const QString& remote_path) {
    if (m_sessions && remote_path.startsWith(QLatin1Char('/')))
        if (std::shared_ptr<SftpSession> own = m_sessions->for_lane(FileLanes::current_lane()))
            return own;
    return m_model->client();
}

// No answer counts as Cancel. The mark is checked before asking, so a canceled entry opens no
// question, and again afterwards, so a cancel made while waiting wins over the answer.
Answer TransferWorker::ask(const TransferQuestion& question) {
    check_cancel();
    emit m_queue->worker_question(m_id, question);
    const Answer a = m_control->answers.take().value_or(Answer::Cancel);
    check_cancel();
    return a;
}

bool TransferWorker::confirm_overwrite(const QString& path, const SideInfo& existing, const SideInfo& incoming) {
    if (m_always_overwrite)
        return true;
    // Settled before taking m_asking, so files a rerun can decide by itself do not wait behind an
    // open question.
    if (const std::optional<bool> settled = overwrite_on_rerun(existing, incoming))
        return *settled;
    // Another file's question may be open: this one waits for it, and its Yes to All
    // answers this one too.
    std::lock_guard asking(m_asking);
    if (m_always_overwrite)
        return true;
    TransferQuestion q;
    q.kind = TransferQuestion::Overwrite;
    q.path = QDir::fromNativeSeparators(path);
    q.details = QStringLiteral("Existing: %1\nNew: %2").arg(side_text(existing), side_text(incoming));
    switch (ask(q)) {
    case Answer::YesToAll:
        m_always_overwrite = true;
        return true;
    case Answer::Yes:
        return true;
    case Answer::No:
        skipped();
        return false;
    default: // Cancel, or the box went away
        throw CancelException();
    }
}

Answer TransferWorker::ask_resume(const QString& partial, const SideInfo& partial_side, const SideInfo& source,
                                  const QString& refusal) {
    if (const std::optional<Answer> settled = resume_on_rerun(partial_side, source, refusal)) {
        log().info(QStringLiteral("%1 after the reconnect: %2")
                       .arg(*settled == Answer::Resume ? QStringLiteral("Resuming") : QStringLiteral("Starting again"),
                            partial));
        return *settled;
    }
    TransferQuestion q;
    q.kind = TransferQuestion::Resume;
    q.path = QDir::fromNativeSeparators(partial);
    q.details = QStringLiteral("Partial file: %1\nSource: %2").arg(side_text(partial_side), side_text(source));
    q.refusal = refusal;
    std::unique_lock asking(m_asking);
    Answer a = ask(q);
    // Released before the answer is acted on, so the next thread's question can open.
    asking.unlock();
    if (a == Answer::Cancel)
        throw CancelException();
    if (a == Answer::Resume && !refusal.isEmpty())
        a = Answer::Yes; // never continued, whatever the box said
    if (a == Answer::Skip)
        skipped();
    return a;
}

// True goes ahead, false leaves the item alone as already done, nullopt asks. Two sides of 1000
// bytes with equal times give false; if either time is unknown the user is asked, as equal sizes
// alone do not prove equal content.
std::optional<bool> TransferWorker::overwrite_on_rerun(const SideInfo& existing, const SideInfo& incoming) {
    if (!m_rerun)
        return std::nullopt;
    if (!existing.size && !incoming.size)
        return true; // a directory on both sides: the first run made it or was allowed to merge
    if (existing.size && existing.size == incoming.size && existing.mtime && existing.mtime == incoming.mtime) {
        // Arrived whole in the first run (times are copied): not moved again.
        std::lock_guard lock(m_state);
        // Counted as done and not as skipped, otherwise a rerun that finds everything in place
        // would end as Skipped.
        m_done_before += *existing.size;
        ++m_items_done;
        ++m_files_done;
        report_locked(true);
        return false;
    }
    return std::nullopt;
}

// Without a refusal the partial file is resumed. With one, an empty partial gives Yes, which
// starts again. Unknown sizes fall on the cautious side: a missing partial size counts as 1 and a
// missing source size as RECORD_FROM, so neither alone leads to starting again unasked.
std::optional<Answer> TransferWorker::resume_on_rerun(const SideInfo& partial_side, const SideInfo& source,
                                                      const QString& refusal) const {
    if (!m_rerun)
        return std::nullopt;
    if (refusal.isEmpty())
        return Answer::Resume;
    // Nothing there yet, or a file small enough that it never carries a record: starting
    // again is what the resume rules do with it anyway.
    if (partial_side.size.value_or(1) == 0 || source.size.value_or(RECORD_FROM) < RECORD_FROM)
        return Answer::Yes;
    return std::nullopt; // the partial cannot be trusted: the user decides, told why
}

} // namespace orben
