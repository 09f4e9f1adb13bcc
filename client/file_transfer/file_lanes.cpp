/*
 * One mutex guards the queue, the busy count and the stop marks, and one condition variable serves
 * both the walk and the lanes. run() queues a file and may start a thread, while lane() takes
 * files from the front and runs them unlocked. A cancel or failure that ends a file empties the
 * queue, and throw_if_stopped() raises it on the caller's thread. The marks are not reset, so
 * later calls of run() and wait() throw too.
 */
#include "client/file_transfer/file_lanes.h"

#include "client/connection/sftp/sftp_errors.h"
#include "client/file_transfer/cancel_exception.h"

namespace orben {

namespace {
thread_local int t_lane = -1;
} // namespace

int FileLanes::current_lane() { return t_lane; }

FileLanes::FileLanes(int lanes, const SftpCancel* cancel, std::size_t queue)
    : m_lanes(std::size_t(std::max(1, lanes))), m_queue(queue ? queue : m_lanes), m_cancel(cancel),
      m_wake(cancel, [this] {
          // The cancel mark is not set under m_mutex. Taking it here keeps the notice from falling
          // between a waiter's check and its sleep, where it would be lost.
          std::lock_guard lock(m_mutex);
          m_changed.notify_all();
      }) {}

FileLanes::~FileLanes() {
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_waiting.clear();
    }
    m_changed.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void FileLanes::throw_if_stopped(std::unique_lock<std::mutex>& lock) {
    // A cancel wins over a stored failure when both are there.
    if (m_cancelled || (m_cancel && m_cancel->is_cancelled())) {
        lock.unlock();
        throw CancelException();
    }
    if (m_failure) {
        const std::exception_ptr failure = m_failure;
        lock.unlock();
        std::rethrow_exception(failure);
    }
}

void FileLanes::run(std::function<void()> file) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        return m_waiting.size() < m_queue || m_cancelled || m_failure || (m_cancel && m_cancel->is_cancelled());
    });
    throw_if_stopped(lock);
    m_waiting.push_back(std::move(file));
    // A thread is added only when those running cannot take the queue: with one idle thread, 0 + 1
    // > 1 is false, while with it busy 1 + 1 > 1 starts a second.
    if (m_threads.size() < m_lanes && m_busy + m_waiting.size() > m_threads.size()) {
        const int index = int(m_threads.size());
        m_threads.emplace_back([this, index] {
            t_lane = index;
            lane();
        });
    }
    lock.unlock();
    m_changed.notify_all();
}

void FileLanes::wait() {
    std::unique_lock lock(m_mutex);
    // A cancel does not end this wait before the lanes are idle: their files still clean up
    // after themselves (every call they make ends at once by the same mark).
    m_changed.wait(lock, [&] { return (m_waiting.empty() || m_cancelled || m_failure) && m_busy == 0; });
    m_waiting.clear();
    throw_if_stopped(lock);
}

void FileLanes::lane() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return !m_waiting.empty() || m_closing; });
        if (m_waiting.empty())
            return;
        std::function<void()> file = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_busy;
        lock.unlock();
        bool cancelled = false;
        std::exception_ptr failure;
        try {
            file();
        } catch (const CancelException&) {
            cancelled = true;
        } catch (const SftpCancelledError&) {
            cancelled = true;
        } catch (...) {
            failure = std::current_exception();
        }
        file = nullptr; // what it holds goes before the walk hears that it ended
        lock.lock();
        --m_busy;
        if (cancelled)
            m_cancelled = true;
        // The first failure is kept; later ones from other lanes are dropped.
        if (failure && !m_failure)
            m_failure = failure;
        if (cancelled || failure)
            m_waiting.clear();
        m_changed.notify_all();
    }
}

} // namespace orben
