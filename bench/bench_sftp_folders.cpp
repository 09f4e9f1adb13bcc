// Folders of many files up and down through the transfer window's queue against OpenSSH's
// `sftp -r` on the same sshd of the simulated site, directly and over the site's delayed
// line (10 ms round trip; 50 ms with --rtt 10,50). The client's folder is one queue entry (SftpItemModel::start_upload
// / start_download of the folder's name), timed from queueing to the queue's report that the entry is done. OpenSSH
// appears twice, both riding on a ControlMaster logged in before anything is timed: with its defaults (`put -r` / `get
// -r`) and with what an expert sets
// (`sftp -R 256 -B 261120` on a master that uses aes128-gcm@openssh.com). Every copy is
// checked by a digest over its tree (each file's path and SHA-256); the three sides take
// turns, who goes first rotating round by round; min/median/max of the rounds.
// CPU per file: the client's is this process's during the entry; OpenSSH's is the sftp
// process with its ssh mux client (wait4) plus the master ssh's share.
// Run inside the site:
//   tests/site/run-site --bin build/tests/site --delayed-links -- build/bench/bench_sftp_folders [--quick] [--direct]
//       [--link line|relay] [--rtt MS[,MS...]] [rounds]
#include "bench/support/files.h"
#include "bench/support/measure.h"
#include "bench/support/report.h"
#include "bench/support/site_peers.h"

#include "client/connection/sftp/sftp_session.h"
#include "client/connection/ssh/session.h"
#include "client/file_transfer/sftp_model.h"
#include "client/file_transfer/transfer_queue.h"
#include "client/platform/memory.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace orben;
using namespace orben::bench;
namespace fs = std::filesystem;

