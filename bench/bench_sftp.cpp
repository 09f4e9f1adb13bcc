// SFTP upload and download of one file through the client against OpenSSH's `sftp` on the
// same sshd of the simulated site, directly and over the site's delayed lines (10 and 50 ms
// round trips): once through SftpSession::put/get alone, once through the transfer window's queue
// (TransferQueue, its workers, partial file, rename and modification time, progress). Both sides are logged in before
// anything is timed: the client's transport and SFTP session are open, and `sftp` rides on an OpenSSH ControlMaster
// (`-o ControlPath`), so its time is its own start, the SFTP channel and the transfer.
// Every copy is checked by SHA-256; client and OpenSSH alternate round by round.
// CPU: the client's is this process's during put/get; OpenSSH's is the sftp process with
// its ssh mux client (wait4) plus the master ssh's share. The client's resident size is
// sampled every 5 ms during its transfers.
// --same-cipher: OpenSSH uses the client's cipher; --expert: what an expert sets (AES-GCM,
// `-R 256 -B 261120`). Run inside the site:
//   tests/site/run-site --bin build/tests/site --delayed-links -- build/bench/bench_sftp [--quick]
//       [--same-cipher|--expert] [--link line|relay] [--rtt MS[,MS...]|none] [rounds]
#include "bench/support/files.h"
#include "bench/support/measure.h"
#include "bench/support/report.h"
#include "bench/support/site_peers.h"

#include "client/connection/ssh/session.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/file_transfer/sftp_model.h"
#include "client/file_transfer/transfer_queue.h"
#include "client/platform/memory.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>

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

// Runs one client transfer and measures it: seconds, CPU seconds of this process and the
// largest resident size seen (kept across runs in *peak_rss).
template <typename Work>
void measure_client(const Work& work, double* seconds, double* cpu, double* peak_rss) {
    PeakRss rss;
    const double cpu0 = process_cpu_seconds();
    const auto start = Clock::now();
    work();
    *seconds = seconds_since(start);
    *cpu = process_cpu_seconds() - cpu0;
    *peak_rss = std::max(*peak_rss, rss.stop_mib());
}

// One put or get through the client's SftpSession.
bool client_sftp(SftpSession& sftp, bool upload, const std::string& source, const std::string& remote,
                 const std::string& landed, double* seconds, double* cpu, double* peak_rss) {
    try {
        measure_client(
            [&] {
                if (upload)
                    sftp.put(QString::fromStdString(source), QString::fromStdString(remote));
                else
                    sftp.get(QString::fromStdString(remote), QString::fromStdString(landed));
            },
            seconds, cpu, peak_rss);
        return true;
    } catch (const std::exception& e) {
        fprintf(stderr, "client transfer failed: %s\n", e.what());
        return false;
    }
}

// One upload or download as a queue entry of the transfer window's model, from the
// moment it is queued until the queue reports it finished.
bool client_queue(SftpItemModel& model, bool upload, const QString& name, double* seconds, double* cpu,
                  double* peak_rss) {
    TransferQueue& queue = *model.queue();
    queue.clear_finished();
    QEventLoop loop;
    EntryState state = EntryState::Queued;
    QString result;
    const auto finished =
        QObject::connect(&queue, &TransferQueue::entry_finished, &loop, [&](int id, Direction, EntryState st) {
            state = st;
            result = queue.entry(id) ? queue.entry(id)->result : QString();
            loop.quit();
        });
    measure_client(
        [&] {
            if (upload)
                model.start_upload({name});
            else
                model.start_download({name});
            loop.exec();
        },
        seconds, cpu, peak_rss);
    QObject::disconnect(finished);
    if (state != EntryState::Done)
        fprintf(stderr, "queue entry ended %s: %s\n", qPrintable(state_text(state)), qPrintable(result));
    return state == EntryState::Done;
}

