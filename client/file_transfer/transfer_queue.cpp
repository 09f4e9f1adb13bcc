/*
 * Keeps uploads and downloads as a flat table model and runs them on a thread pool, a limited
 * number at a time. start_next() gives a queued entry a control and a worker; the worker's reports
 * come back as queued signals, so the on_* handlers change the entries on this object's thread. A
 * control stays in m_controls until on_finished() and occupies a slot for that long. Ended entries
 * are copied into m_run, from which run_over() makes the outcome. Nothing here locks m_entries,
 * m_controls or m_run, so the other methods belong on that same thread too.
 */
#include "client/file_transfer/transfer_queue.h"

#include "client/counted_text.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/transfer_outcome.h"

#include <QFileInfo>
#include <QLocale>
#include <QRunnable>
#include <QThreadPool>

#include <algorithm>

namespace orben {

namespace {
// Speed is re-measured at most this often and smoothed, so that it does not jump with
// every block.
constexpr qint64 kSampleMs = 250;
// Weight of the newest sample; the speed shown so far keeps the other 0.6.
constexpr double kSmoothing = 0.4;

QString size_text(std::uint64_t bytes) { return QLocale().formattedDataSize(qint64(bytes)); }
} // namespace

// The queue's words for an entry, in the queue's translation context.
QString state_text(EntryState state) {
    // Without a default label a compiler can point out an enumerator that has no text yet. The
    // return after the switch covers values outside the enum, which a cast from int can produce.
    switch (state) {
    case EntryState::Queued:
        return TransferQueue::tr("Queued");
    case EntryState::Running:
        return TransferQueue::tr("Running");
    case EntryState::Waiting:
        return TransferQueue::tr("Waiting for an answer");
    case EntryState::Done:
        return TransferQueue::tr("Done");
    case EntryState::Failed:
        return TransferQueue::tr("Failed");
    case EntryState::Canceled:
        return TransferQueue::tr("Canceled");
    case EntryState::Skipped:
        return TransferQueue::tr("Skipped");
    case EntryState::Disconnected:
        return TransferQueue::tr("Waiting for connection");
    }
    return {};
}

QString verify_state_text(VerifyState state) {
    switch (state) {
    case VerifyState::None:
        return {};
    case VerifyState::Running:
        return TransferQueue::tr("Verifying");
    case VerifyState::Verified:
        return TransferQueue::tr("Verified");
    case VerifyState::Differs:
        return TransferQueue::tr("Differs");
    case VerifyState::Failed:
        return TransferQueue::tr("Not verified");
    case VerifyState::NotOffered:
        return TransferQueue::tr("Not offered for folders");
    }
    return {};
}

TransferQueue::TransferQueue(QThreadPool* pool, WorkerFactory factory, QObject* parent)
    : QAbstractTableModel(parent), m_pool(pool), m_factory(std::move(factory)) {
    // A queued connection stores copies of its arguments, for which Qt must know the type.
    qRegisterMetaType<orben::TransferQuestion>();
    m_clock.start();
    // Queued, so each handler runs from this object's event loop even though the signal is emitted
    // on a pool thread. A report can therefore arrive after its entry was canceled or failed here,
    // which is why the handlers check the state first.
    connect(this, &TransferQueue::worker_started, this, &TransferQueue::on_started, Qt::QueuedConnection);
    connect(this, &TransferQueue::worker_progress, this, &TransferQueue::on_progress, Qt::QueuedConnection);
    connect(this, &TransferQueue::worker_question, this, &TransferQueue::on_question, Qt::QueuedConnection);
    connect(this, &TransferQueue::worker_resumed, this, &TransferQueue::on_resumed, Qt::QueuedConnection);
    connect(this, &TransferQueue::worker_finished, this, &TransferQueue::on_finished, Qt::QueuedConnection);
}

TransferQueue::~TransferQueue() { shut_down(); }

int TransferQueue::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_entries.size()); }

int TransferQueue::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMNS; }

QString TransferQueue::speed_text(double bytes_per_second) {
    if (bytes_per_second <= 0)
        return {};
    //: A speed: "1.5 MiB/s"
    return tr("%1/s").arg(size_text(std::uint64_t(bytes_per_second)));
}

