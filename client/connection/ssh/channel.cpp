/*
 * Caller threads and the transport's loop meet in ChannelShared under its mutex: readers and
 * writers wait on its condition variable, while data to send and wishes to end or close are left
 * there and the loop is woken to act on them. A failure outranks buffered data, so reads throw
 * once it is set, whereas the end of a stream is reported only when its buffer is empty.
 */
#include "client/connection/ssh/channel.h"

#include "client/connection/ssh/error.h"
#include "client/connection/ssh/loop.h"
#include "client/connection/ssh/session.h"

namespace orben {
namespace {

using Clock = std::chrono::steady_clock;
using sshloop::ChannelShared;

constexpr qint64 kChunk = 64 * 1024;

} // namespace

SshChannel::SshChannel(std::shared_ptr<SshSession> session, std::shared_ptr<ChannelShared> shared, Kind kind)
    : m_session(std::move(session)), m_shared(std::move(shared)), m_kind(kind) {}

// Leaves a mark for the loop instead of calling close(), which can throw.
SshChannel::~SshChannel() {
    {
        std::lock_guard lock(m_shared->m);
        m_shared->released = true;
    }
    m_session->loop().wake();
}

void SshChannel::fail(const char* what) const {
    // Called with the lock held; the texts never contain data of the channel.
    const std::string text = std::string(what) + ": " + m_shared->failure.toStdString();
    throw SshClosedError(text);
}

qint64 SshChannel::take(int s, char* data, qint64 size) {
    // Called with the lock held and data in the buffer.
    const qint64 n = m_shared->in[s].take(data, size);
    if (s == 1)
        m_shared->took_stderr(n);
    // Resuming at half the limit, not just below it, keeps a reader that takes little at a time
    // from toggling the throttle on every call. Only stdout counts here.
    if (m_shared->throttled && m_shared->in[0].size() < sshloop::kReadBufferLimit / 2) {
        m_shared->throttled = false;
        m_session->loop().wake(); // the loop opens the window again
    }
    return n;
}

qint64 SshChannel::read(char* data, qint64 size, Stream stream) {
    return read_until(data, size, Clock::time_point::max(), stream);
}

qint64 SshChannel::read_until(char* data, qint64 size, Clock::time_point deadline, Stream stream) {
    const int s = int(stream);
    std::unique_lock lock(m_shared->m);
    const auto ready = [&] { return m_shared->failed || !m_shared->in[s].isEmpty() || m_shared->eof[s]; };
    if (!ready()) {
        if (deadline == Clock::time_point::max())
            m_shared->cv.wait(lock, ready);
        else if (!m_shared->cv.wait_until(lock, deadline, ready))
            return TIMED_OUT;
    }
    if (m_shared->failed)
        fail("Reading from the SSH channel failed");
    // The wait ended without a failure, so an empty buffer means end of stream.
    if (m_shared->in[s].isEmpty())
        return 0;
    return take(s, data, size);
}

QByteArray SshChannel::read_line(Stream stream) {
    const int s = int(stream);
    std::unique_lock lock(m_shared->m);
    qsizetype nl = -1;
    // Sets nl as a side effect under the lock, so after the wait it matches the buffer that take()
    // reads from.
    const auto ready = [&] {
        nl = m_shared->in[s].index_of('\n');
        return m_shared->failed || nl >= 0 || m_shared->eof[s];
    };
    if (!ready())
        m_shared->cv.wait(lock, ready);
    if (m_shared->failed)
        fail("Reading from the SSH channel failed");
    // For "ok\n" nl is 2 and n is 3. Without a line feed the stream has ended and the rest is
    // returned, possibly nothing.
    const qsizetype n = nl >= 0 ? nl + 1 : m_shared->in[s].size();
    QByteArray line(n, Qt::Uninitialized);
    (void)take(s, line.data(), n);
    return line;
}

QByteArray SshChannel::read_all(Stream stream) {
    QByteArray all;
    QByteArray chunk(kChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = read(chunk.data(), chunk.size(), stream);
        if (n == 0)
            return all;
        all.append(chunk.constData(), n);
    }
}

bool SshChannel::data_ready(Stream stream) {
    std::lock_guard lock(m_shared->m);
    if (m_shared->failed)
        fail("Reading from the SSH channel failed");
    return !m_shared->in[int(stream)].isEmpty() || m_shared->eof[int(stream)];
}

void SshChannel::write(const char* data, qint64 size) { write_until(data, size, Clock::time_point::max()); }

void SshChannel::write_until(const char* data, qint64 size, Clock::time_point deadline) {
    if (size <= 0)
        return;
    {
        std::unique_lock lock(m_shared->m);
        // The size of the new block is not counted: a queue one byte under the limit accepts all
        // of it, so a write is queued whole or not at all and may overshoot the limit. Failure and
        // the server's close also end the wait and are reported below.
        const auto room = [&] {
            return m_shared->failed || m_shared->remote_closed || m_shared->out.size() < sshloop::kWriteQueueLimit;
        };
        if (deadline == Clock::time_point::max())
            m_shared->cv.wait(lock, room);
        else if (!m_shared->cv.wait_until(lock, deadline, room))
            throw SshTimeoutError("Writing to the SSH channel failed: no room before the deadline");
        if (m_shared->failed)
            fail("Writing to the SSH channel failed");
        if (m_closed || m_shared->remote_closed || m_shared->eof_wanted)
            throw SshError("Writing to the SSH channel failed: the channel is closed");
        m_shared->out.append(data, qsizetype(size));
    }
    m_session->loop().wake();
}

void SshChannel::send_eof() {
    {
        std::lock_guard lock(m_shared->m);
        if (m_shared->failed)
            fail("Ending the SSH channel's input failed");
        // Only a mark: bytes in the queue stay there, and later writes throw.
        m_shared->eof_wanted = true;
    }
    m_session->loop().wake();
}

int SshChannel::exit_status() {
    std::unique_lock lock(m_shared->m);
    // Waits for the server's close, not just for a status to appear.
    m_shared->cv.wait(lock, [&] { return m_shared->failed || m_shared->remote_closed; });
    if (m_shared->failed)
        fail("Waiting for the remote command failed");
    const int status = m_shared->exit_signal ? -1 : m_shared->exit_status.value_or(-1);
    // close() locks the same mutex, so it must be free by then.
    lock.unlock();
    close();
    return status;
}

void SshChannel::close() {
    {
        std::lock_guard lock(m_shared->m);
        if (m_closed)
            return;
        // Set before the failure check, so a second call returns quietly even when this one
        // throws.
        m_closed = true;
        if (m_shared->failed)
            fail("Closing the SSH channel failed");
        m_shared->close_wanted = true;
        m_shared->eof[0] = m_shared->eof[1] = true; // what is buffered can still be read
        // Readers blocked in other threads wake to the end marks set above.
        m_shared->cv.notify_all();
    }
    m_session->loop().wake(); // the loop sends the close and awaits the server's
}

bool SshChannel::is_closed() const {
    std::lock_guard lock(m_shared->m);
    // The server's end of file alone does not count, since writing may still go on.
    return m_closed || m_shared->failed || m_shared->remote_closed;
}

} // namespace orben