void run_host(const QString& host, std::int64_t bytes, int rounds, const BenchArgs& args, const std::string& source,
              const std::string& source_sha) {
    ClientSide client = connect_client(host);
    auto sftp = SftpSession::open(client.ssh);
    OpenSshMaster master(host, args.expert ? kExpertCipher : args.same_cipher ? client.negotiated.cipher : QString());
    const std::vector<std::string> sftp_options = args.expert ? kExpertSftpOptions : std::vector<std::string>{};
    print_negotiated(client.negotiated, master.negotiated());
    const double mib = double(bytes) / (1024.0 * 1024.0);
    const std::string up = kRemoteDir + "bench-up.bin", down = kRemoteDir + "bench-down.bin";
    const std::string landed = kLocalDir + "bench-landed.bin";
    std::filesystem::copy_file(source, down, std::filesystem::copy_options::overwrite_existing);

    // The queue's model lists and transfers in the directories the files are in.
    const QString source_dir = QString::fromStdString(std::filesystem::path(source).parent_path().string());
    const QString source_name = QString::fromStdString(std::filesystem::path(source).filename().string());
    const std::string queue_landing_dir = kLocalDir + "bench-queue/";
    std::filesystem::create_directories(queue_landing_dir);
    QThreadPool pool;
    SftpItemModel model(source_dir, sftp, &pool, nullptr, QString::fromStdString(kRemoteDir));
    const std::string queue_up = kRemoteDir + source_name.toStdString();
    const std::string queue_landed = queue_landing_dir + "bench-down.bin";

    for (const bool through_queue : {false, true})
        for (const bool upload : {true, false}) {
            CaseResult r{std::string(through_queue ? "queue " : "sftp ") + (upload ? "upload" : "download"),
                         path_name(host).toStdString(),
                         {},
                         {},
                         0,
                         trimmed_resident_mib()};
            const std::string& target = through_queue ? (upload ? queue_up : queue_landed) : (upload ? up : landed);
            model.cwd_local(upload ? source_dir : QString::fromStdString(queue_landing_dir));
            for (int round = 0; round < rounds; ++round)
                for (int turn = 0; turn < 2; ++turn) {
                    ::unlink(target.c_str());
                    double seconds = 0, cpu = 0;
                    const bool ours = (turn == 0) == (round % 2 == 0);
                    const std::string openssh_command =
                        upload ? "put " + source + " " + target : "get " + down + " " + target;
                    bool ran = false;
                    if (!ours)
                        ran = openssh_sftp(master, kLocalDir + "bench-sftp.batch", sftp_options, openssh_command,
                                           &seconds, &cpu);
                    else if (through_queue)
                        ran = client_queue(model, upload, upload ? source_name : QStringLiteral("bench-down.bin"),
                                           &seconds, &cpu, &r.client_peak_rss_mib);
                    else
                        ran = client_sftp(*sftp, upload, source, upload ? up : down, landed, &seconds, &cpu,
                                          &r.client_peak_rss_mib);
                    const bool checked = ran && file_sha256(target) == source_sha;
                    (ours ? r.client : r.openssh).add(mib, seconds, cpu, checked);
                }
            print_case(r);
        }
    model.close();
    ::unlink(queue_up.c_str());
    ::unlink(queue_landed.c_str());
    ::unlink(up.c_str());
    ::unlink(down.c_str());
    ::unlink(landed.c_str());
    sftp->close();
    client.ssh->close();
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
    const int rounds = args.rounds;
    const std::int64_t bytes = (args.quick ? 128LL : 1024LL) << 20;
    const std::string source = kLocalDir + "bench-source.bin";
    try {
        write_test_file(source, bytes);
        const std::string sha = file_sha256(source);
        print_title(std::to_string(rounds) + " rounds, one file of " + std::to_string(bytes >> 20) + " MiB, SHA-256 " +
                    sha.substr(0, 16) + "..." + (args.expert ? "; OpenSSH: sftp -R 256 -B 261120" : ""));
        print_header();
        for (const QString& host : hosts_of(args))
            run_host(host, bytes, rounds, args, source, sha);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_sftp: %s\n", e.what());
        return 1;
    }
    ::unlink(source.c_str());
    return exit_status();
}
