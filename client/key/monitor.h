#pragma once
// Watches for the hardware key being inserted or pulled out, on a thread of its own.
//
// Every round reads the serial number; a reading that differs from the accepted serial is
// confirmed by a second reading LOGIN_POLL_WAITTIME later before it is accepted, so a single
// failed read (a USB clash with a login) or a key out for less than that is never reported.
// A different serial after a swap is reported as a new insertion (true again).
#include "client/key/yubikey.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orben {

class YubikeyMonitor : public QThread {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds CONNECTION_POLL_TIME{1000}; // pause between rounds
    static constexpr std::chrono::milliseconds LOGIN_POLL_WAITTIME{3000};  // wait before the re-check

    explicit YubikeyMonitor(YubikeyInterface key = YubikeyInterface(),
                            std::chrono::milliseconds poll_time = CONNECTION_POLL_TIME,
                            std::chrono::milliseconds recheck_wait = LOGIN_POLL_WAITTIME, QObject* parent = nullptr);
    // Stops the loop and waits for the thread.
    ~YubikeyMonitor() override;

    // The presence state last accepted; updated before yk_signal is emitted.
    bool yk_inserted() const { return m_inserted.load(); }
    const YubikeyInterface& yk_interface() const { return m_key; }

    // Asks the loop to end; a pause under way is cut short. Thread-safe.
    void abort();

signals:
    void yk_signal(bool inserted);

protected:
    void run() override;

private:
    void accept(qint64 serial);
    // Waits for the given time; false when a stop was requested meanwhile.
    bool pause(std::chrono::milliseconds time);

    YubikeyInterface m_key;
    const std::chrono::milliseconds m_poll_time;
    const std::chrono::milliseconds m_recheck_wait;
    std::atomic<bool> m_inserted{false};
    std::atomic<bool> m_stop{false};
    // Standard primitives rather than Qt's, so that ThreadSanitizer sees every hand-over.
    std::mutex m_pause_mutex;
    std::condition_variable m_pause_wake;
};

} // namespace orben
