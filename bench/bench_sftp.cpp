// SFTP upload and download of one file through the client's SftpSession against OpenSSH's
// `sftp` on the same sshd of the simulated site, directly and through the delaying relay
// (10 ms round trip). Both sides are logged in before anything is timed: the client's
// transport and SFTP session are open, and `sftp` rides on an OpenSSH ControlMaster
// (`-o ControlPath`), so its time is its own start, the SFTP channel and the transfer.
// Every copy is checked by SHA-256; client and OpenSSH alternate round by round.
// CPU: the client's is this process's during put/get; OpenSSH's is the sftp process with
// its ssh mux client (wait4) plus the master ssh's share. The client's resident size is
// sampled every 5 ms during its transfers.
// Run inside the site:
//   tests/site/run-site --bin build/tests/site -- build/bench/bench_sftp [--quick] [rounds]
#include "bench/support/files.h"
#include "bench/support/measure.h"
#include "bench/support/report.h"
#include "bench/support/site_peers.h"

#include "client/connection/ssh/session.h"
#include "client/connection/ssh/sftp.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

using namespace orben;
using namespace orben::bench;

namespace {

// The site's /home is the Pallix login host's as well, so the remote copies are checked
// here directly.
const std::string kRemoteDir = "/home/alice/";
const std::string kLocalDir = "/tmp/";

double rusage_seconds(const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One `sftp` session on the master doing a single command; seconds and CPU seconds.
bool openssh_sftp(const OpenSshMaster& master, const std::string& command, double* seconds, double* cpu) {
    const std::string batch = kLocalDir + "bench-sftp.batch";
    std::ofstream(batch) << command << "\n";
    std::vector<std::string> argv{
        "sftp", "-q", "-b", batch, "-o", "ControlPath=" + master.socket(), "-o", "ControlMaster=no"};
    for (auto& o : ssh_common_options())
        argv.push_back(o);
    argv.push_back(kUser.toStdString() + "@" + master.host().toStdString());
    rusage usage{};
    const double master0 = pid_cpu_seconds(master.ssh_pid());
    const auto start = Clock::now();
    const int rc = run_and_wait(argv, &usage);
    *seconds = seconds_since(start);
    *cpu = rusage_seconds(usage) + pid_cpu_seconds(master.ssh_pid()) - master0;
    return rc == 0;
}

// One put or get through the client's SftpSession; seconds, CPU seconds and the largest
// resident size seen.
bool client_sftp(SftpSession& sftp, bool upload, const std::string& source, const std::string& remote,
                 const std::string& landed, double* seconds, double* cpu, double* peak_rss) {
    try {
        PeakRss rss;
        const double cpu0 = process_cpu_seconds();
        const auto start = Clock::now();
        if (upload)
            sftp.put(QString::fromStdString(source), QString::fromStdString(remote));
        else
            sftp.get(QString::fromStdString(remote), QString::fromStdString(landed));
        *seconds = seconds_since(start);
        *cpu = process_cpu_seconds() - cpu0;
        *peak_rss = std::max(*peak_rss, rss.stop_mib());
        return true;
    } catch (const std::exception& e) {
        fprintf(stderr, "client transfer failed: %s\n", e.what());
        return false;
    }
}

void run_host(const QString& host, std::int64_t bytes, int rounds, const std::string& source,
              const std::string& source_sha) {
    ClientSide client = connect_client(host);
    auto sftp = client.ssh->sftp();
    OpenSshMaster master(host);
    print_negotiated(client.negotiated, master.negotiated());
    const double mib = double(bytes) / (1024.0 * 1024.0);
    const std::string up = kRemoteDir + "bench-up.bin", down = kRemoteDir + "bench-down.bin";
    const std::string landed = kLocalDir + "bench-landed.bin";
    std::filesystem::copy_file(source, down, std::filesystem::copy_options::overwrite_existing);

    for (const bool upload : {true, false}) {
        CaseResult r{
            upload ? "sftp upload" : "sftp download", path_name(host).toStdString(), {}, {}, 0, resident_mib()};
        const std::string& target = upload ? up : landed;
        for (int round = 0; round < rounds; ++round)
            for (int turn = 0; turn < 2; ++turn) {
                ::unlink(target.c_str());
                double seconds = 0, cpu = 0;
                const bool ours = (turn == 0) == (round % 2 == 0);
                const bool ran =
                    ours ? client_sftp(*sftp, upload, source, upload ? up : down, landed, &seconds, &cpu,
                                       &r.client_peak_rss_mib)
                         : openssh_sftp(master, upload ? "put " + source + " " + up : "get " + down + " " + landed,
                                        &seconds, &cpu);
                const bool checked = ran && file_sha256(target) == source_sha;
                (ours ? r.client : r.openssh).add(mib, seconds, cpu, checked);
            }
        print_case(r);
    }
    ::unlink(up.c_str());
    ::unlink(down.c_str());
    ::unlink(landed.c_str());
    sftp->close();
    client.ssh->close();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("ORBEN_SITE_DIR")) {
        fprintf(stderr, "run inside the simulated site: tests/site/run-site -- %s\n", argv[0]);
        return 77;
    }
    const BenchArgs args = parse_args(argc, argv);
    const int rounds = args.rounds;
    const std::int64_t bytes = (args.quick ? 128LL : 1024LL) << 20;
    const std::string source = kLocalDir + "bench-source.bin";
    try {
        write_test_file(source, bytes);
        const std::string sha = file_sha256(source);
        print_title(std::to_string(rounds) + " rounds, one file of " + std::to_string(bytes >> 20) + " MiB, SHA-256 " +
                    sha.substr(0, 16) + "...");
        print_header();
        for (const QString& host : {kLoginHost, kDelayedHost})
            run_host(host, bytes, rounds, source, sha);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_sftp: %s\n", e.what());
        return 1;
    }
    ::unlink(source.c_str());
    return 0;
}
