#include "client/file_transfer/stream_transfer.h"

#include "client/connection/sftp/sftp_client.h"
#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/ssh/error.h"
#include "client/logging.h"

#include <QFile>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orben {

namespace {

const Logger& log() { return get_logger(QStringLiteral("stream_transfer")); }

[[noreturn]] void local_error(const QString& what, const QFile& f) {
    throw SftpError(QStringLiteral("%1 %2: %3").arg(what, f.fileName(), local_file_error(f)).toStdString(), 0);
}

// Thrown into a session's transfer once the run stops (another session failed, or
// progress threw); it ends that session's part quietly.
struct Stopped {};

// One session's share of a transfer: its own remote handle and local file, kept open
// across the chunks it takes. remote comes resolved against the given session (the extra
// sessions have no directory of their own).
class Mover {
public:
    Mover(SftpSession& session, bool upload, const QString& remote, const QString& local, const SftpCancel* cancel)
        : m_client(session.client()), m_upload(upload), m_local(local), m_cancel(cancel) {
        const auto mode = upload ? QIODevice::ReadOnly : QIODevice::ReadWrite; // never truncates
        if (!m_local.open(mode | QIODevice::Unbuffered))
            local_error(upload ? QStringLiteral("Unable to read") : QStringLiteral("Unable to write"), m_local);
        m_handle = m_client.open(remote, upload ? SftpClient::WRITE : SftpClient::READ, 0644, m_cancel);
        m_open = true;
    }
    ~Mover() {
        // A part that stopped does not wait for the server to close its handle.
        if (m_open)
            m_client.close_handle_detached(m_handle);
    }
    Mover(const Mover&) = delete;
    Mover& operator=(const Mover&) = delete;

    void move(std::uint64_t offset, std::uint64_t end, const std::function<void(std::uint64_t)>& moved) {
        if (m_upload) {
            m_client.write_range(m_handle, m_local, offset, end, moved, m_cancel);
            return;
        }
        if (m_client.read_range(m_handle, m_local, offset, end, moved, m_cancel) < end)
            throw SftpError(QStringLiteral("%1: the remote file ended early (it changed during the transfer)")
                                .arg(m_local.fileName())
                                .toStdString(),
                            0);
    }
    // Closes the remote handle and reports the server's answer (a failed close of a file
    // being written can mean lost data).
    void finish() {
        m_open = false;
        m_client.close_handle(m_handle, m_cancel);
        m_local.close();
        if (m_local.error() != QFileDevice::NoError)
            local_error(QStringLiteral("Unable to write"), m_local);
    }

private:
    SftpClient& m_client;
    const bool m_upload;
    QFile m_local;
    const SftpCancel* m_cancel;
    SftpClient::Handle m_handle;
    bool m_open = false;
};

// Runs one thread per session over the chunks of [0, total), each on a session of its
// own on the same connection. Progress is
// reported on the calling thread; the first failure (of a session or of progress) stops
// the others and is rethrown once all have ended. Such a stop lets the requests in flight
// finish, so that the cut to a clean prefix comes after every write. Every call of every
// session also carries the runner's halt mark, which the caller's cancel mark sets: a
// cancel abandons what is in flight at once, whatever the server does (the caller then
// removes the file rather than keeping it for a resume).
class ChunkRunner {
public:
    // remote is resolved against the given session's directory: the extra ones have none.
    ChunkRunner(SftpSession& sftp, bool upload, const QString& remote, QString local, std::uint64_t total,
                const StreamOptions& options, const SftpCancel* cancel)
        : m_sftp(sftp), m_upload(upload), m_remote(sftp.resolve(remote)), m_local(std::move(local)), m_total(total),
          m_options(options), m_bounds(chunk_bounds(total, options)), m_chunk_done(m_bounds.size() - 1),
          m_cancel(cancel), m_on_cancel(cancel, [this] { m_halt.cancel(); }) {
        if (cancel && cancel->is_cancelled())
            m_halt.cancel();
    }

    [[nodiscard]] const QString& remote() const { return m_remote; }

    // The bytes from the start that have all arrived: the first chunk not complete ends
    // the clean prefix at what it moved without a gap.
    [[nodiscard]] std::uint64_t clean_prefix() {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_chunk_done.size(); ++i) {
            if (m_chunk_done[i] < m_bounds[i + 1] - m_bounds[i])
                return m_bounds[i] + m_chunk_done[i];
        }
        return m_total;
    }

