#pragma once
// One line per benchmark case: both sides' rates and CPU per GiB over the rounds.
#include <string>
#include <vector>

namespace orben::bench {

// The runs of one side. A run whose data did not arrive intact has no figure: it is counted
// as failed, and the benchmark's exit status says so (exit_status()).
struct SideRuns {
    std::vector<double> mib_per_s;
    std::vector<double> cpu_per_gib; // CPU seconds per GiB moved
    int failed = 0;                  // runs whose data was wrong
    [[nodiscard]] bool all_checked() const { return failed == 0; }
    void add(double mib, double seconds, double cpu_seconds, bool checked);
};

struct CaseResult {
    std::string name, path;
    SideRuns client, openssh;
    double client_peak_rss_mib = -1; // -1: not sampled
    double client_start_rss_mib = 0; // the process's resident size before its first transfer
};

// The command line every benchmark takes: [--quick] [--same-cipher] [--link line|relay]
// [--rtt MS[,MS...]|none] [rounds] (3 rounds by default). --same-cipher makes OpenSSH use
// the cipher the client negotiated instead of its own default. Besides the direct path the
// cases run over the delayed paths of --link (default: the packet-level lines) at the round
// trips of --rtt (default 10 and 50 ms; "none": direct only). Anything else is a usage
// error (exit 2).
struct BenchArgs {
    bool quick = false;
    bool same_cipher = false;
    bool expert = false;             // --expert: OpenSSH as an expert sets it (bench_sftp)
    bool link_relay = false;         // --link relay
    std::vector<int> rtt_ms{10, 50}; // --rtt
    int rounds = 3;
    std::string only; // --only TEXT: just the cases whose name holds TEXT
};
BenchArgs parse_args(int argc, char** argv, std::vector<int> default_rtt_ms = {10, 50});

// "# <what>; load <the machine's load average>", the figures depend on it.
void print_title(const std::string& what);
void print_header();
void print_case(const CaseResult& r);
// A run whose outcome was wrong in another way than its data (a login that did not log in):
// the benchmark exits non-zero.
void mark_run_failed();
// 0, or 1 once any run of any case moved wrong data or was marked failed.
[[nodiscard]] int exit_status();

} // namespace orben::bench
