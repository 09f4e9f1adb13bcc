/*
 * Runs one blocking job at a time on a thread pool and reports its end on the object's own thread.
 * start() numbers the job, arms the deadline timer and queues the work; the worker posts its
 * outcome to deliver(), while the timer and cancel() can end the job sooner. These paths meet in
 * end(), which clears the busy state. The job number lets deliver() tell a current result from a
 * late one.
 */
#include "client/widgets/common/background_operation.h"

#include "client/logging.h"

#include <QMetaObject>

#include <atomic>
#include <exception>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("background")); }

constexpr std::chrono::milliseconds BUILT_IN_DEADLINE{30000};
std::atomic<long long> g_default_deadline_ms{BUILT_IN_DEADLINE.count()};

// Whole seconds print bare, other values with one decimal: 20000 ms gives "20 s", 1500 ms gives
// "1.5 s".
QString seconds_text(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(ms.count() / 1000);
    return QStringLiteral("%1 s").arg(double(ms.count()) / 1000.0, 0, 'f', 1);
}

} // namespace

QString BackgroundOperations::Failure::text() const {
    switch (ending) {
    case Ending::TIMED_OUT:
        return QStringLiteral("%1 timed out after %2").arg(what, seconds_text(deadline));
    case Ending::CANCELLED:
        return QStringLiteral("%1 canceled").arg(what);
    case Ending::FAILED:
        break;
    }
    return QStringLiteral("%1 failed: %2").arg(what, reason);
}

std::chrono::milliseconds BackgroundOperations::default_deadline() {
    return std::chrono::milliseconds(g_default_deadline_ms.load());
}

void BackgroundOperations::set_default_deadline(std::chrono::milliseconds deadline) {
    // Negative values are treated like zero and bring back the 30000 ms.
    g_default_deadline_ms = deadline.count() > 0 ? deadline.count() : BUILT_IN_DEADLINE.count();
}

BackgroundOperations::BackgroundOperations(QObject* parent) : QObject(parent) {
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        const Failure failure{Ending::TIMED_OUT, m_what, {}, m_limit};
        log().warning(failure.text());
        end(&failure);
    });
}

BackgroundOperations::~BackgroundOperations() {
    abandon();
    wait();
}

bool BackgroundOperations::start(const QString& what, std::chrono::milliseconds deadline, Work work, Failed failed) {
    if (m_busy)
        return false;
    const std::uint64_t generation = ++m_generation;
    m_busy = true;
    m_what = what;
    m_limit = deadline;
    m_failed = std::move(failed);
    // The clock starts before the task is queued, so time spent waiting for a pool thread held by
    // an abandoned job counts too.
    m_deadline.start(deadline);
    m_pool.start([this, generation, work = std::move(work)] {
        Finish finish;
        QString error;
        bool ok = true;
        try {
            finish = work();
        } catch (const std::exception& e) {
            ok = false;
            error = QString::fromUtf8(e.what());
        }
        // `this` outlives every task: the destructor waits for the pool. A result posted
        // while the object is being destroyed is discarded with its other posted events.
        QMetaObject::invokeMethod(
            this, [this, generation, finish = std::move(finish), error, ok] { deliver(generation, finish, error, ok); },
            Qt::QueuedConnection);
    });
    Q_EMIT busy_changed(true);
    return true;
}

void BackgroundOperations::deliver(std::uint64_t generation, const Finish& finish, const QString& error, bool ok) {
    // Say job 1 timed out and job 2 is running: the late result of 1 carries generation 1 against
    // 2 and is dropped. With no successor, m_busy is already false and drops it as well.
    if (!m_busy || generation != m_generation) {
        log().debug(QStringLiteral("Dropping the late result of an abandoned operation"));
        return;
    }
    if (!ok) {
        const Failure failure{Ending::FAILED, m_what, error, m_limit};
        log().error(failure.text());
        end(&failure);
        return;
    }
    // The object is idle again before finish runs, so finish may start the next operation.
    end(nullptr);
    if (finish)
        finish();
}

void BackgroundOperations::end(const Failure* failure) {
    if (!m_busy)
        return;
    m_busy = false;
    m_deadline.stop();
    // Taken out of the member first, since a busy_changed slot or the callback itself may call
    // start(), which fills m_failed anew.
    const Failed failed = std::exchange(m_failed, {});
    Q_EMIT busy_changed(false);
    if (failure && failed)
        failed(*failure);
}

void BackgroundOperations::cancel() {
    if (!m_busy)
        return;
    const Failure failure{Ending::CANCELLED, m_what, {}, m_limit};
    log().info(failure.text());
    end(&failure);
}

void BackgroundOperations::abandon() {
    if (!m_busy)
        return;
    // With the callback emptied, end() has nothing to call, though busy_changed(false) is still
    // emitted.
    m_failed = {};
    end(nullptr);
}

void BackgroundOperations::wait() { m_pool.waitForDone(); }

} // namespace orben
