/*
 * Reads kernel clocks and /proc for elapsed time, CPU seconds and resident memory, and reduces the
 * figures of several rounds to min/median/max. Memory stays a page count until pages_mib()
 * converts it for the caller. PeakRss takes its starting size, then a thread of its own keeps
 * raising an atomic peak until the stop flag is set; the peak is read after the join.
 */
#include "bench/support/measure.h"

#include <malloc.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace orben::bench {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

namespace {
double tv(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }
} // namespace

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return tv(u.ru_utime) + tv(u.ru_stime);
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double pid_cpu_seconds(pid_t pid) {
    // The process's CPU clock counts in nanoseconds; /proc/<pid>/stat counts clock ticks
    // (10 ms), which over a 64 MiB run is a step of 0.16 s/GiB.
    clockid_t clock{};
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &t) == 0)
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line))
        return -1;
    // The command name in parentheses may hold blanks: fields count from the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // The text after ") " begins with field 3, so i is the field's number in the stat line; 14 and
    // 15 are user and system ticks. At 100 ticks a second, 150 and 50 ticks give 2.0 s.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

pid_t first_child(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    long child = -1;
    if (f >> child)
        return pid_t(child);
    return -1;
}

namespace {
long resident_pages() {
    long size = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident;
}
double pages_mib(long pages) { return double(pages) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0); }
} // namespace

double resident_mib() { return pages_mib(resident_pages()); }

double trimmed_resident_mib() {
    malloc_trim(0);
    return resident_mib();
}

// m_thread is declared last, so the flag and the peak are initialised before loop() can touch
// them.
PeakRss::PeakRss() : m_start_mib(trimmed_resident_mib()), m_thread([this] { loop(); }) {}
PeakRss::~PeakRss() { stop_mib(); }

double PeakRss::stop_mib() {
    // The flag must be set before the join, which then waits about one sleep at most. A second
    // call, as from the destructor, finds nothing to join and returns the same peak.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    return pages_mib(m_peak_pages);
}

void PeakRss::loop() {
    while (!m_stop) {
        m_peak_pages = std::max(m_peak_pages.load(), resident_pages());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Stats stats_of(std::vector<double> v) {
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // 4, 1, 3, 2 sort to 1, 2, 3, 4 and give (2 + 3) / 2 = 2.5; an odd count takes its middle
    // value.
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

std::string format(const Stats& s, int decimals) {
    char buf[96];
    snprintf(buf, sizeof buf, "%.*f/%.*f/%.*f", decimals, s.min, decimals, s.median, decimals, s.max);
    return buf;
}

} // namespace orben::bench