    void run(const SftpSession::Progress& progress) {
        const int streams = std::max(1, m_options.streams);
        m_running = streams;
        std::vector<std::thread> threads;
        threads.reserve(std::size_t(streams));
        for (int i = 0; i < streams; ++i)
            threads.emplace_back([this, i] { stream(i); });
        std::exception_ptr failure;
        std::uint64_t seen = 0;
        for (;;) {
            // Woken by a change only: what a stopping run still moves is taken as seen
            // without being reported, so the wait never stays satisfied.
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_done != seen || m_running == 0; });
            const bool moved = m_done != seen;
            seen = m_done;
            const bool finished = m_running == 0;
            lock.unlock();
            if (moved && !m_stop) {
                try {
                    if (progress)
                        progress(seen, m_total);
                } catch (...) {
                    failure = std::current_exception();
                    stop();
                }
            }
            if (finished)
                break;
        }
        for (std::thread& t : threads)
            t.join();
        if (failure)
            std::rethrow_exception(failure);
        if (m_cancel && m_cancel->is_cancelled())
            throw SftpCancelledError(QStringLiteral("Transfer of %1: cancelled").arg(m_remote).toStdString());
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (m_next.load() < m_chunk_done.size())
            throw SftpError(QStringLiteral("Unable to transfer %1: no session was left").arg(m_remote).toStdString(),
                            0);
    }

private:
    void stop() { m_stop = true; }

    // An extra session on the same connection, or null when none can be had now (the
    // chunks then go to the sessions that are there). Its start waits no longer than one
    // request of the given session would, and a stop ends that wait.
    std::shared_ptr<SftpSession> open_extra() {
        try {
            SftpSession::OpenOptions open;
            open.max_in_flight = m_upload ? m_options.upload_in_flight : m_options.download_in_flight;
            open.wait_for_slot = false; // at the server's limit the others do the work
            open.cancel = &m_halt;
            open.deadline = std::chrono::steady_clock::now() + m_sftp.timeout();
            auto extra = SftpSession::open(m_sftp.transport(), open);
            extra->set_timeout(m_sftp.timeout());
            return extra;
        } catch (const SftpCancelledError&) {
            throw Stopped{};
        } catch (const SshError& e) {
            log().debug(QStringLiteral("No extra SFTP session for %1: %2").arg(m_remote, QString::fromUtf8(e.what())));
            return nullptr;
        }
    }

    // Every stream opens a session of its own, whose small in-flight budget bounds the
    // memory the transfer holds; the first falls back on the given session when none can
    // be opened, the others then leave the chunks to it.
    void stream(int index) {
        std::shared_ptr<SftpSession> extra;
        try {
            if (!m_stop && m_next.load() < m_chunk_done.size())
                extra = open_extra();
            if (index == 0 || extra)
                take_chunks(extra ? *extra : m_sftp);
        } catch (const Stopped&) {
        } catch (...) {
            {
                std::lock_guard lock(m_mutex);
                if (!m_failure && !m_stop)
                    m_failure = std::current_exception();
            }
            stop();
        }
        // A cancelled session may wait for a server that does not answer its close.
        if (extra && m_halt.is_cancelled())
            SftpSession::close_detached(std::move(extra));
        else if (extra)
            extra->close();
        {
            std::lock_guard lock(m_mutex);
            --m_running;
        }
        m_changed.notify_one();
    }

    void take_chunks(SftpSession& session) {
        std::unique_ptr<Mover> mover;
        for (;;) {
            if (m_stop)
                throw Stopped{};
            // The handle opens before the first chunk is taken: a file that cannot be opened
            // fails the transfer with no chunk half done.
            if (!mover)
                mover = std::make_unique<Mover>(session, m_upload, m_remote, m_local, &m_halt);
            const std::size_t index = m_next.fetch_add(1);
            if (index >= m_chunk_done.size())
                break;
            std::uint64_t counted = 0;
            mover->move(m_bounds[index], m_bounds[index + 1], [&](std::uint64_t n) {
                {
                    std::lock_guard lock(m_mutex);
                    m_done += n - counted;
                    m_chunk_done[index] = n;
                }
                counted = n;
                m_changed.notify_one();
                if (m_stop)
                    throw Stopped{};
            });
        }
        mover->finish();
    }

    SftpSession& m_sftp;
    const bool m_upload;
    const QString m_remote, m_local;
    const std::uint64_t m_total;
    const StreamOptions m_options;
    const std::vector<std::uint64_t> m_bounds; // chunk i is [m_bounds[i], m_bounds[i + 1])
    std::atomic<std::size_t> m_next{0};        // the next chunk to take
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_done = 0;
    std::vector<std::uint64_t> m_chunk_done; // per chunk: bytes from its start without a gap
    int m_running = 0;
    std::exception_ptr m_failure;
    const SftpCancel* m_cancel;
    SftpCancel m_halt;
    const SftpCancel::Hook m_on_cancel; // last: it sets m_halt
};

} // namespace

// Several sessions pay for a download only where the far side's one sftp-server process,
// which answers one read at a time, is what holds a single session back: a nearby server,
// with cores here to spare for the extra sessions' threads. All sessions share the one
// SSH connection, so its one loop thread still decrypts every byte and its one TCP
// connection carries them: over a longer round trip that connection sets the pace, and
// the window's one session keeps more in flight (16 MiB) than the sessions of a segmented
// download together (4 MiB each). Measured (bench_sftp --quick, 128 MiB, three sessions
// against one): directly +10% on 15 cores and -1% on two; over a 10 ms line -13% and
// -10%; over 50 ms +2% and -6%. The round trip is what the first request of the transfer
// took, so a session busy with other files looks farther away and gets one session.
int download_streams(std::chrono::microseconds round_trip, unsigned cores, const StreamOptions& options) {
    constexpr std::chrono::microseconds kNearby{2000};
    constexpr unsigned kCoresToSpare = 4; // 0: unknown, taken as few
    if (round_trip >= kNearby || cores < kCoresToSpare)
        return 1;
    return options.streams;
}