// Empty unless the entry runs with a known size and a measured speed. The check of done against
// the size also keeps the unsigned subtraction below from wrapping. 125 s left reads "2:05", and
// 3,725 s reads "1:02:05".
QString TransferQueue::time_left_text(const TransferEntry& e) {
    if (e.state != EntryState::Running || !e.size || e.speed <= 0 || e.done > *e.size)
        return {};
    const auto seconds = qint64(double(*e.size - e.done) / e.speed + 0.5);
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QVariant TransferQueue::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_entries.size()))
        return {};
    const TransferEntry& e = m_entries[std::size_t(index.row())];
    if (role == Qt::ToolTipRole) {
        if (index.column() == SIZE && e.size)
            return tr("%1 bytes").arg(QLocale().toString(qulonglong(*e.size)));
        if (index.column() == DONE)
            return tr("%1 bytes").arg(QLocale().toString(qulonglong(e.done)));
        if (index.column() == VERIFY && !e.verify_detail.isEmpty())
            return e.verify_detail;
        return e.result.isEmpty() ? QVariant(e.source) : QVariant(e.result);
    }
    if (role == Qt::UserRole)
        return e.id;
    // Progress in thousandths, with -1 for an unknown size: 300 of 400 bytes gives 750. A done
    // entry is full whatever its counters say, an empty file is kept out of the division, and done
    // is capped at the size so that the value stays within 1000.
    if (role == PROGRESS_ROLE) {
        if (e.state == EntryState::Done)
            return 1000;
        if (!e.size)
            return -1;
        return *e.size == 0 ? 0 : int(std::min<std::uint64_t>(e.done, *e.size) * 1000 / *e.size);
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case NAME:
        return e.name;
    case DIRECTION:
        return e.direction == Direction::Upload ? tr("Upload") : tr("Download");
    case SIZE:
        return e.size ? size_text(*e.size) : QString();
    case DONE:
        return size_text(e.done);
    case SPEED:
        return e.state == EntryState::Running ? speed_text(e.speed) : QString();
    case TIME_LEFT:
        return time_left_text(e);
    case STATE:
        // A folder is one row: while it runs, the row says how far its files got.
        if (e.state == EntryState::Running && !e.size)
            return tr("%1: %2").arg(state_text(e.state),
                                    counted("orben::TransferQueue",
                                            QT_TRANSLATE_N_NOOP("orben::TransferQueue", "%Ln file(s) arrived"),
                                            e.files_done));
        //: An entry's state and what it came to: "Failed: Permission denied"
        return e.result.isEmpty() ? state_text(e.state) : tr("%1: %2").arg(state_text(e.state), e.result);
    case VERIFY:
        return verify_state_text(e.verify);
    default:
        return {};
    }
}

QVariant TransferQueue::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Indexed by section, so the titles must stand in the order of the columns. They are only
    // marked here and translated on each call.
    static const char* const titles[COLUMNS] = {QT_TR_NOOP("Name"),  QT_TR_NOOP("Direction"), QT_TR_NOOP("Size"),
                                                QT_TR_NOOP("Done"),  QT_TR_NOOP("Speed"),     QT_TR_NOOP("Time left"),
                                                QT_TR_NOOP("State"), QT_TR_NOOP("Verify")};
    return section >= 0 && section < COLUMNS ? tr(titles[section]) : QVariant();
}

int TransferQueue::enqueue(Direction direction, const QString& source, const QString& destination,
                           std::optional<std::uint64_t> size) {
    TransferEntry e;
    e.id = m_next_id++;
    e.direction = direction;
    e.source = source;
    e.destination = destination;
    e.name = direction == Direction::Upload ? QFileInfo(source).fileName() : remote_basename(source);
    e.size = size;
    const int row = int(m_entries.size());
    beginInsertRows({}, row, row);
    m_entries.push_back(std::move(e));
    endInsertRows();
    start_next();
    // Read back from the row, because e was moved into the list.
    return m_entries[std::size_t(row)].id;
}

