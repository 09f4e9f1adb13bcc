/*
 * Polls the key's serial number on its own thread and emits yk_signal once at the start and again
 * whenever a changed serial proves stable. run() reads and compares, accept() publishes the state,
 * and abort() ends the loop through m_stop, which also cuts short a sleep in pause().
 */
#include "client/connection/yubikey_monitor.h"

#include "client/logging.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

namespace orben {

YubikeyMonitor::YubikeyMonitor(YubikeyInterface key, std::chrono::milliseconds poll_time,
                               std::chrono::milliseconds recheck_wait, QObject* parent)
    : QThread(parent), m_key(std::move(key)), m_poll_time(poll_time), m_recheck_wait(recheck_wait) {}

YubikeyMonitor::~YubikeyMonitor() {
    // Joining here keeps run() from touching members that are already destroyed.
    abort();
    wait();
}

void YubikeyMonitor::abort() {
    QMutexLocker lock(&m_pause_mutex);
    m_stop = true;
    m_pause_wake.wakeAll();
}

bool YubikeyMonitor::pause(std::chrono::milliseconds time) {
    QMutexLocker lock(&m_pause_mutex);
    QDeadlineTimer deadline(time);
    while (!m_stop && !deadline.hasExpired())
        m_pause_wake.wait(&m_pause_mutex, deadline);
    return !m_stop;
}

void YubikeyMonitor::accept(qint64 serial) {
    const bool inserted = serial != 0;
    m_inserted = inserted; // before the signal, so a reader after it sees the new state
    get_logger(QStringLiteral("yubikey_monitor")).debug(QStringLiteral("Yubikey %1").arg(inserted ? "inserted" : "removed"));
    emit yk_signal(inserted);
}

void YubikeyMonitor::run() {
    qint64 accepted = m_key.find_serial();
    accept(accepted);
    while (!m_stop) {
        // A change counts only if a second reading still differs from the accepted serial: 5, 0, 5
        // emits nothing, while 5, 0, 7 reports 7 without a removal in between.
        if (m_key.find_serial() != accepted) {
            if (!pause(m_recheck_wait))
                break;
            const qint64 again = m_key.find_serial();
            if (again != accepted) {
                accepted = again;
                accept(accepted);
            }
        }
        if (!pause(m_poll_time))
            break;
    }
}

} // namespace orben
