#include "client/platform/launchers.h"

namespace orben {

Launchers::~Launchers() {
    std::list<Entry> entries;
    {
        std::lock_guard lock(m_mutex);
        entries.swap(m_entries);
    }
    for (Entry& e : entries)
        e.thread.request_stop();
    // The jthreads join as the list goes; a thread that is still finishing may lock the
    // mutex to mark itself done, which is why it is not held here.
}

void Launchers::start(std::function<void(std::stop_token)> work) {
    std::unique_lock lock(m_mutex);
    reap_finished(lock);
    Entry& entry = m_entries.emplace_back();
    entry.thread = std::jthread([this, &entry, work = std::move(work)](std::stop_token stop) {
        work(stop);
        std::lock_guard done_lock(m_mutex);
        entry.done = true;
    });
}

int Launchers::running() const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const Entry& e : m_entries)
        n += e.done ? 0 : 1;
    return n;
}

void Launchers::reap_finished(std::unique_lock<std::mutex>& lock) {
    // Finished threads are joined outside the lock: a thread marks itself done under it
    // and has then nothing left but to return.
    std::list<Entry> finished;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        auto next = std::next(it);
        if (it->done)
            finished.splice(finished.end(), m_entries, it);
        it = next;
    }
    lock.unlock();
    finished.clear();
    lock.lock();
}

} // namespace orben