// Starts queued entries in row order until the slots are used up. It does nothing when there is
// nothing to start, so callers invoke it after any change that could free a slot or add work.
void TransferQueue::start_next() {
    if (m_shut || m_suspended)
        return;
    for (TransferEntry& e : m_entries) {
        // Checked again for each entry, since every start below adds a control. Workers that are
        // still ending count too.
        if (running() >= m_max_parallel)
            return;
        // Queued again after a loss, its old worker may not have ended yet.
        if (e.state != EntryState::Queued || m_controls.count(e.id))
            continue;
        // The clock starts with the first entry of a run and goes on until run_over() invalidates
        // it; later starts in the same run leave it alone.
        if (!m_run_clock.isValid())
            m_run_clock.start();
        // Shared ownership lets a worker go on using its control after on_finished() has dropped
        // it from the map.
        auto control = std::make_shared<TransferControl>();
        m_controls[e.id] = control;
        e.state = EntryState::Running;
        // Makes the next progress report a new starting point for the speed instead of measuring
        // across the time the entry was not running.
        e.last_sample_ms = -1;
        changed(row_of(e.id));
        m_pool->start(m_factory(e, control));
    }
}

int TransferQueue::running() const { return int(m_controls.size()); }

bool TransferQueue::has_unfinished() const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [](const TransferEntry& e) { return !is_finished(e.state); });
}

// The pointer leads into m_entries, so adding or removing an entry invalidates it. Keep the id,
// not the pointer, across such changes.
TransferEntry* TransferQueue::find(int id) {
    for (TransferEntry& e : m_entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

const TransferEntry* TransferQueue::entry(int id) const { return const_cast<TransferQueue*>(this)->find(id); }

int TransferQueue::row_of(int id) const {
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].id == id)
            return int(i);
    return -1;
}

void TransferQueue::changed(int row) {
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, COLUMNS - 1));
}

void TransferQueue::cancel(int id) {
    TransferEntry* e = find(id);
    if (!e || is_finished(e->state))
        return;
    // The entry is ended right here, without waiting for a worker's report.
    if (between_runs(*e)) {
        // A worker of its own may still be ending (a lost connection): it goes at once.
        if (auto it = m_controls.find(id); it != m_controls.end())
            it->second->cancel.cancel();
        e->state = EntryState::Canceled;
        changed(row_of(id));
        add_to_run(*e);
        emit entry_finished(id, e->direction, e->state);
        if (!has_unfinished())
            run_over();
        return;
    }
    // Running or waiting: the worker ends at its next check; a pending question is
    // answered with Cancel so that it does not wait for the box.
    if (auto it = m_controls.find(id); it != m_controls.end()) {
        it->second->cancel.cancel();
        it->second->answers.put(Answer::Cancel);
    }
}

void TransferQueue::cancel_all() {
    // Works on a copy, because cancel() emits signals whose receivers may change m_entries. Each
    // id is looked up again, and one that is gone by then is ignored.
    for (const TransferEntry& e : std::vector<TransferEntry>(m_entries))
        cancel(e.id);
}

// Goes from the last row to the first, so a removal does not shift the rows still to be visited.
// The outcome of the current run is unaffected, since m_run holds copies.
void TransferQueue::clear_finished() {
    for (int row = int(m_entries.size()) - 1; row >= 0; --row) {
        if (!is_finished(m_entries[std::size_t(row)].state))
            continue;
        beginRemoveRows({}, row, row);
        m_entries.erase(m_entries.begin() + row);
        endRemoveRows();
    }
}

void TransferQueue::fail_all(const QString& reason) {
    // Set first and not taken back in this code: from here on start_next(), resume() and retry()
    // do nothing.
    m_shut = true;
    for (TransferEntry& e : m_entries) {
        if (is_finished(e.state))
            continue;
        // The result is decided now, without waiting for the workers. Their later reports find a
        // finished entry and leave its state and reason alone.
        e.state = EntryState::Failed;
        e.result = reason;
        if (auto it = m_controls.find(e.id); it != m_controls.end()) {
            it->second->cancel.cancel();
            it->second->answers.shut();
        }
        changed(row_of(e.id));
        add_to_run(e);
        emit entry_finished(e.id, e.direction, e.state);
    }
    run_over();
}

