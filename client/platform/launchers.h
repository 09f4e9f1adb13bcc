#pragma once
// Threads that start external programs and wait for them, owned by the object whose work
// they do (a manager of a system window), so that none outlives its owner.
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace orben {

class Launchers {
public:
    Launchers() = default;
    // Stops and joins every thread: a wait for a program (run_and_wait with the token) ends
    // at once, and the program runs on by itself.
    ~Launchers();
    Launchers(const Launchers&) = delete;
    Launchers& operator=(const Launchers&) = delete;

    // Runs work on a thread of its own; work should pass the token to every wait it makes.
    // An exception that leaves work is the caller's to catch inside it.
    void start(std::function<void(std::stop_token)> work);
    // How many threads have not finished their work yet.
    int running() const;

private:
    struct Entry {
        bool done = false; // guarded by m_mutex
        std::jthread thread;
    };
    void reap_finished(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::list<Entry> m_entries;
};

} // namespace orben