namespace {

// The site's /home is the Pallix login host's as well, so the remote trees are made and
// checked here directly.
const std::string kRemoteRoot = "/home/alice/bench-folders/";
const std::string kLocalRoot = "/tmp/bench-folders/";
// A queue entry that has not ended by then fails its run instead of hanging the benchmark.
constexpr int kEntryDeadlineMs = 30 * 60 * 1000;

struct FolderSet {
    std::string name;                // the folder's name on both sides
    std::vector<std::int64_t> sizes; // one per file
    [[nodiscard]] std::int64_t bytes() const {
        std::int64_t sum = 0;
        for (auto s : sizes)
            sum += s;
        return sum;
    }
};

FolderSet uniform(const std::string& name, int files, std::int64_t size) {
    return {name, std::vector<std::int64_t>(size_t(files), size)};
}

// `files` files of mixed sizes totalling `total` bytes: half of them 16 KiB, 30% 256 KiB,
// 15% 2 MiB, 4% 8 MiB and the last 1% sharing the rest (just above 32 MiB each for 1 GiB,
// where the queue moves a file over several sessions).
FolderSet mixed(const std::string& name, int files, std::int64_t total) {
    FolderSet set{name, {}};
    const std::array<std::pair<int, std::int64_t>, 4> classes{
        {{files / 2, 16 << 10}, {files * 3 / 10, 256 << 10}, {files * 15 / 100, 2 << 20}, {files / 25, 8 << 20}}};
    for (const auto& [count, size] : classes)
        set.sizes.insert(set.sizes.end(), size_t(count), size);
    const int rest_files = files - int(set.sizes.size());
    const std::int64_t rest = total - set.bytes();
    if (rest_files <= 0 || rest < rest_files)
        throw std::logic_error("mixed folder does not add up");
    for (int i = 0; i < rest_files; ++i)
        set.sizes.push_back(i + 1 < rest_files ? rest / rest_files : rest - (rest / rest_files) * (rest_files - 1));
    return set;
}

std::vector<FolderSet> folder_sets(bool quick) {
    const int k = quick ? 10 : 1; // --quick: a tenth of the files
    return {uniform("f64k", 1000 / k, 64 << 10), uniform("f16k", 2000 / k, 16 << 10), uniform("f1m", 200 / k, 1 << 20),
            mixed("fmixed", 1000 / k, (std::int64_t(1) << 30) / k)};
}

// Writes the folder's files, each of its own content, under parent/name.
void write_tree(const std::string& parent, const FolderSet& set) {
    const std::string dir = parent + set.name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (size_t i = 0; i < set.sizes.size(); ++i) {
        char file[32];
        snprintf(file, sizeof file, "/file-%05zu.bin", i);
        write_test_file(dir + file, set.sizes[i], std::uint64_t(i + 1));
    }
}

// The remote parents belong to the account the transfers log in as.
void give_to_home_owner(const std::string& path) {
    struct stat home {};
    if (::stat("/home/alice", &home) != 0 || ::chown(path.c_str(), home.st_uid, home.st_gid) != 0)
        throw std::runtime_error("cannot give " + path + " to alice");
}

// One folder as a queue entry of the model, from queueing until the queue reports it ended.
bool client_queue(SftpItemModel& model, bool upload, const QString& name, double* seconds, double* cpu) {
    TransferQueue& queue = *model.queue();
    queue.clear_finished();
    QEventLoop loop;
    EntryState state = EntryState::Queued;
    QString result = QStringLiteral("no end within the deadline");
    const auto finished =
        QObject::connect(&queue, &TransferQueue::entry_finished, &loop, [&](int id, Direction, EntryState st) {
            state = st;
            result = queue.entry(id) ? queue.entry(id)->result : QString();
            loop.quit();
        });
    QTimer::singleShot(kEntryDeadlineMs, &loop, &QEventLoop::quit);
    const double cpu0 = process_cpu_seconds();
    const auto start = Clock::now();
    if (upload)
        model.start_upload({name});
    else
        model.start_download({name});
    loop.exec();
    *seconds = seconds_since(start);
    *cpu = process_cpu_seconds() - cpu0;
    QObject::disconnect(finished);
    if (state != EntryState::Done)
        fprintf(stderr, "queue entry ended %s: %s\n", qPrintable(state_text(state)), qPrintable(result));
    return state == EntryState::Done;
}

// Waits for the model's first listing; throws when it fails.
void wait_for_listing(SftpItemModel& model) {
    QEventLoop loop;
    QString error = QStringLiteral("no listing within 30 s");
    bool ok = false;
    QObject::connect(&model, &SftpItemModel::remote_changed, &loop, [&] {
        ok = true;
        loop.quit();
    });
    QObject::connect(&model, &SftpItemModel::remote_failed, &loop, [&](const QString&, const QString& e) {
        error = e;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!ok)
        throw std::runtime_error("listing failed: " + error.toStdString());
}

enum Side { kClient, kDefault, kExpert, kSides };

struct FolderCase {
    std::string name, path;
    int files = 0;
    double mib = 0;
    std::array<SideRuns, kSides> runs;
};

std::string rates(const SideRuns& r, double files, double mib) {
    std::vector<double> per_s;
    for (double m : r.mib_per_s)
        per_s.push_back(m * files / mib);
    return format(stats_of(per_s), 0);
}

double median_of(const std::vector<double>& v) { return stats_of(v).median; }

void print_folder_header() {
    printf("%-18s %-8s | %-16s %7s | %-16s %7s %6s | %-16s %7s %6s | %-22s | %s\n", "case", "path", "client files/s",
           "MiB/s", "sftp -r files/s", "MiB/s", "ratio", "expert files/s", "MiB/s", "ratio", "CPU ms/file cl/sftp/exp",
           "data");
    printf("%-18s %-8s | %-16s %7s | %-16s %7s %6s | %-16s %7s %6s | %-22s |\n", "", "", "min/median/max", "median",
           "min/median/max", "median", "median", "min/median/max", "median", "median", "medians");
    fflush(stdout);
}

void print_folder_case(const FolderCase& c) {
    for (int s = 0; s < kSides; ++s)
        if (!c.runs[size_t(s)].all_checked()) {
            printf("%-18s %-8s | FAILED: data wrong in %d client, %d sftp -r and %d expert run(s)\n", c.name.c_str(),
                   c.path.c_str(), c.runs[kClient].failed, c.runs[kDefault].failed, c.runs[kExpert].failed);
            fflush(stdout);
            return;
        }
    std::array<double, kSides> mib_s{}, cpu_ms{};
    for (size_t s = 0; s < kSides; ++s) {
        mib_s[s] = median_of(c.runs[s].mib_per_s);
        cpu_ms[s] = median_of(c.runs[s].cpu_per_gib) * (c.mib / 1024.0) / c.files * 1000.0;
    }
    const double files = c.files;
    printf("%-18s %-8s | %-16s %7.1f | %-16s %7.1f %6.2f | %-16s %7.1f %6.2f | %6.2f / %6.2f / %6.2f | checked\n",
           c.name.c_str(), c.path.c_str(), rates(c.runs[kClient], files, c.mib).c_str(), mib_s[kClient],
           rates(c.runs[kDefault], files, c.mib).c_str(), mib_s[kDefault], mib_s[kClient] / mib_s[kDefault],
           rates(c.runs[kExpert], files, c.mib).c_str(), mib_s[kExpert], mib_s[kClient] / mib_s[kExpert],
           cpu_ms[kClient], cpu_ms[kDefault], cpu_ms[kExpert]);
    fflush(stdout);
}

struct Peers {
    SftpItemModel& up_model;   // local: kLocalRoot/src, remote: kRemoteRoot/up
    SftpItemModel& down_model; // local: kLocalRoot/down, remote: kRemoteRoot/src
    const OpenSshMaster& default_master;
    const OpenSshMaster& expert_master;
};

// One run of one side; whether its copy matched the source's digest.
bool run_side(Side side, const Peers& p, const FolderSet& set, bool upload, const std::string& source_digest,
              double* seconds, double* cpu) {
    const std::string target = upload ? kRemoteRoot + "up/" + set.name : kLocalRoot + "down/" + set.name;
    fs::remove_all(target);
    const std::string command = upload ? "put -r " + kLocalRoot + "src/" + set.name + " " + target
                                       : "get -r " + kRemoteRoot + "src/" + set.name + " " + target;
    bool ran = false;
    if (side == kClient)
        ran = client_queue(upload ? p.up_model : p.down_model, upload, QString::fromStdString(set.name), seconds, cpu);
    else if (side == kDefault)
        ran = openssh_sftp(p.default_master, kLocalRoot + "sftp.batch", {}, command, seconds, cpu);
    else
        ran = openssh_sftp(p.expert_master, kLocalRoot + "sftp.batch", kExpertSftpOptions, command, seconds, cpu);
    if (!ran)
        fprintf(stderr, "%s run of %s failed\n", side == kClient ? "client" : "sftp", set.name.c_str());
    const bool checked = ran && tree_digest(target) == source_digest;
    fs::remove_all(target);
    return checked;
}

void run_case(const Peers& p, const QString& host, const FolderSet& set, bool upload, const std::string& digest,
              int rounds) {
    FolderCase c{set.name + (upload ? " up" : " down"),
                 path_name(host).toStdString(),
                 int(set.sizes.size()),
                 double(set.bytes()) / (1024.0 * 1024.0),
                 {}};
    for (int round = 0; round < rounds; ++round)
        for (int turn = 0; turn < kSides; ++turn) {
            const Side side = Side((round + turn) % kSides);
            double seconds = 0, cpu = 0;
            const bool checked = run_side(side, p, set, upload, digest, &seconds, &cpu);
            c.runs[size_t(side)].add(c.mib, seconds, cpu, checked);
        }
    print_folder_case(c);
}

void run_host(const QString& host, const std::vector<FolderSet>& sets, const std::vector<std::string>& digests,
              int rounds) {
    ClientSide client = connect_client(host);
    auto sftp = SftpSession::open(client.ssh);
    OpenSshMaster default_master(host);
    OpenSshMaster expert_master(host, kExpertCipher);
    printf("sftp -r:   ");
    print_negotiated(client.negotiated, default_master.negotiated());
    printf("expert:    ");
    print_negotiated(client.negotiated, expert_master.negotiated());
    QThreadPool pool;
    // One after the other: a listing's signal delivered before its model is waited for would be missed.
    SftpItemModel up_model(QString::fromStdString(kLocalRoot + "src"), sftp, &pool, nullptr,
                           QString::fromStdString(kRemoteRoot + "up"));
    wait_for_listing(up_model);
    SftpItemModel down_model(QString::fromStdString(kLocalRoot + "down"), sftp, &pool, nullptr,
                             QString::fromStdString(kRemoteRoot + "src"));
    wait_for_listing(down_model);
    const Peers peers{up_model, down_model, default_master, expert_master};
    for (size_t i = 0; i < sets.size(); ++i)
        for (const bool upload : {true, false})
            run_case(peers, host, sets[i], upload, digests[i], rounds);
    up_model.close();
    down_model.close();
    sftp->close();
    client.ssh->close();
}

// The sources on both sides, the same content; their digests, one per set.
std::vector<std::string> make_sources(const std::vector<FolderSet>& sets) {
    fs::remove_all(kLocalRoot);
    fs::remove_all(kRemoteRoot);
    for (const std::string& dir : {kLocalRoot + "src", kLocalRoot + "down", kRemoteRoot + "src", kRemoteRoot + "up"})
        fs::create_directories(dir);
    for (const std::string& dir : {kRemoteRoot, kRemoteRoot + "src", kRemoteRoot + "up"})
        give_to_home_owner(dir);
    std::vector<std::string> digests;
    for (const FolderSet& set : sets) {
        write_tree(kLocalRoot + "src/", set);
        write_tree(kRemoteRoot + "src/", set);
        digests.push_back(tree_digest(kLocalRoot + "src/" + set.name));
        if (digests.back().empty() || tree_digest(kRemoteRoot + "src/" + set.name) != digests.back())
            throw std::runtime_error("the source trees of " + set.name + " differ");
    }
    return digests;
}

} // namespace

int main(int argc, char** argv) {
    limit_allocator_arenas(); // as the client does
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("ORBEN_SITE_DIR")) {
        fprintf(stderr, "run inside the simulated site: tests/site/run-site -- %s\n", argv[0]);
        return 77;
    }
    // --direct: the direct path alone (as --rtt none); the 10 ms line by default, 50 ms
    // with --rtt 10,50 (at 50 ms a round of the small files takes many minutes).
    std::vector<char*> rest;
    bool direct_only = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--direct") == 0)
            direct_only = true;
        else
            rest.push_back(argv[i]);
    }
    BenchArgs args = parse_args(int(rest.size()), rest.data(), {10});
    if (direct_only)
        args.rtt_ms.clear();
    const bool quick = args.quick;
    const int rounds = args.rounds;
    try {
        const std::vector<FolderSet> sets = folder_sets(quick);
        const std::vector<std::string> digests = make_sources(sets);
        std::string what = std::to_string(rounds) + " rounds, folders";
        for (const FolderSet& s : sets)
            what += (&s == &sets.front() ? " " : ", ") + s.name + " " + std::to_string(s.sizes.size()) + " files " +
                    std::to_string(s.bytes() >> 20) + " MiB";
        print_title(what);
        print_folder_header();
        for (const QString& host : hosts_of(args))
            run_host(host, sets, digests, rounds);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_sftp_folders: %s\n", e.what());
        return 1;
    }
    fs::remove_all(kLocalRoot);
    fs::remove_all(kRemoteRoot);
    return exit_status();
}