// Marks every unfinished entry as disconnected, including those that had not started, and blocks
// new starts. The cancel marks are not set, and the controls stay until their workers report the
// end.
void TransferQueue::suspend() {
    if (m_shut || m_suspended)
        return;
    m_suspended = true;
    for (TransferEntry& e : m_entries) {
        if (is_finished(e.state))
            continue;
        e.state = EntryState::Disconnected;
        e.speed = 0;
        if (auto it = m_controls.find(e.id); it != m_controls.end())
            it->second->answers.shut(); // a question the user can no longer answer usefully
        changed(row_of(e.id));
    }
}

void TransferQueue::resume() {
    if (m_shut || !m_suspended)
        return;
    m_suspended = false;
    for (TransferEntry& e : m_entries) {
        if (e.state != EntryState::Disconnected)
            continue;
        e.state = EntryState::Queued;
        // Tells the next worker that this is a repeated run. The byte counts are kept, unlike in
        // retry().
        e.rerun = true;
        e.result.clear();
        changed(row_of(e.id));
    }
    // An entry whose old worker has not ended is passed over here; on_finished() removes the old
    // control and calls start_next() again, which then picks it up.
    start_next();
}

// Handles a worker that ends while its entry is between runs. Only a completed transfer counts,
// because it needs no second run; with any other result the entry keeps its present state.
void TransferQueue::finished_between_runs(TransferEntry& e, EntryState state, const QString& result, int files_done) {
    if (state != EntryState::Done)
        return; // stopped by the loss: the entry runs again
    e.state = state;
    e.result = result;
    e.files_done = files_done;
    changed(row_of(e.id));
    add_to_run(e);
    emit entry_finished(e.id, e.direction, e.state);
}

// Stores a copy as the entry was when it ended, so removing its row later does not change the
// run's outcome or progress.
void TransferQueue::add_to_run(const TransferEntry& e) { m_run.push_back(e); }

void TransferQueue::run_over() {
    // The clock is not valid when no worker was started in this run, for example when all entries
    // were canceled while suspended; the time is then 0.
    const qint64 elapsed = m_run_clock.isValid() ? m_run_clock.elapsed() : 0;
    // The list and the clock are reset before the signals go out, so a receiver that adds new
    // entries begins a fresh run. When m_run is empty, only all_finished is emitted.
    const std::vector<TransferEntry> run = std::exchange(m_run, {});
    m_run_clock.invalidate();
    if (!run.empty())
        emit outcome(transfer_outcome(run, elapsed));
    emit all_finished();
}

bool TransferQueue::can_retry(int id) const {
    const TransferEntry* e = entry(id);
    return !m_shut && e && (e->state == EntryState::Failed || e->state == EntryState::Canceled);
}

// Puts a failed or canceled entry back in the queue in its old row and under its old id, with its
// counters, reason and comparison result cleared. Done and skipped entries are refused, and so is
// everything after m_shut was set.
bool TransferQueue::retry(int id) {
    if (!can_retry(id))
        return false;
    TransferEntry* e = find(id);
    // Counted once in the run's outcome: as it ends this time.
    std::erase_if(m_run, [id](const TransferEntry& r) { return r.id == id; });
    e->state = EntryState::Queued;
    e->result.clear();
    e->done = 0;
    e->resumed_from = 0;
    e->files_done = 0;
    e->speed = 0;
    e->verify = VerifyState::None;
    e->verify_detail.clear();
    changed(row_of(id));
    start_next();
    return true;
}

void TransferQueue::set_verify(int id, VerifyState state, const QString& detail) {
    if (TransferEntry* e = find(id)) {
        e->verify = state;
        e->verify_detail = detail;
        changed(row_of(id));
    }
}

// Adds up the current run: ended entries come from m_run and the others from m_entries, so entries
// of earlier runs do not count. An ended entry counts with its full size even if it failed, so
// that the total can be reached. With one that stopped at 30 of 100 bytes and one running at 50 of
// 200, the result is 150 of 300. Entries of unknown size are only counted, and only until they
// end.
TransferQueue::Progress TransferQueue::run_progress() const {
    Progress p;
    auto add = [&p](const TransferEntry& e, bool finished) {
        if (!e.size) {
            p.unsized += finished ? 0 : 1;
            return;
        }
        p.total += *e.size;
        p.done += finished ? *e.size : std::min(e.done, *e.size);
    };
    for (const TransferEntry& e : m_run)
        add(e, true);
    for (const TransferEntry& e : m_entries)
        if (!is_finished(e.state)) {
            ++p.unfinished;
            add(e, false);
        }
    return p;
}

