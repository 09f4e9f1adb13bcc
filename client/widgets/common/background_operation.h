#pragma once
// The network work a window starts (remote commands, session manager exchanges, console
// lookups, the dashboard login) runs here, on a thread pool the window owns, one operation at
// a time. The window stays responsive: it shows what the operation waits for, may cancel it,
// and gets control back when the operation's deadline passes.
//
// A cancelled or timed-out operation cannot be interrupted where it waits (a blocking remote
// call), so it is abandoned: it runs on in the pool and its late result is dropped. The
// owner's destructor waits for every task, after the window has closed its connection, which
// makes the remaining waits end at once.
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>

namespace orben {

class BackgroundOperations : public QObject {
    Q_OBJECT
public:
    // How an operation ended, when not with its result.
    enum class Ending { FAILED, TIMED_OUT, CANCELLED };
    struct Failure {
        Ending ending = Ending::FAILED;
        QString what;   // the operation, as given to start()
        QString reason; // the exception's text for FAILED
        std::chrono::milliseconds deadline{0};
        // A sentence for the user: "<what> failed: <reason>", "<what> timed out after 20 s",
        // "<what> cancelled".
        [[nodiscard]] QString text() const;
    };

    // Runs on the GUI thread with what the work computed.
    using Finish = std::function<void()>;
    // Runs on the pool; returns the step that hands its result to the window. It touches no
    // widget. An exception fails the operation with its text.
    using Work = std::function<Finish()>;
    using Failed = std::function<void(const Failure&)>;

    explicit BackgroundOperations(QObject* parent = nullptr);
    // Drops every result still to come and waits for the tasks of the pool.
    ~BackgroundOperations() override;

    // Starts work unless an operation runs already (then returns false and does nothing).
    // Exactly one of finish (from work) and failed runs later, on this object's thread,
    // unless the owner is destroyed or abandon() is called first.
    bool start(const QString& what, std::chrono::milliseconds deadline, Work work, Failed failed);
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const QString& current() const { return m_what; }

    // Ends the running operation as CANCELLED (failed is called); no-op when idle.
    void cancel();
    // Ends the running operation without calling anything (the window is going away).
    void abandon();
    // Blocks until every task in the pool has ended, abandoned ones included.
    void wait();

    // The deadline the windows give operations that have none of their own.
    static std::chrono::milliseconds default_deadline();
    // Tests shorten it; zero restores the built-in 30 s.
    static void set_default_deadline(std::chrono::milliseconds deadline);

Q_SIGNALS:
    // busy() changed.
    void busy_changed(bool busy);

private:
    void deliver(std::uint64_t generation, const Finish& finish, const QString& error, bool ok);
    void end(const Failure* failure);

    QThreadPool m_pool;
    QTimer m_deadline;
    std::uint64_t m_generation = 0; // of the running operation
    bool m_busy = false;
    QString m_what;
    std::chrono::milliseconds m_limit{0};
    Failed m_failed;
};

} // namespace orben
