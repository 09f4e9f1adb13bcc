#include "bench/support/report.h"

#include "bench/support/measure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orben::bench {

namespace {
bool g_data_wrong = false;
}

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

BenchArgs parse_args(int argc, char** argv) {
    BenchArgs a;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            a.quick = true;
        else if (std::strcmp(argv[i], "--same-cipher") == 0)
            a.same_cipher = true;
        else if (std::strcmp(argv[i], "--direct") == 0)
            a.direct = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            a.only = argv[++i];
        else
            a.rounds = std::max(1, std::atoi(argv[i]));
    }
    return a;
}

void print_title(const std::string& what) {
    char load[64] = "?\n";
    if (FILE* f = fopen("/proc/loadavg", "r")) {
        if (!fgets(load, sizeof load, f))
            snprintf(load, sizeof load, "?\n");
        fclose(f);
    }
    printf("# %s; load %s", what.c_str(), load);
}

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
    printf("%-24s %-8s | %-20s %-20s %6.2f | %-17.2f %-17.2f %6.2f | %s%s\n", r.name.c_str(), r.path.c_str(),
           format(c).c_str(), format(o).c_str(), o.median > 0 ? c.median / o.median : 0.0, cc.median, oc.median,
           oc.median > 0 ? cc.median / oc.median : 0.0, "checked", rss);
    fflush(stdout);
}

} // namespace orben::bench
