#pragma once
// A thread-safe first-in-first-out queue between the window's thread and the workers.
// take() blocks until a value arrives or the queue is shut; try_take() never blocks.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace orben {

template <typename T>
class BlockingQueue {
public:
    void put(T value) {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(value));
        }
        m_ready.notify_one();
    }

    // The oldest value; nullopt once the queue was shut and holds nothing more, so that a
    // waiting worker is never left blocked when its window goes away.
    [[nodiscard]] std::optional<T> take() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_items.empty() || m_shut; });
        return pop_locked();
    }

    [[nodiscard]] std::optional<T> try_take() {
        std::lock_guard lock(m_mutex);
        return pop_locked();
    }

    void clear() {
        std::lock_guard lock(m_mutex);
        m_items.clear();
    }

    // Wakes every waiter; later take() calls return at once.
    void shut() {
        {
            std::lock_guard lock(m_mutex);
            m_shut = true;
        }
        m_ready.notify_all();
    }

    [[nodiscard]] bool empty() const {
        std::lock_guard lock(m_mutex);
        return m_items.empty();
    }

private:
    std::optional<T> pop_locked() {
        if (m_items.empty())
            return std::nullopt;
        T v = std::move(m_items.front());
        m_items.pop_front();
        return v;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
    bool m_shut = false;
};

} // namespace orben
