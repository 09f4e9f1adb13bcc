#pragma once
// One line per benchmark case: both sides' rates and CPU per GiB over the rounds.
#include <string>
#include <vector>

namespace orben::bench {

struct SideRuns {
    std::vector<double> mib_per_s;
    std::vector<double> cpu_per_gib; // CPU seconds per GiB moved
    bool all_checked = true;         // every run's data arrived intact
    void add(double mib, double seconds, double cpu_seconds, bool checked);
};

struct CaseResult {
    std::string name, path;
    SideRuns client, openssh;
    double client_peak_rss_mib = -1; // -1: not sampled
};

void print_header();
void print_case(const CaseResult& r);

} // namespace orben::bench
