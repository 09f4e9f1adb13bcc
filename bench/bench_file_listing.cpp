// How long the transfer window takes to list and draw a remote directory, and how long its
// GUI thread stalls meanwhile, against the site's sshd directly and over the site's delayed
// line (10 ms round trip). Run inside the site:
//   tests/site/run-site --bin build/tests/site --delayed-links -- build/bench/bench_file_listing [rounds]
// Each round opens the directory in the window (chdir_remote: realpath, stat, listing,
// drawing) and ends when the pane holds every row and has painted them.
#include "bench/support/site_peers.h"

#include "client/connection/ssh/session.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/file_transfer/window/dialog.h"
#include "client/file_transfer/window/file_list_model.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <vector>

using namespace orben;

namespace {

const QString kHome = QStringLiteral("/home/alice");

std::shared_ptr<SshSession> connect_to(const QString& host) {
    SshConnectOptions o;
    o.host = host;
    o.username = QStringLiteral("alice");
    o.password = QStringLiteral("Wonderland-2026!");
    o.known_hosts_host = QStringLiteral("10.1.20.10");
    o.known_hosts_port = 22;
    o.known_hosts_file = qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS");
    return SshSession::connect(o);
}

// A directory of n empty files owned by alice (made once).
QString make_dir(int n) {
    const QString dir = kHome + QStringLiteral("/bench-list-%1").arg(n);
    if (QDir(dir).entryList(QDir::Files).size() == n)
        return dir;
    QDir().mkpath(dir);
    for (int i = 0; i < n; ++i)
        QFile(QStringLiteral("%1/entry-%2.dat").arg(dir).arg(i, 6, 10, QLatin1Char('0'))).open(QIODevice::WriteOnly);
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("alice:"), dir});
    return dir;
}

struct Round {
    double total_ms = 0;         // from chdir_remote to every row painted
    double longest_stall_ms = 0; // longest gap between two ticks of a 1 ms GUI-thread timer
    double first_rows_ms = -1;   // when the first rows showed
};

// Runs the event loop while busy() holds, sleeping between events (a timer wakes it every
// 2 ms in case the change comes without an event): a spinning wait would take a core from
// the window's own threads and the site's sshd.
void wait_while(const std::function<bool()>& busy) {
    QTimer wake;
    wake.start(2);
    while (busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

Round one_round(FileTransferDialog& dlg, const QString& dir, int expected) {
    Round r;
    QElapsedTimer t;
    QElapsedTimer tick;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        r.longest_stall_ms = std::max(r.longest_stall_ms, double(tick.nsecsElapsed()) / 1e6);
        tick.restart();
        if (r.first_rows_ms < 0 && dlg.remote_rows()->rowCount() > 0 && dlg.model()->getcwd_remote() == dir)
            r.first_rows_ms = double(t.nsecsElapsed()) / 1e6;
    });
    t.start();
    tick.start();
    probe.start();
    dlg.chdir_remote(dir);
    wait_while([&] { return dlg.model()->remote_busy() || dlg.remote_rows()->rowCount() < expected; });
    dlg.remote_view()->viewport()->repaint();
    r.total_ms = double(t.nsecsElapsed()) / 1e6;
    // The last part and the painting ran after the probe's last tick: they count too.
    r.longest_stall_ms = std::max(r.longest_stall_ms, double(tick.nsecsElapsed()) / 1e6);
    if (r.first_rows_ms < 0)
        r.first_rows_ms = r.total_ms;
    probe.stop();
    return r;
}

void print_spread(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    printf("  %-22s min %7.0f  median %7.0f  max %7.0f ms\n", what, v.front(), v[v.size() / 2], v.back());
}

void listing_case(const QString& host, const QString& via, int entries, int rounds) {
    const QString dir = make_dir(entries);
    auto ssh = connect_to(host);
    auto sftp = SftpSession::open(ssh);
    auto* dlg = new FileTransferDialog(
        QDir::tempPath(), sftp, [] {}, nullptr, {}, kHome);
    dlg->resize(1000, 600);
    dlg->show(); // drawing counts: a hidden view lays out nothing
    wait_while([&] { return dlg->model()->remote_busy(); });
    std::vector<double> total, stall, first;
    for (int i = 0; i < rounds; ++i) {
        const Round r = one_round(*dlg, dir, entries);
        total.push_back(r.total_ms);
        stall.push_back(r.longest_stall_ms);
        first.push_back(r.first_rows_ms);
        dlg->chdir_remote(kHome); // the next round changes into it again
        wait_while([&] { return dlg->model()->remote_busy(); });
    }
    printf("list+draw %6d entries %-9s (%d rounds)\n", entries, qPrintable(via), rounds);
    print_spread("list and draw", total);
    print_spread("first rows shown", first);
    print_spread("longest GUI stall", stall);
    fflush(stdout);
    dlg->close();
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("ORBEN_SITE_DIR")) {
        fprintf(stderr, "run inside the simulated site: tests/site/run-site -- %s\n", argv[0]);
        return 77;
    }
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 5;
    try {
        for (const QString& host : {bench::kLoginHost, bench::delayed_host(bench::LinkKind::line, 10)}) {
            bench::require_path(host);
            listing_case(host, bench::path_name(host), 10000, rounds);
            listing_case(host, bench::path_name(host), 100000, std::max(1, rounds / 2));
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_file_listing: %s\n", e.what());
        return 1;
    }
    return 0;
}