// Hands the answer to the worker and shows the entry as running again at once, without waiting for
// its next report. An id without a control has no worker to receive it.
void TransferQueue::answer(int id, Answer a) {
    if (auto it = m_controls.find(id); it != m_controls.end())
        it->second->answers.put(a);
    if (TransferEntry* e = find(id); e && e->state == EntryState::Waiting) {
        e->state = EntryState::Running;
        changed(row_of(id));
    }
}

// Stops the workers without deciding anything about the entries: unlike fail_all(), it changes no
// states and emits no signals. It returns without waiting for the workers to end.
void TransferQueue::shut_down() {
    m_shut = true;
    for (auto& [id, control] : m_controls) {
        control->cancel.cancel();
        control->answers.shut();
    }
}

void TransferQueue::set_max_parallel(int n) {
    // At least one, since a limit of zero would keep the queue from ever starting anything. A
    // lower limit stops no running worker; it only holds back new ones.
    m_max_parallel = std::max(1, n);
    start_next();
}

void TransferQueue::on_started(int id) { changed(row_of(id)); }

void TransferQueue::on_progress(int id, quint64 done, quint64 total, bool total_known, int files_done) {
    TransferEntry* e = find(id);
    if (!e || is_finished(e->state) || between_runs(*e))
        return;
    e->done = done;
    e->files_done = files_done;
    if (total_known)
        e->size = total;
    const qint64 now = m_clock.elapsed();
    // The first report only sets the starting point, so a speed appears with the second sample at
    // the earliest.
    if (e->last_sample_ms < 0) {
        e->last_sample_ms = now;
        e->last_sample_done = done;
    } else if (now - e->last_sample_ms >= kSampleMs && done >= e->last_sample_done) {
        // Example: 1 MiB in 250 ms is 4 MiB/s. If 2 MiB/s was shown before, the new value is 0.6 *
        // 2 + 0.4 * 4 = 2.8 MiB/s; with no speed yet, the 4 MiB/s is taken as it is.
        const double instant = double(done - e->last_sample_done) * 1000.0 / double(now - e->last_sample_ms);
        e->speed = e->speed <= 0 ? instant : (1 - kSmoothing) * e->speed + kSmoothing * instant;
        e->last_sample_ms = now;
        e->last_sample_done = done;
    }
    changed(row_of(id));
}

void TransferQueue::on_question(int id, const TransferQuestion& q) {
    TransferEntry* e = find(id);
    if (!e || is_finished(e->state) || between_runs(*e)) {
        // The question is not shown, but the worker still needs an answer, or it would go on
        // waiting for one.
        answer(id, Answer::Cancel);
        return;
    }
    e->state = EntryState::Waiting;
    changed(row_of(id));
    emit question(id, e->name, q);
}

void TransferQueue::on_resumed(int id, quint64 offset) {
    if (TransferEntry* e = find(id); e && !between_runs(*e)) {
        e->resumed_from = offset;
        // Restarts the measurement, so that the bytes already at the destination do not show up as
        // a burst of speed.
        e->last_sample_ms = -1;
    }
}

void TransferQueue::on_finished(int id, int state, const QString& result, int files_done) {
    // Removed before anything else: this frees the slot, and it lets start_next() below start the
    // same entry again if it was queued anew in the meantime.
    m_controls.erase(id);
    TransferEntry* e = find(id);
    if (e && between_runs(*e)) {
        finished_between_runs(*e, EntryState(state), result, files_done);
    } else if (e && !is_finished(e->state)) { // fail_all() may have decided already
        e->state = EntryState(state);
        e->result = result;
        e->files_done = files_done;
        e->speed = 0;
        changed(row_of(id));
        add_to_run(*e);
        emit entry_finished(id, e->direction, e->state);
    }
    // Comes before the check for the end of the run. The run is over here only when no entry is
    // unfinished and no worker is left, so workers of entries that were already decided are waited
    // for as well.
    start_next();
    if (!has_unfinished() && m_controls.empty())
        run_over();
}

} // namespace orben
