#pragma once
// What the benchmarks measure besides time: CPU seconds of this process, of its threads and
// of other processes, the resident size of this process, and min/median/max of rounds.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace orben::bench {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);
// User + system CPU seconds of this whole process so far.
double process_cpu_seconds();
// CPU seconds of the calling thread so far.
double thread_cpu_seconds();
// User + system CPU seconds of another live process (its CPU clock, else /proc/<pid>/stat); -1 if gone.
double pid_cpu_seconds(pid_t pid);
// The first child of a live process (e.g. the ssh that sshpass started); -1 if none.
pid_t first_child(pid_t pid);

// The largest resident size of this process while it lives, sampled every 5 ms (the
// kernel's high-water mark cannot be reset between cases).
double resident_mib();
// The same after glibc gave back the memory it kept from earlier cases of the run, so that
// a peak measured from here is what a transfer holds on top of what is live.
double trimmed_resident_mib();
// Samples from construction (which trims first) to stop_mib().
class PeakRss {
public:
    PeakRss();
    ~PeakRss();
    PeakRss(const PeakRss&) = delete;
    PeakRss& operator=(const PeakRss&) = delete;
    double stop_mib();                                             // stops sampling and returns the peak
    [[nodiscard]] double start_mib() const { return m_start_mib; } // resident size when sampling began

private:
    void loop();
    double m_start_mib = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peak_pages{0};
    std::thread m_thread;
};

struct Stats {
    double min = 0, median = 0, max = 0;
};
Stats stats_of(std::vector<double> values);
// "min/median/max" with the given number of decimals.
std::string format(const Stats& s, int decimals = 1);

} // namespace orben::bench
