// The file transfer window's transfers against the OpenSSH sftp client on the same sshd of
// the simulated site, directly and through the delaying relay (10 ms round trip), with the
// client's peak memory during each transfer (listing and drawing: bench_file_listing).
// Run inside the site:
//   tests/site/run-site --bin build/tests/site -- build/bench/bench_sftp_transfer [MiB] [rounds]
// The client's transfers run through SftpItemModel and its workers, as the window's do.
#include "client/connection/ssh/session.h"
#include "client/connection/ssh/sftp.h"
#include "client/file_transfer/sftp_model.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>

using namespace orben;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("Wonderland-2026!");
const QString kLoginHost = QStringLiteral("10.1.20.10"); // the name its host key is known by
const QString kHome = QStringLiteral("/home/alice");

std::shared_ptr<SshSession> connect_to(const QString& host) {
    SshConnectOptions o;
    o.host = host;
    o.username = kUser;
    o.password = kPassword;
    o.known_hosts_host = kLoginHost;
    o.known_hosts_port = 22;
    o.known_hosts_file = qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS");
    return SshSession::connect(o);
}

// The largest resident size of this process while it runs, sampled every 5 ms (the
// kernel's own high-water mark cannot be reset inside the site).
class PeakSampler {
public:
    PeakSampler() : m_thread([this] { loop(); }) {}
    ~PeakSampler() { stop(); }
    double stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return double(m_peak_pages) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    }

private:
    void loop() {
        while (!m_stop) {
            FILE* f = fopen("/proc/self/statm", "r");
            long size = 0, resident = 0;
            if (f) {
                if (fscanf(f, "%ld %ld", &size, &resident) == 2)
                    m_peak_pages = std::max(m_peak_pages.load(), resident);
                fclose(f);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peak_pages{0};
    std::thread m_thread;
};

// One upload or download through the model's worker; seconds.
double client_transfer(SftpItemModel& model, bool upload, const QString& name) {
    QEventLoop loop;
    QObject::connect(&model, &SftpItemModel::entire_transfer_complete, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    if (upload)
        model.start_upload({name});
    else
        model.start_download({name});
    loop.exec();
    return double(t.nsecsElapsed()) / 1e9;
}

// One `sftp` process that puts or gets the file; seconds, login included.
double openssh_transfer(const QString& host, const QByteArray& command) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SSHPASS"), kPassword); // sshpass -e: never on a command line
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("sshpass"),
            {"-e", "sftp", "-q", "-o", "UserKnownHostsFile=" + qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS"), "-o",
             "StrictHostKeyChecking=yes", "-o", "HostKeyAlias=" + kLoginHost, "-o", "PubkeyAuthentication=no", "-o",
             "BatchMode=no", "-o", "LogLevel=ERROR", kUser + "@" + host});
    p.write(command + "bye\n");
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        fprintf(stderr, "sftp failed: %s\n", p.readAllStandardError().constData());
    return double(t.nsecsElapsed()) / 1e9;
}

void transfer_cases(const QString& host, const QString& via, qint64 mib, int rounds) {
    QTemporaryDir local;
    const QString name = QStringLiteral("bench-ft.bin");
    {
        QFile f(local.filePath(name));
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, 'z');
        for (qint64 i = 0; i < mib; ++i)
            f.write(block);
    }
    auto ssh = connect_to(host);
    auto sftp = ssh->sftp();
    sftp->chdir(QStringLiteral("."));
    QThreadPool pool;
    SftpItemModel model(local.path(), sftp, &pool);
    QTemporaryDir down;
    for (bool upload : {true, false}) {
        double ours = 1e9, theirs = 1e9, peak = 0;
        for (int i = 0; i < rounds; ++i) {
            if (upload) {
                QFile::remove(kHome + QLatin1Char('/') + name);
            } else {
                QFile::remove(down.filePath(name));
                model.cwd_local(down.path());
            }
            PeakSampler sampler;
            ours = std::min(ours, client_transfer(model, upload, name));
            peak = std::max(peak, sampler.stop());
            const QByteArray cmd = upload ? ("put " + local.filePath(name) + " " + name + "\n").toUtf8()
                                          : ("get " + name + " " + down.filePath("openssh.bin") + "\n").toUtf8();
            theirs = std::min(theirs, openssh_transfer(host, cmd));
            QFile::remove(down.filePath("openssh.bin"));
        }
        printf("%-9s %5lld MiB %-9s client %7.1f MiB/s  sftp %7.1f MiB/s  ratio %5.2f  client peak RSS %6.1f MiB\n",
               upload ? "upload" : "download", mib, qPrintable(via), double(mib) / ours, double(mib) / theirs,
               theirs / ours, peak);
        fflush(stdout);
    }
    model.close();
    QFile::remove(kHome + QLatin1Char('/') + name);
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
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 2;
    for (const auto& [host, via] : {std::pair{QStringLiteral("10.1.20.10"), QStringLiteral("direct")},
                                    std::pair{QStringLiteral("10.1.20.11"), QStringLiteral("10ms-rtt")}}) {
        transfer_cases(host, via, mib, rounds);
    }
    return 0;
}
