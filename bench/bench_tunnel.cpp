// Throughput of the client's tunnels against `ssh -L` on the same sshd of the simulated
// site, directly and over the site's delayed lines (10 and 50 ms round trips): one connection pulling
// and pushing, and 32 connections at once. Both sides are logged in before anything is
// timed (the client's transport connected, an OpenSSH ControlMaster with its forward added
// through `ssh -O forward`), both print the cipher and MAC they negotiated, every byte is
// checked against the pattern it was sent as, and the two alternate round by round.
// CPU: the client's is this process's minus the benchmark's own sender and checker
// threads; OpenSSH's is the master ssh process's, which carries its forwards.
// Run inside the site:
//   tests/site/run-site --bin build/tests/site --delayed-links -- build/bench/bench_tunnel [--quick] [--same-cipher]
//       [--link line|relay] [--rtt MS[,MS...]|none]
//       [--only pull|push|1 conn|32 conns] [rounds]
#include "bench/support/measure.h"
#include "bench/support/report.h"
#include "bench/support/site_peers.h"
#include "bench/support/stream.h"

#include "client/connection/ssh/session.h"
#include "client/connection/ssh/tunnel.h"
#include "client/platform/memory.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

using namespace orben;
using namespace orben::bench;

namespace {

struct TunnelCase {
    const char* name;
    int connections;
    std::int64_t each;
    bool pull;
};

int free_port() {
    int port = 0;
    const int fd = listen_on("127.0.0.1", &port);
    ::close(fd);
    return port;
}

void run_host(const QString& host, const std::vector<TunnelCase>& cases, int rounds, bool same_cipher) {
    ClientSide client = connect_client(host);
    OpenSshMaster master(host, same_cipher ? client.negotiated.cipher : QString());
    print_negotiated(client.negotiated, master.negotiated());

    int target = 0;
    const int far = listen_on(kWorkstation, &target);
    int ours = 0;
    const int ours_fd = listen_on("127.0.0.1", &ours);
    auto tunnel = client.ssh->serve_tunnel(ours_fd, QString::fromLatin1(kWorkstation), target, ours);
    const int theirs = free_port();
    master.forward(theirs, kWorkstation, target);

    for (const auto& c : cases) {
        CaseResult r{c.name, path_name(host).toStdString(), {}, {}, -1, 0};
        const double mib = double(c.connections) * double(c.each) / (1024.0 * 1024.0);
        for (int round = 0; round < rounds; ++round)
            for (int turn = 0; turn < 2; ++turn) {
                // Alternate who goes first, so that neither always meets the warmer machine.
                if ((turn == 0) == (round % 2 == 0)) {
                    const double cpu0 = process_cpu_seconds();
                    const TransferRun run = run_transfer(far, ours, c.connections, c.each, c.pull);
                    r.client.add(mib, run.seconds, process_cpu_seconds() - cpu0 - run.endpoint_cpu, run.ok);
                } else {
                    const double cpu0 = pid_cpu_seconds(master.ssh_pid());
                    const TransferRun run = run_transfer(far, theirs, c.connections, c.each, c.pull);
                    r.openssh.add(mib, run.seconds, pid_cpu_seconds(master.ssh_pid()) - cpu0, run.ok);
                }
            }
        print_case(r);
    }
    tunnel->close();
    client.ssh->close();
    ::close(far);
}

} // namespace

int main(int argc, char** argv) {
    limit_allocator_arenas(); // as the client does
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("ORBEN_SITE_DIR")) {
        fprintf(stderr, "run inside the simulated site: tests/site/run-site -- %s\n", argv[0]);
        return 77;
    }
    const BenchArgs args = parse_args(argc, argv);
    const bool quick = args.quick;
    const int rounds = args.rounds;
    const std::int64_t one = (quick ? 64LL : 256LL) << 20, each = (quick ? 2LL : 8LL) << 20;
    std::vector<TunnelCase> cases{{"tunnel pull 1 conn", 1, one, true},
                                  {"tunnel push 1 conn", 1, one, false},
                                  {"tunnel pull 32 conns", 32, each, true},
                                  {"tunnel push 32 conns", 32, each, false}};
    std::erase_if(cases, [&](const TunnelCase& c) { return !std::strstr(c.name, args.only.c_str()); });
    print_title(std::to_string(rounds) + " rounds, 1 connection " + std::to_string(one >> 20) +
                " MiB, 32 connections " + std::to_string(each >> 20) + " MiB each");
    print_header();
    try {
        for (const QString& host : hosts_of(args))
            run_host(host, cases, rounds, args.same_cipher);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_tunnel: %s\n", e.what());
        return 1;
    }
    return exit_status();
}
