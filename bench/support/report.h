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
    double client_start_rss_mib = 0; // the process's resident size before its first transfer
};

// The command line every benchmark takes: [--quick] [--same-cipher] [rounds] (3 rounds by
// default). --same-cipher makes OpenSSH use the cipher the client negotiated instead of
// its own default.
struct BenchArgs {
    bool quick = false;
    bool same_cipher = false;
    int rounds = 3;
};
BenchArgs parse_args(int argc, char** argv);

// "# <what>; load <the machine's load average>", the figures depend on it.
void print_title(const std::string& what);
void print_header();
void print_case(const CaseResult& r);

} // namespace orben::bench
