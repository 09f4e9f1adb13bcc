#pragma once
// One SSH channel of a transport: an exec channel (command with stdin/stdout/stderr), a
// PTY shell or a direct-tcpip tunnel channel.
//
// A channel may be used from any thread; its buffers are guarded by the transport's lock,
// so one thread may read stdout while another reads stderr or writes stdin. Reading one
// stream also drains the other into its buffer, so a command that fills stderr while the
// caller reads stdout cannot stall the channel's window.
#include <QByteArray>
#include <QtGlobal>

#include <memory>

struct _LIBSSH2_CHANNEL;

namespace orben {

class SshSession;

class SshChannel {
public:
    enum class Stream { STDOUT = 0, STDERR = 1 };
    enum class Kind { SESSION, TCPIP };
    // read_or_fd(): the other descriptor became readable before any channel data.
    static constexpr qint64 FD_READY = -2;

    SshChannel(std::shared_ptr<SshSession> session, _LIBSSH2_CHANNEL* channel, Kind kind);
    ~SshChannel();
    SshChannel(const SshChannel&) = delete;
    SshChannel& operator=(const SshChannel&) = delete;

    // The libssh2 channel, for the transport's own requests on it (under its lock).
    [[nodiscard]] _LIBSSH2_CHANNEL* raw() const { return m_channel; }

    // Up to size bytes of the stream, waiting for the first; 0 at its end.
    [[nodiscard]] qint64 read(char* data, qint64 size, Stream stream = Stream::STDOUT);
    // As read() of STDOUT, but returns FD_READY as soon as fd is readable (or hung up) and
    // no channel data is there: lets a pump wait on both sides of a tunnel at once.
    [[nodiscard]] qint64 read_or_fd(char* data, qint64 size, int fd);
    // The next line with its line feed; at the end of the stream the rest without one;
    // empty when the stream has ended.
    [[nodiscard]] QByteArray read_line(Stream stream = Stream::STDOUT);
    // Everything until the stream ends.
    [[nodiscard]] QByteArray read_all(Stream stream = Stream::STDOUT);
    // Without waiting: whether read() would return at once (data or end of stream).
    [[nodiscard]] bool data_ready(Stream stream = Stream::STDOUT);

    // Writes all of data to the channel (stdin of a command), waiting for window space.
    void write(const char* data, qint64 size);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    // Ends the channel's input (the command sees end of file on stdin).
    void send_eof();
    // Waits for the command to end (output is kept for later reads) and returns its exit
    // status; -1 when it ended by a signal or reported none.
    [[nodiscard]] int exit_status();
    // Closes the channel and waits for the peer's close. Later reads return buffered data
    // and then end of stream; writes fail.
    void close();

private:
    long fill_locked(int want);
    long take_locked(int stream, char* data, qint64 size);

    std::shared_ptr<SshSession> m_session;
    _LIBSSH2_CHANNEL* m_channel;
    Kind m_kind;
    QByteArray m_buffer[2];
    bool m_eof[2] = {false, false};
    bool m_closed = false;
};

} // namespace orben
