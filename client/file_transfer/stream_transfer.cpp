#include "client/file_transfer/stream_transfer.h"

#include "client/connection/ssh/error.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orben {

namespace {

[[noreturn]] void local_error(const QString& what, const QFile& f) {
    throw SftpError(QStringLiteral("%1 %2: %3").arg(what, f.fileName(), f.errorString()).toStdString(), 0);
}

// One handle pair (remote file, local file) of a transfer, used by one thread.
class Stream {
public:
    virtual ~Stream() = default;
    // Moves [offset, offset + length); moved(n) after every block, false = stop now.
    virtual void move(qint64 offset, qint64 length, const std::function<bool(qint64)>& moved) = 0;
    // Closes both ends and reports a failed close (it can mean lost data).
    virtual void finish() = 0;
};
using MakeStream = std::function<std::unique_ptr<Stream>()>;

// Runs `streams` threads, each with a Stream of its own, over the chunks of [0, total) and
// reports progress on the calling thread. The first failure (of a stream or of progress)
// stops the others and is rethrown once all have ended.
class ChunkRunner {
public:
    ChunkRunner(qint64 total, const StreamOptions& o) : m_total(total), m_options(o) {}

    void run(const MakeStream& make, const SftpSession::Progress& progress) {
        m_running = m_options.streams;
        std::vector<std::thread> threads;
        for (int i = 0; i < m_options.streams; ++i)
            threads.emplace_back([this, &make] { stream(make); });
        std::exception_ptr failure;
        std::uint64_t reported = 0;
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_done != reported || m_running == 0; });
            const std::uint64_t done = m_done;
            const bool finished = m_running == 0;
            lock.unlock();
            if (done != reported && !m_stop) {
                reported = done;
                try {
                    if (progress)
                        progress(done, std::uint64_t(m_total));
                } catch (...) {
                    failure = std::current_exception();
                    m_stop = true;
                }
            }
            if (finished)
                break;
        }
        for (std::thread& t : threads)
            t.join();
        if (failure)
            std::rethrow_exception(failure);
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    void stream(const MakeStream& make) {
        try {
            std::unique_ptr<Stream> s = make();
            for (;;) {
                const qint64 offset = m_next.fetch_add(m_options.chunk);
                if (offset >= m_total || m_stop)
                    break;
                s->move(offset, std::min(m_options.chunk, m_total - offset), [this](qint64 n) {
                    {
                        std::lock_guard lock(m_mutex);
                        m_done += std::uint64_t(n);
                    }
                    m_changed.notify_one();
                    return !m_stop.load();
                });
            }
            s->finish();
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (!m_failure)
                m_failure = std::current_exception();
            m_stop = true;
        }
        {
            std::lock_guard lock(m_mutex);
            --m_running;
        }
        m_changed.notify_one();
    }

    const qint64 m_total;
    const StreamOptions m_options;
    std::atomic<qint64> m_next{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_done = 0;
    int m_running = 0;
    std::exception_ptr m_failure;
};

class PutStream : public Stream {
public:
    PutStream(SftpSession& sftp, const QString& local, const QString& remote, qint64 block)
        : m_remote(sftp.open_file(remote, SftpSession::WRITE)), m_local(local), m_block(int(block), Qt::Uninitialized) {
        if (!m_local.open(QIODevice::ReadOnly))
            local_error(QStringLiteral("Unable to read"), m_local);
    }
    void move(qint64 offset, qint64 length, const std::function<bool(qint64)>& moved) override {
        if (!m_local.seek(offset))
            local_error(QStringLiteral("Unable to read"), m_local);
        m_remote->seek(std::uint64_t(offset));
        for (qint64 left = length; left > 0;) {
            const qint64 n = m_local.read(m_block.data(), std::min<qint64>(m_block.size(), left));
            if (n <= 0)
                local_error(QStringLiteral("Unable to read"), m_local);
            m_remote->write(m_block.constData(), n);
            left -= n;
            if (!moved(n))
                return;
        }
    }
    void finish() override { m_remote->close(); }

private:
    std::unique_ptr<SftpFile> m_remote;
    QFile m_local;
    QByteArray m_block;
};

class GetStream : public Stream {
public:
    GetStream(SftpSession& sftp, const QString& remote, const QString& local, qint64 block)
        : m_remote(sftp.open_file(remote, SftpSession::READ)), m_local(local), m_block(int(block), Qt::Uninitialized) {
        if (!m_local.open(QIODevice::ReadWrite))
            local_error(QStringLiteral("Unable to write"), m_local);
    }
    void move(qint64 offset, qint64 length, const std::function<bool(qint64)>& moved) override {
        if (!m_local.seek(offset))
            local_error(QStringLiteral("Unable to write"), m_local);
        m_remote->seek(std::uint64_t(offset));
        for (qint64 left = length; left > 0;) {
            const qint64 n = m_remote->read(m_block.data(), std::min<qint64>(m_block.size(), left));
            if (n == 0)
                throw SftpError(QStringLiteral("%1: the file ended early").arg(m_local.fileName()).toStdString(), 0);
            if (m_local.write(m_block.constData(), n) != n)
                local_error(QStringLiteral("Unable to write"), m_local);
            left -= n;
            if (!moved(n))
                return;
        }
    }
    void finish() override {
        m_remote->close();
        if (!m_local.flush())
            local_error(QStringLiteral("Unable to write"), m_local);
    }

private:
    std::unique_ptr<SftpFile> m_remote;
    QFile m_local;
    QByteArray m_block;
};

} // namespace

void stream_put(SftpSession& sftp, const QString& local_path, const QString& remote_path,
                const SftpSession::Progress& progress, const StreamOptions& options) {
    QFile probe(local_path);
    if (!probe.open(QIODevice::ReadOnly))
        local_error(QStringLiteral("Unable to read"), probe);
    const qint64 total = probe.size();
    // Small files, and files whose size says nothing (pipes, devices), go as one stream.
    if (total < options.single_below || options.streams <= 1 || probe.isSequential()) {
        probe.close();
        sftp.put(local_path, remote_path, progress);
        return;
    }
    probe.close();
    // Created and truncated once (two round trips, which also tell how long one takes);
    // the streams then open it for writing only.
    const auto start = std::chrono::steady_clock::now();
    sftp.open_file(remote_path, SftpSession::WRITE | SftpSession::CREATE | SftpSession::TRUNCATE)->close();
    if (std::chrono::steady_clock::now() - start < 2 * options.multi_from_rtt) {
        sftp.put(local_path, remote_path, progress);
        return;
    }
    ChunkRunner(total, options)
        .run([&] { return std::make_unique<PutStream>(sftp, local_path, remote_path, options.block); }, progress);
}

void stream_get(SftpSession& sftp, const QString& remote_path, const QString& local_path,
                const SftpSession::Progress& progress, const StreamOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    const SftpAttributes attrs = sftp.stat(remote_path); // one round trip
    const bool short_rtt = std::chrono::steady_clock::now() - start < options.multi_from_rtt;
    const qint64 total = qint64(attrs.size.value_or(0));
    // A size of 0 may be a special or growing file: read it to its end as one stream.
    if (!attrs.is_regular() || total < options.single_below || options.streams <= 1 || short_rtt) {
        sftp.get(remote_path, local_path, progress);
        return;
    }
    QFile local(local_path);
    if (!local.open(QIODevice::WriteOnly | QIODevice::Truncate))
        local_error(QStringLiteral("Unable to write"), local);
    local.close();
    ChunkRunner(total, options)
        .run([&] { return std::make_unique<GetStream>(sftp, remote_path, local_path, options.block); }, progress);
}

} // namespace orben
