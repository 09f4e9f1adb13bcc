#include "client/connection/ssh/channel.h"

#include "client/connection/ssh/error.h"
#include "client/connection/ssh/session.h"

#include <libssh2.h>

#include <chrono>
#include <cstring>

namespace orben {
namespace {
constexpr long kReady = 1;
constexpr qint64 kChunk = 32 * 1024;
} // namespace

SshChannel::SshChannel(std::shared_ptr<SshSession> session, LIBSSH2_CHANNEL* channel, Kind kind)
    : m_session(std::move(session)), m_channel(channel), m_kind(kind) {}

SshChannel::~SshChannel() {
    // Sends the close if not done yet and waits for the peer's; bounded so that a dead
    // peer cannot hold the destroying thread. After close() of the transport it fails at
    // once and the session frees the channel with itself.
    (void)m_session->call([this] { return long(libssh2_channel_free(m_channel)); }, -1, std::chrono::seconds(5),
                          true);
}

long SshChannel::fill_locked(int want) {
    if (!m_buffer[want].isEmpty() || m_eof[want])
        return kReady;
    char chunk[kChunk];
    const int streams = m_kind == Kind::SESSION ? 2 : 1;
    for (int s = 0; s < streams; ++s) {
        if (m_eof[s])
            continue;
        // Drain what libssh2 holds for this stream so the channel window keeps opening.
        for (;;) {
            const ssize_t n = libssh2_channel_read_ex(m_channel, s, chunk, sizeof chunk);
            if (n > 0) {
                m_buffer[s].append(chunk, qsizetype(n));
                if (n < kChunk)
                    break;
                continue;
            }
            if (n == 0)
                m_eof[s] = true;
            else if (n != LIBSSH2_ERROR_EAGAIN)
                return long(n);
            break;
        }
    }
    return (!m_buffer[want].isEmpty() || m_eof[want]) ? kReady : LIBSSH2_ERROR_EAGAIN;
}

long SshChannel::take_locked(int stream, char* data, qint64 size) {
    const qint64 n = std::min<qint64>(size, m_buffer[stream].size());
    std::memcpy(data, m_buffer[stream].constData(), size_t(n));
    m_buffer[stream].remove(0, n);
    return long(n);
}

qint64 SshChannel::read(char* data, qint64 size, Stream stream) {
    const int s = int(stream);
    const long rc = m_session->call([&] {
        const long r = fill_locked(s);
        return r == kReady ? take_locked(s, data, size) : r;
    });
    if (rc < 0)
        m_session->raise(QStringLiteral("Reading from the SSH channel failed"), rc);
    return rc;
}

qint64 SshChannel::read_or_fd(char* data, qint64 size, int fd) {
    const long rc = m_session->call(
        [&] {
            const long r = fill_locked(0);
            return r == kReady ? take_locked(0, data, size) : r;
        },
        fd);
    if (rc == SshSession::kExtraReady)
        return FD_READY;
    if (rc < 0)
        m_session->raise(QStringLiteral("Reading from the SSH channel failed"), rc);
    return rc;
}

QByteArray SshChannel::read_line(Stream stream) {
    const int s = int(stream);
    QByteArray line;
    const long rc = m_session->call([&] {
        for (;;) {
            const qsizetype nl = m_buffer[s].indexOf('\n');
            if (nl >= 0) {
                line = m_buffer[s].left(nl + 1);
                m_buffer[s].remove(0, nl + 1);
                return kReady;
            }
            if (m_eof[s]) {
                line = m_buffer[s];
                m_buffer[s].clear();
                return kReady;
            }
            // Keep what is buffered, fetch more.
            const QByteArray keep = m_buffer[s];
            m_buffer[s].clear();
            const long r = fill_locked(s);
            m_buffer[s].prepend(keep);
            if (r != kReady)
                return r;
        }
    });
    if (rc < 0)
        m_session->raise(QStringLiteral("Reading from the SSH channel failed"), rc);
    return line;
}

QByteArray SshChannel::read_all(Stream stream) {
    QByteArray all;
    char chunk[kChunk];
    for (;;) {
        const qint64 n = read(chunk, sizeof chunk, stream);
        if (n == 0)
            return all;
        all.append(chunk, qsizetype(n));
    }
}

bool SshChannel::data_ready(Stream stream) {
    const int s = int(stream);
    bool ready = false;
    const long rc = m_session->call([&] {
        const long r = fill_locked(s);
        if (r == LIBSSH2_ERROR_EAGAIN)
            return 0L; // nothing yet: answer without waiting
        ready = r == kReady;
        return r;
    });
    if (rc < 0)
        m_session->raise(QStringLiteral("Reading from the SSH channel failed"), rc);
    return ready;
}

void SshChannel::write(const char* data, qint64 size) {
    while (size > 0) {
        const long rc = m_session->call([&] {
            const ssize_t n = libssh2_channel_write_ex(m_channel, 0, data, size_t(size));
            // 0: no window left; wait for the peer's window adjustment like for EAGAIN.
            return n == 0 ? long(LIBSSH2_ERROR_EAGAIN) : long(n);
        });
        if (rc < 0)
            m_session->raise(QStringLiteral("Writing to the SSH channel failed"), rc);
        data += rc;
        size -= rc;
    }
}

void SshChannel::send_eof() {
    const long rc = m_session->call([this] { return long(libssh2_channel_send_eof(m_channel)); });
    if (rc < 0)
        m_session->raise(QStringLiteral("Ending the SSH channel's input failed"), rc);
}

int SshChannel::exit_status() {
    const int streams = m_kind == Kind::SESSION ? 2 : 1;
    const long rc = m_session->call([&] {
        // Read (and keep for later reads) everything until every stream has ended.
        char chunk[kChunk];
        for (;;) {
            bool progress = false;
            bool all_ended = true;
            for (int s = 0; s < streams; ++s) {
                if (m_eof[s])
                    continue;
                const ssize_t n = libssh2_channel_read_ex(m_channel, s, chunk, sizeof chunk);
                if (n > 0) {
                    m_buffer[s].append(chunk, qsizetype(n));
                    progress = true;
                } else if (n == 0) {
                    m_eof[s] = true;
                    progress = true;
                } else if (n != LIBSSH2_ERROR_EAGAIN) {
                    return long(n);
                }
                all_ended = all_ended && m_eof[s];
            }
            if (all_ended)
                return 0L;
            if (!progress)
                return long(LIBSSH2_ERROR_EAGAIN);
        }
    });
    if (rc < 0)
        m_session->raise(QStringLiteral("Waiting for the remote command failed"), rc);
    close();
    int status = -1;
    (void)m_session->call([&] {
        char* signal = nullptr;
        size_t signal_len = 0;
        if (libssh2_channel_get_exit_signal(m_channel, &signal, &signal_len, nullptr, nullptr, nullptr, nullptr) == 0 &&
            signal) {
            libssh2_free(m_session->raw(), signal);
            status = -1; // ended by a signal
        } else {
            status = libssh2_channel_get_exit_status(m_channel);
        }
        return 0L;
    });
    return status;
}

void SshChannel::close() {
    if (m_closed)
        return;
    // Sends our close and waits for the peer's (libssh2 does both in one call).
    const long rc = m_session->call([this] { return long(libssh2_channel_close(m_channel)); });
    m_closed = true;
    if (rc < 0)
        m_session->raise(QStringLiteral("Closing the SSH channel failed"), rc);
}

} // namespace orben
