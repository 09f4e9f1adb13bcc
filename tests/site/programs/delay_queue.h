#pragma once
// What the site's delaying programs share (delay_relay for TCP streams, delay_line for IP
// packets): items held for a fixed time in one direction, each released once its arrival
// time plus the delay has passed, so that the delay does not limit the throughput.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace orben::site {

class DelayQueue {
public:
    using Clock = std::chrono::steady_clock;

    // limit_bytes: what the queue may hold before it drops what arrives (a line's buffer);
    // 0: no limit.
    explicit DelayQueue(std::size_t limit_bytes = 0) : m_limit(limit_bytes) {}

    // False when the item was dropped because the queue is full.
    bool push(std::vector<char> data) {
        std::lock_guard lock(m_mutex);
        if (m_limit != 0 && m_bytes + data.size() > m_limit)
            return false;
        m_bytes += data.size();
        m_items.push_back({Clock::now(), std::move(data)});
        m_cv.notify_one();
        return true;
    }
    // Waits for the next item and for its due time; nothing once aborted.
    std::optional<std::vector<char>> pop(std::chrono::milliseconds delay) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_aborted || !m_items.empty(); });
        if (m_aborted)
            return std::nullopt;
        const auto due = m_items.front().arrived + delay;
        if (m_cv.wait_until(lock, due, [&] { return m_aborted; }))
            return std::nullopt;
        auto data = std::move(m_items.front().data);
        m_items.pop_front();
        m_bytes -= data.size();
        return data;
    }
    void abort() {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
        m_cv.notify_all();
    }

private:
    struct Item {
        Clock::time_point arrived;
        std::vector<char> data;
    };
    const std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item> m_items;
    std::size_t m_bytes = 0;
    bool m_aborted = false;
};

} // namespace orben::site
