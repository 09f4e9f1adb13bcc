#include "client/key/monitor.h"

#include "client/logging.h"

namespace orben {

YubikeyMonitor::YubikeyMonitor(YubikeyInterface key, std::chrono::milliseconds poll_time,
                               std::chrono::milliseconds recheck_wait, QObject* parent)
    : QThread(parent), m_key(std::move(key)), m_poll_time(poll_time), m_recheck_wait(recheck_wait) {}

YubikeyMonitor::~YubikeyMonitor() {
    abort();
    wait();
}

void YubikeyMonitor::abort() {
    {
        std::lock_guard lock(m_pause_mutex);
        m_stop = true;
    }
    m_pause_wake.notify_all();
}

bool YubikeyMonitor::pause(std::chrono::milliseconds time) {
    std::unique_lock lock(m_pause_mutex);
    return !m_pause_wake.wait_for(lock, time, [this] { return m_stop.load(); });
}

void YubikeyMonitor::accept(qint64 serial) {
    const bool inserted = serial != 0;
    m_inserted = inserted; // before the signal, so a reader after it sees the new state
    get_logger(QStringLiteral("yubikey_monitor"))
        .debug(QStringLiteral("Yubikey %1").arg(inserted ? "inserted" : "removed"));
    emit yk_signal(inserted);
}

void YubikeyMonitor::run() {
    qint64 accepted = m_key.find_serial();
    accept(accepted);
    while (!m_stop) {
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
