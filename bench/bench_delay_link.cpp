// Which delayed path of the simulated site behaves like a line: OpenSSH (`ssh -L`, a
// ControlMaster with its forward, as bench_tunnel runs it) pulls through one tunnel
// connection with each cipher, directly and over every delayed path at the same round trip
// (the TCP relays and the packet-level lines of tests/site/etc/delayed-links). A line
// changes what a cipher moves only where the round trip limits it (the SSH channel's window
// per round trip), the same for every cipher; a path that ranks the ciphers differently at
// the same delay shapes the figures itself. Only OpenSSH runs, so the check is light on a
// shared machine; every byte is checked, the paths and ciphers take turns round by round.
// "connect": a TCP connect to the path in ms, the round trip of a line (a relay answers it
// itself, at once).
// Run inside the site:
//   tests/site/run-site --bin build/tests/site --delayed-links -- build/bench/bench_delay_link [--quick] [rounds]
#include "bench/support/measure.h"
#include "bench/support/report.h"
#include "bench/support/site_peers.h"
#include "bench/support/stream.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>

using namespace orben;
using namespace orben::bench;

namespace {

const char* const kCiphers[] = {"aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com", "aes128-ctr"};

int free_port() {
    int port = 0;
    const int fd = listen_on("127.0.0.1", &port);
    ::close(fd);
    return port;
}

// One OpenSSH master per path and cipher, with its forward to the far end.
struct Pull {
    QString host;
    const char* cipher;
    std::unique_ptr<OpenSshMaster> master;
    int local_port = 0;
    SideRuns runs;
};

void print_pull(const Pull& p, double rtt_ms) {
    if (!p.runs.all_checked()) {
        printf("%-8s %-30s | FAILED: data wrong in %d run(s)\n", qPrintable(path_name(p.host)), p.cipher,
               p.runs.failed);
        return;
    }
    printf("%-8s %-30s %8.1f | %-20s %8.2f | %s / %s | checked\n", qPrintable(path_name(p.host)), p.cipher, rtt_ms,
           format(stats_of(p.runs.mib_per_s)).c_str(), stats_of(p.runs.cpu_per_gib).median,
           qPrintable(p.master->negotiated().cipher), qPrintable(p.master->negotiated().mac));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("ORBEN_SITE_DIR")) {
        fprintf(stderr, "run inside the simulated site: tests/site/run-site --delayed-links -- %s\n", argv[0]);
        return 77;
    }
    const BenchArgs args = parse_args(argc, argv);
    const std::int64_t bytes = (args.quick ? 64LL : 256LL) << 20;
    const double mib = double(bytes) / (1024.0 * 1024.0);
    try {
        std::vector<QString> hosts{kLoginHost};
        for (const int rtt : args.rtt_ms)
            for (const LinkKind kind : {LinkKind::relay, LinkKind::line})
                hosts.push_back(delayed_host(kind, rtt));
        // Measured once per path, before any transfer or login keeps the machine busy.
        std::map<QString, double> rtt_ms;
        for (const QString& host : hosts) {
            require_path(host);
            rtt_ms[host] = connect_rtt_ms(host);
        }
        print_title(std::to_string(args.rounds) + " rounds, OpenSSH pulling " + std::to_string(bytes >> 20) +
                    " MiB through one ssh -L connection per path and cipher");
        printf("%-8s %-30s %8s | %-20s %8s | %s\n", "path", "cipher asked", "connect", "MiB/s min/median/max",
               "CPU s/GiB", "negotiated cipher / MAC");
        fflush(stdout);

        int target = 0;
        const int far = listen_on(kWorkstation, &target);
        std::vector<Pull> pulls;
        for (const QString& host : hosts)
            for (const char* cipher : kCiphers) {
                Pull p{
                    host, cipher, std::make_unique<OpenSshMaster>(host, QString::fromLatin1(cipher)), free_port(), {}};
                p.master->forward(p.local_port, kWorkstation, target);
                pulls.push_back(std::move(p));
            }
        // Round by round every path and cipher once, the order turned each round, so that a
        // change of the machine's load falls on all of them.
        for (int round = 0; round < args.rounds; ++round)
            for (std::size_t i = 0; i < pulls.size(); ++i) {
                Pull& p = pulls[round % 2 == 0 ? i : pulls.size() - 1 - i];
                const double cpu0 = pid_cpu_seconds(p.master->ssh_pid());
                const TransferRun run = run_transfer(far, p.local_port, 1, bytes, true);
                p.runs.add(mib, run.seconds, pid_cpu_seconds(p.master->ssh_pid()) - cpu0, run.ok);
            }
        for (const Pull& p : pulls)
            print_pull(p, rtt_ms[p.host]);
        ::close(far);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_delay_link: %s\n", e.what());
        return 1;
    }
    return exit_status();
}
