/*
 * Parses the benchmarks' command line, collects the figures of each side's runs and prints them as
 * table rows. SideRuns::add() stores figures for checked runs only; a failed run is counted and
 * sets a process-wide flag, which mark_run_failed() sets too. print_case() takes the medians
 * through stats_of() and withholds the figures if either side failed. The flag is never cleared,
 * so exit_status() belongs after the last case.
 */
#include "bench/support/report.h"

#include "bench/support/measure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orben::bench {

namespace {
bool g_data_wrong = false;
}

// Moving 512 MiB in 4 s with 1 CPU second stores 128 MiB/s and 2 CPU s/GiB. A failed run returns
// before the divisions, so the vectors can be shorter than the number of rounds.
void SideRuns::add(double mib, double seconds, double cpu_seconds, bool checked) {
    if (!checked) {
        ++failed;
        g_data_wrong = true;
        return;
    }
    mib_per_s.push_back(mib / seconds);
    cpu_per_gib.push_back(cpu_seconds / (mib / 1024.0));
}

void mark_run_failed() { g_data_wrong = true; }

int exit_status() { return g_data_wrong ? 1 : 0; }

namespace {

// Does not return, so the parsers can go on after a call as if the value were valid.
[[noreturn]] void usage(const char* program, const std::string& why) {
    fprintf(stderr,
            "%s: %s\nusage: %s [--quick] [--same-cipher|--expert] [--link line|relay] [--rtt MS[,MS...]|none] [--only "
            "TEXT] "
            "[rounds]\n",
            program, why.c_str(), program);
    std::exit(2);
}

// "10,50" or "none".
std::vector<int> parse_rtts(const char* program, const std::string& text) {
    std::vector<int> rtts;
    if (text == "none")
        return rtts;
    std::size_t start = 0;
    // The <= lets an empty last item through to the check below, so "10," and an empty text are
    // rejected. "10,50" moves start from 0 to 3 to 6, which is past the size of 5.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        char* end = nullptr;
        const long ms = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || ms <= 0)
            usage(program, "--rtt takes round trips in ms, e.g. 10,50, or none");
        rtts.push_back(int(ms));
        start = comma + 1;
    }
    return rtts;
}

} // namespace

BenchArgs parse_args(int argc, char** argv, std::vector<int> default_rtt_ms) {
    BenchArgs a;
    a.rtt_ms = std::move(default_rtt_ms);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last falls through to the final branch, where it
        // is refused as an unknown argument.
        const bool has_value = i + 1 < argc;
        if (arg == "--quick") {
            a.quick = true;
        } else if (arg == "--same-cipher") {
            a.same_cipher = true;
        } else if (arg == "--expert") {
            a.expert = true;
        } else if (arg == "--link" && has_value) {
            const std::string kind = argv[++i];
            if (kind != "line" && kind != "relay")
                usage(argv[0], "--link is line or relay");
            a.link_relay = kind == "relay";
        } else if (arg == "--rtt" && has_value) {
            a.rtt_ms = parse_rtts(argv[0], argv[++i]);
        } else if (arg == "--only" && has_value) {
            a.only = argv[++i];
        } else {
            char* end = nullptr;
            const long rounds = std::strtol(argv[i], &end, 10);
            if (*end != '\0' || rounds < 1)
                usage(argv[0], "unknown argument " + arg);
            a.rounds = int(rounds);
        }
    }
    return a;
}

void print_title(const std::string& what) {
    // The fallback ends in a newline because the line read by fgets keeps its own and the printf
    // below adds none.
    char load[64] = "?\n";
    if (FILE* f = fopen("/proc/loadavg", "r")) {
        if (!fgets(load, sizeof load, f))
            snprintf(load, sizeof load, "?\n");
        fclose(f);
    }
    printf("# %s; load %s", what.c_str(), load);
}

// The column widths here must match those in print_case().
void print_header() {
    printf("%-24s %-8s | %-20s %-20s %6s | %-17s %-17s %6s | %s\n", "case", "path", "client MiB/s", "OpenSSH MiB/s",
           "ratio", "client CPU s/GiB", "OpenSSH CPU s/GiB", "ratio", "data / client peak RSS");
    printf("%-24s %-8s | %-20s %-20s %6s | %-17s %-17s %6s |\n", "", "", "min/median/max", "min/median/max", "median",
           "median", "median", "");
    fflush(stdout);
}

void print_case(const CaseResult& r) {
    const Stats c = stats_of(r.client.mib_per_s), o = stats_of(r.openssh.mib_per_s);
    const Stats cc = stats_of(r.client.cpu_per_gib), oc = stats_of(r.openssh.cpu_per_gib);
    char rss[48] = "";
    if (r.client_peak_rss_mib >= 0)
        snprintf(rss, sizeof rss, ", peak %.0f MiB (%.0f before)", r.client_peak_rss_mib, r.client_start_rss_mib);
    if (!r.client.all_checked() || !r.openssh.all_checked()) {
        // No figure from a case whose data was wrong: a ratio over the intact runs alone
        // would pass for a result.
        printf("%-24s %-8s | FAILED: data wrong in %d client and %d OpenSSH run(s)\n", r.name.c_str(), r.path.c_str(),
               r.client.failed, r.openssh.failed);
        fflush(stdout);
        return;
    }
    // Medians of 300 and 200 MiB/s give a ratio of 1.50. Above 1 the client is faster, while in
    // the CPU column below 1 means it is cheaper. A zero OpenSSH median prints 0.00 instead of
    // dividing.
    printf("%-24s %-8s | %-20s %-20s %6.2f | %-17.2f %-17.2f %6.2f | %s%s\n", r.name.c_str(), r.path.c_str(),
           format(c).c_str(), format(o).c_str(), o.median > 0 ? c.median / o.median : 0.0, cc.median, oc.median,
           oc.median > 0 ? cc.median / oc.median : 0.0, "checked", rss);
    fflush(stdout);
}

} // namespace orben::bench