bool is_segmented(qint64 size, const StreamOptions& options) {
    return size >= options.single_below && options.streams > 1;
}

// Guided self-scheduling: each chunk takes its share of what is left (never more than
// options.chunk), so the chunks shrink towards the end and every session's last one ends
// about together; below the floor a chunk's own cost (its requests ramping up) would
// outweigh the balance.
std::vector<std::uint64_t> chunk_bounds(std::uint64_t total, const StreamOptions& options) {
    const auto chunk = std::uint64_t(std::max<qint64>(1, options.chunk));
    const auto streams = std::uint64_t(std::max(1, options.streams));
    const std::uint64_t floor = std::min<std::uint64_t>(chunk, 4u << 20);
    std::vector<std::uint64_t> bounds{0};
    for (std::uint64_t start = 0; start < total;) {
        const std::uint64_t share = (total - start + streams - 1) / streams;
        start += std::min(total - start, std::min(chunk, std::max(floor, share)));
        bounds.push_back(start);
    }
    return bounds;
}

void stream_put(SftpSession& sftp, const QString& local_path, const QString& remote_path,
                const SftpSession::Progress& progress, const StreamOptions& options, bool* resumable,
                const SftpCancel* cancel) {
    if (resumable)
        *resumable = true; // one session writes in order: what arrived is a clean prefix
    QFile probe(local_path);
    if (!probe.open(QIODevice::ReadOnly))
        local_error(QStringLiteral("Unable to read"), probe);
    const qint64 total = probe.size();
    // Files whose size says nothing (pipes, devices) go as one stream.
    const bool single = !is_segmented(total, options) || probe.isSequential();
    probe.close();
    if (single) {
        sftp.put(local_path, remote_path, progress, 0, cancel);
        return;
    }
    // Created and truncated once; the sessions then open it for writing only.
    sftp.open_file(remote_path, SftpSession::WRITE | SftpSession::CREATE | SftpSession::TRUNCATE, 0644, cancel)
        ->close();
    ChunkRunner runner(sftp, true, remote_path, local_path, std::uint64_t(total), options, cancel);
    try {
        runner.run(progress);
    } catch (...) {
        // Chunks past a gap are cut off, so that the size of what stays tells what is
        // there; when the server cannot be asked any more that is not known. A cancelled
        // upload asks nothing more (its caller removes the file).
        bool cut = false;
        try {
            SftpAttributes size;
            size.size = runner.clean_prefix();
            sftp.client().setstat(runner.remote(), size, cancel);
            cut = true;
        } catch (const SshError& e) {
            log().info(QStringLiteral("Unable to cut %1 to what arrived: %2")
                           .arg(runner.remote(), QString::fromUtf8(e.what())));
        }
        if (resumable)
            *resumable = cut;
        throw;
    }
}

void stream_get(SftpSession& sftp, const QString& remote_path, const QString& local_path,
                const SftpSession::Progress& progress, const StreamOptions& options, const SftpCancel* cancel) {
    const auto asked = std::chrono::steady_clock::now();
    const SftpAttributes attrs = sftp.stat(remote_path, cancel);
    StreamOptions chosen = options;
    if (options.measured_downloads) {
        const auto round_trip =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked);
        // The cores this process may run on (its affinity), which hardware_concurrency()
        // does not tell under Linux.
        chosen.streams = download_streams(round_trip, unsigned(QThread::idealThreadCount()), options);
        log().debug(QStringLiteral("Download of %1: %2 session(s), round trip %3 us")
                        .arg(remote_path)
                        .arg(chosen.streams)
                        .arg(round_trip.count()));
    }
    const qint64 total = qint64(attrs.size.value_or(0));
    // A size of 0 may be a special or growing file: read it to its end as one stream.
    if (!attrs.is_regular() || !is_segmented(total, chosen)) {
        sftp.get(remote_path, local_path, progress, 0, cancel);
        return;
    }
    QFile local(local_path);
    if (!local.open(QIODevice::WriteOnly | QIODevice::Truncate))
        local_error(QStringLiteral("Unable to write"), local);
    local.close();
    ChunkRunner runner(sftp, false, remote_path, local_path, std::uint64_t(total), chosen, cancel);
    try {
        runner.run(progress);
    } catch (...) {
        // Chunks past a gap are cut off: the file keeps only bytes that arrived in order,
        // so that a later resume can trust its size.
        if (!QFile::resize(local_path, qint64(runner.clean_prefix())))
            log().warning(QStringLiteral("Unable to cut %1 to what arrived").arg(local_path));
        throw;
    }
}

} // namespace orben
