// The client's SFTP engine against OpenSSH's sftp client, both talking to a local
// sftp-server over a pipe with no SSH in between (sftp -D), so that the figures are those
// of the SFTP layer alone: upload and download of one file, data checked by SHA-256,
// client and OpenSSH alternating, min/median/max over the rounds, and the engine's peak
// resident growth during its transfers. Then the engine alone through a channel that
// delays every byte 5 ms each way (a 10 ms round trip; OpenSSH's sftp -D has no such
// path), to show that its window grows to cover the bandwidth-delay product.
//   build/bench/bench_sftp_engine [MiB] [rounds] [dir]     (defaults 256, 3, /dev/shm)
#include "client/connection/sftp/sftp_client.h"
#include "client/connection/ssh/error.h"
#include "tests/support/sftp_server_process.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace orben;

namespace {

// Feeds the file to the hash as a stream. An unreadable or missing file yields an empty array,
// which cannot equal a 32-byte SHA-256, so a transfer that left nothing behind fails the
// comparison in main.
QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

void make_file(const QString& path, qint64 mib) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // Left uninitialised because the loop overwrites the whole block: 1048576 / 4 = 262144 words
    // of 4 bytes fill it exactly.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 i = 0; i < mib; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        f.write(block);
    }
}

// The second field of statm is the resident size in pages. With 4096-byte pages, 1000 pages give
// 1000 * 4 = 4000 KiB. Returns 0 if the file cannot be read.
long rss_kib() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// The largest resident growth while f runs, sampled every 2 ms.
template <typename F>
long peak_growth_kib(F&& f) {
    const long base = rss_kib();
    // Starts at the baseline, so the growth returned is never negative. Memory kept from earlier
    // rounds is already in the baseline and is not counted again, which is why main keeps the
    // largest value over the rounds.
    std::atomic<long> peak{base};
    std::atomic<bool> stop{false};
    std::thread sampler([&] {
        while (!stop) {
            peak = std::max(peak.load(), rss_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    f();
    // Must come before the join, since the sampler leaves its loop only on this flag.
    stop = true;
    sampler.join();
    return peak - base;
}

// Seconds for one whole sftp process, which starts its own server through -D, so process start-up
// is part of the figure. The batch file is written before the timer starts.
double openssh(const QString& dir, const QString& command) {
    QFile batch(dir + "/batch");
    if (!batch.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the batch file");
    batch.write(command.toUtf8() + "\n");
    batch.close();
    QProcess p;
    p.setWorkingDirectory(dir);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("sftp"), {"-q", "-D", test::SftpServerProcess::server_path(), "-b", dir + "/batch"});
    // In batch mode sftp gives up at the first failed command and exits non-zero, so a failed copy
    // ends the benchmark here instead of being timed.
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        qFatal("sftp failed: %s", p.readAllStandardError().constData());
    return double(t.nsecsElapsed()) / 1e9;
}

// Holds every byte for a fixed delay in each direction; two pump threads, joined on
// destruction. No bandwidth limit: only the round trip changes.
class DelayedChannel : public SftpByteChannel {
public:
    DelayedChannel(std::unique_ptr<SftpByteChannel> inner, std::chrono::milliseconds one_way)
        : m_inner(std::move(inner)), m_delay(one_way) {
        // The pumps start in the constructor body, once the mutex, queues and flag they use have
        // been initialised.
        m_down = std::thread([this] { pump_down(); });
        m_up = std::thread([this] { pump_up(); });
    }
    ~DelayedChannel() override {
        // Closing first makes both pump loops end; joining before that would wait on threads that
        // still have reason to run.
        close();
        m_down.join();
        m_up.join();
    }
    // Only queues a copy and returns, so the deadline is not needed. Delays overlap instead of
    // adding up: writes at 0 ms and 1 ms with a 5 ms delay fall due at 5 ms and 6 ms.
    void write(const char* data, std::size_t size, Deadline) override {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            throw SshClosedError("closed");
        m_to_server.push_back({Clock::now() + m_delay, std::string(data, size)});
        m_cv.notify_all();
    }
    // Returns bytes from the front chunk only, and 0 when the deadline passes with nothing due. A
    // 10-byte chunk read with size 4 comes out as 4, 4 and 2; the remainder keeps its due time and
    // is readable at once. After close it throws, even if chunks are still queued.
    std::size_t read_some(char* data, std::size_t size, Deadline deadline) override {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_closed)
                throw SshClosedError("closed");
            if (!m_to_client.empty() && m_to_client.front().due <= Clock::now()) {
                std::string& chunk = m_to_client.front().bytes;
                const std::size_t n = std::min(size, chunk.size());
                chunk.copy(data, n);
                chunk.erase(0, n);
                if (chunk.empty())
                    m_to_client.pop_front();
                return n;
            }
            // The delay is constant and chunks are appended in order, so the front one is the next
            // to fall due.
            const Deadline wake = m_to_client.empty() ? deadline : std::min(deadline, m_to_client.front().due);
            // A timeout at a chunk's due time goes round the loop to deliver it; only the caller's
            // own deadline ends the wait with 0.
            if (m_cv.wait_until(lock, wake) == std::cv_status::timeout && Clock::now() >= deadline)
                return 0;
        }
    }
    // Can run more than once, from a failing pump and again from the destructor, so the inner
    // channel must accept repeated closing. It is closed after m_mutex is released, so a slow
    // close does not hold up threads waiting for the lock.
    void close() noexcept override {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            m_cv.notify_all();
        }
        m_inner->close();
    }
    bool is_closed() const override {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    struct Chunk {
        Deadline due;
        std::string bytes;
    };
    void pump_down() {
        std::string buf(256 * 1024, '\0');
        try {
            for (;;) {
                // Reads without the lock, so write and read_some can go on meanwhile. The
                // one-second deadline brings the loop back to check m_closed even when the server
                // is silent.
                const std::size_t n =
                    m_inner->read_some(buf.data(), buf.size(), Clock::now() + std::chrono::seconds(1));
                std::lock_guard lock(m_mutex);
                if (m_closed)
                    return;
                if (n) {
                    m_to_client.push_back({Clock::now() + m_delay, buf.substr(0, n)});
                    m_cv.notify_all();
                }
            }
        } catch (const std::exception&) {
            // The lock guard has already been released by unwinding, so close can take the mutex.
            // Closing makes a waiting read_some throw instead of sitting out its deadline.
            close();
        }
    }
    void pump_up() {
        std::unique_lock lock(m_mutex);
        while (!m_closed) {
            // Checked again after every wake-up, because a notification may concern the other
            // queue.
            if (m_to_server.empty() || m_to_server.front().due > Clock::now()) {
                m_cv.wait_until(lock,
                                m_to_server.empty() ? Clock::now() + std::chrono::seconds(1) : m_to_server.front().due);
                continue;
            }
            // The chunk is moved out before unlocking, so the slow inner write touches no shared
            // state. This is the only thread that takes from the queue, so bytes keep their order.
            Chunk c = std::move(m_to_server.front());
            m_to_server.pop_front();
            lock.unlock();
            try {
                m_inner->write(c.bytes.data(), c.bytes.size(), Clock::now() + std::chrono::seconds(30));
            } catch (const std::exception&) {
                // Has to happen while the lock is released, as close takes the same mutex; the
                // loop condition then ends the thread.
                close();
            }
            lock.lock();
        }
    }

    std::unique_ptr<SftpByteChannel> m_inner;
    const std::chrono::milliseconds m_delay;
    // Guards both queues and m_closed. read_some and pump_up wait on the one condition variable,
    // hence notify_all: waking a single thread might pick the wrong one.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Chunk> m_to_client, m_to_server;
    bool m_closed = false;
    std::thread m_down, m_up;
};

// Seconds per round for the client and for OpenSSH, turned into rates only when printed.
struct Figures {
    std::vector<double> mine, theirs;
    long peak_kib = 0;
};

// Sorts times, so the slowest, at the back, gives the minimum rate: 256 MiB in 0.5, 0.8 and 1.0 s
// prints 256/320/512. The ratio divides OpenSSH's median time by the client's, so above 1 the
// client is faster.
void print(const char* what, Figures& f, qint64 mib) {
    std::sort(f.mine.begin(), f.mine.end());
    std::sort(f.theirs.begin(), f.theirs.end());
    std::vector<double> ratio;
    const auto rate = [&](double s) { return double(mib) / s; };
    std::printf("%-9s client MiB/s min/median/max %.0f/%.0f/%.0f   sftp -D %.0f/%.0f/%.0f   ratio (median) %.2fx   "
                "client peak RSS growth %ld KiB\n",
                what, rate(f.mine.back()), rate(f.mine[f.mine.size() / 2]), rate(f.mine.front()), rate(f.theirs.back()),
                rate(f.theirs[f.theirs.size() / 2]), rate(f.theirs.front()),
                f.theirs[f.theirs.size() / 2] / f.mine[f.mine.size() / 2], f.peak_kib);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    // At least three rounds, so that minimum, median and maximum come from different runs.
    const int rounds = argc > 2 ? std::max(3, atoi(argv[2])) : 3;
    QTemporaryDir tmp(QString::fromLocal8Bit(argc > 3 ? argv[3] : "/dev/shm") + "/sftp-bench-XXXXXX");
    if (!tmp.isValid() || test::SftpServerProcess::server_path().isEmpty())
        qFatal("needs a writable directory and /usr/lib/openssh/sftp-server");
    const QString dir = tmp.path();
    make_file(dir + "/src", mib);
    const QByteArray want = digest(dir + "/src");

    test::SftpServerProcess server({dir, {}, {}});
    // One client and server serve all the undelayed rounds, set up before timing. Declared after
    // the server, the client is destroyed before it.
    SftpClient client(server.take_channel());
    Figures up, down;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        up.peak_kib = std::max(up.peak_kib, peak_growth_kib([&] { client.put(dir + "/src", dir + "/up"); }));
        up.mine.push_back(double(t.nsecsElapsed()) / 1e9);
        // Hashing happens after the time is recorded and stays out of the figures.
        if (digest(dir + "/up") != want)
            qFatal("upload corrupted");
        // Removed so that OpenSSH's check cannot pass on the client's copy.
        QFile::remove(dir + "/up");
        up.theirs.push_back(openssh(dir, QStringLiteral("put src up")));
        if (digest(dir + "/up") != want)
            qFatal("OpenSSH upload corrupted");
        QFile::remove(dir + "/up");

        t.start();
        down.peak_kib = std::max(down.peak_kib, peak_growth_kib([&] { client.get(dir + "/src", dir + "/down"); }));
        down.mine.push_back(double(t.nsecsElapsed()) / 1e9);
        if (digest(dir + "/down") != want)
            qFatal("download corrupted");
        QFile::remove(dir + "/down");
        down.theirs.push_back(openssh(dir, QStringLiteral("get src down")));
        if (digest(dir + "/down") != want)
            qFatal("OpenSSH download corrupted");
        QFile::remove(dir + "/down");
    }
    std::printf(
        "SFTP layer only: %lld MiB, %d rounds, local sftp-server over a pipe, no SSH, data checked by SHA-256\n", mib,
        rounds);
    print("upload", up, mib);
    print("download", down, mib);

    test::SftpServerProcess far({dir, {}, {}});
    // With 5 ms each way, a window of 1 MiB could carry at most about 100 MiB/s, so higher figures
    // need more data in flight.
    SftpClient delayed(std::make_unique<DelayedChannel>(far.take_channel(), std::chrono::milliseconds(5)));
    std::vector<double> d_up, d_down;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        delayed.put(dir + "/src", dir + "/up");
        // Stores rates, not times, so after sorting the front is the minimum, the reverse of
        // print.
        d_up.push_back(double(mib) / (double(t.nsecsElapsed()) / 1e9));
        t.start();
        delayed.get(dir + "/src", dir + "/down");
        d_down.push_back(double(mib) / (double(t.nsecsElapsed()) / 1e9));
        if (digest(dir + "/up") != want || digest(dir + "/down") != want)
            qFatal("delayed transfer corrupted");
    }
    std::sort(d_up.begin(), d_up.end());
    std::sort(d_down.begin(), d_down.end());
    std::printf("10 ms RTT (engine only) MiB/s min/median/max: upload %.0f/%.0f/%.0f, download %.0f/%.0f/%.0f\n",
                d_up.front(), d_up[d_up.size() / 2], d_up.back(), d_down.front(), d_down[d_down.size() / 2],
                d_down.back());
    return 0;
}
