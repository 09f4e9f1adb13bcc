#pragma once
// The transfer queue of one window: every upload or download is an entry that waits, runs
// (at most max_parallel() at once, on the window's pool), and then stays listed with its
// result until cleared. Lives on the window's thread; workers report to it through queued
// signals, and each running entry has a TransferControl of its own for its cancel mark and
// the answers to its questions, so cancelling or answering one entry never touches another.
#include "client/file_transfer/transfer_entry.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QRunnable;
class QThreadPool;

namespace orben {

// What a worker needs to know about the question it asks.
struct TransferQuestion {
    enum Kind { Overwrite, Resume } kind = Overwrite;
    QString path;    // the destination (or its partial file) as the user knows it
    QString details; // sizes and times of both sides, one per line
    QString refusal; // Resume: why the partial file cannot be continued (then only starting again is offered)
};

class TransferQueue : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NAME, DIRECTION, SIZE, DONE, SPEED, TIME_LEFT, STATE, VERIFY, COLUMNS };
    static constexpr int DEFAULT_PARALLEL = 2;
    // The entry's part done in thousandths (0..1000), -1 while its total is unknown (a
    // folder); what a progress bar in the Done column draws.
    static constexpr int PROGRESS_ROLE = Qt::UserRole + 1;

    // The bytes of the current run (from the queue's first start after it was idle): its
    // finished entries count whole, the unfinished ones with what they moved so far.
    // Entries whose size is not known (folders) are left out of both and counted apart.
    struct Progress {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        int unfinished = 0;
        int unsized = 0;
    };

    // Makes the worker for an entry; the queue starts it on pool. The worker must end by
    // calling finish() through the queue's signals (see TransferWorker).
    using WorkerFactory = std::function<QRunnable*(const TransferEntry&, std::shared_ptr<TransferControl>)>;

    TransferQueue(QThreadPool* pool, WorkerFactory factory, QObject* parent = nullptr);
    ~TransferQueue() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // Adds an entry (Queued) and starts it when a place is free; returns its id.
    int enqueue(Direction direction, const QString& source, const QString& destination,
                std::optional<std::uint64_t> size);
    void cancel(int id);
    void cancel_all();
    // Removes finished entries from the list.
    void clear_finished();
    // The connection is gone: every entry not finished fails with reason; nothing new starts.
    void fail_all(const QString& reason);
    // The connection is gone, and a new one may come: every entry not finished waits as
    // Disconnected and nothing starts. A running worker is not cancelled (its partial file
    // stays for the resume); it ends by itself on the dead connection, and what it reports
    // then is dropped unless it finished its entry. A worker waiting for an answer gets
    // Cancel, which leaves its files as they are.
    void suspend();
    // A connection again: the Disconnected entries queue up once more (marked rerun) and
    // start as places free up, each only after its old worker has ended.
    void resume();
    [[nodiscard]] bool suspended() const { return m_suspended; }
    // A failed or canceled entry goes back to Queued and runs again like a new one (the
    // worker finds a partial file and asks whether to resume it); false when it cannot.
    bool retry(int id);
    [[nodiscard]] bool can_retry(int id) const;
    // Records a verification of the entry (VERIFY column; the detail is its tooltip).
    void set_verify(int id, VerifyState state, const QString& detail = {});
    [[nodiscard]] Progress run_progress() const;
    // Puts an answer for the entry's waiting worker.
    void answer(int id, Answer answer);
    // Releases every waiting worker (Cancel) and refuses new work; the owner then waits for
    // the pool.
    void shut_down();

    void set_max_parallel(int n);
    [[nodiscard]] int max_parallel() const { return m_max_parallel; }
    [[nodiscard]] int running() const;
    [[nodiscard]] bool has_unfinished() const;
    [[nodiscard]] const std::vector<TransferEntry>& entries() const { return m_entries; }
    [[nodiscard]] const TransferEntry* entry(int id) const;
    [[nodiscard]] int row_of(int id) const;

    // Human texts used by the list (and the tests).
    [[nodiscard]] static QString speed_text(double bytes_per_second);
    [[nodiscard]] static QString time_left_text(const TransferEntry& e);

signals:
    // Worker side (emitted from pool threads, delivered queued).
    void worker_started(int id);
    // files_done: the files of the entry that reached their destination so far.
    void worker_progress(int id, quint64 done, quint64 total, bool total_known, int files_done = 0);
    void worker_question(int id, const orben::TransferQuestion& question);
    void worker_resumed(int id, quint64 offset);
    void worker_finished(int id, int state, const QString& result, int files_done = 0);

    // For the window.
    void question(int id, const QString& name, const orben::TransferQuestion& question);
    void entry_finished(int id, orben::Direction direction, orben::EntryState state);
    // The queue has nothing left to do: what the entries finished since it last had work
    // came to (see transfer_outcome.h), just before all_finished.
    void outcome(const QString& text);
    void all_finished();

private slots:
    void on_started(int id);
    void on_progress(int id, quint64 done, quint64 total, bool total_known, int files_done);
    void on_question(int id, const orben::TransferQuestion& question);
    void on_resumed(int id, quint64 offset);
    void on_finished(int id, int state, const QString& result, int files_done);

private:
    void start_next();
    // The entry is part of the run that ends when the queue is idle again.
    void add_to_run(const TransferEntry& e);
    // The queue is idle: outcome, then all_finished.
    void run_over();
    void changed(int row);
    TransferEntry* find(int id);
    // An entry that waits for the connection, or queued again while its old worker ends: what
    // that worker reports is not the entry's.
    [[nodiscard]] static bool between_runs(const TransferEntry& e) {
        return e.state == EntryState::Disconnected || e.state == EntryState::Queued;
    }
    // The old worker of a suspended entry ended: only a finished entry counts.
    void finished_between_runs(TransferEntry& e, EntryState state, const QString& result, int files_done);

    QThreadPool* m_pool;
    WorkerFactory m_factory;
    std::vector<TransferEntry> m_entries;
    std::map<int, std::shared_ptr<TransferControl>> m_controls; // started, not finished
    QElapsedTimer m_clock;
    QElapsedTimer m_run_clock;        // since the run's first entry started
    std::vector<TransferEntry> m_run; // the run's finished entries, as they finished
    int m_next_id = 1;
    int m_max_parallel = DEFAULT_PARALLEL;
    bool m_shut = false;
    bool m_suspended = false;
};

} // namespace orben

Q_DECLARE_METATYPE(orben::TransferQuestion)
