#pragma once
// One SSH channel of a transport: an exec channel (command with stdin/stdout/stderr), a
// PTY shell, a subsystem (SFTP) or a direct-tcpip channel.
//
// A channel may be used from any thread. The transport's loop fills its read buffers and
// sends what write() queued; one thread may read stdout while another reads stderr or
// writes stdin. Both streams are buffered as data arrives, so a command that fills stderr
// while the caller reads stdout cannot stall the channel: stderr keeps its last 256 KiB
// unread (sshloop::kStderrLimit; a line at its front says how much was dropped). A reader
// of stdout far behind holds back the channel's receive window (and so the server), never
// the other channels.
#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <memory>

namespace orben {

class SshSession;
namespace sshloop {
struct ChannelShared;
}

class SshChannel {
public:
    enum class Stream { STDOUT = 0, STDERR = 1 };
    enum class Kind { SESSION, TCPIP };
    // read_until(): nothing arrived before the deadline.
    static constexpr qint64 TIMED_OUT = -3;

    SshChannel(std::shared_ptr<SshSession> session, std::shared_ptr<sshloop::ChannelShared> shared, Kind kind);
    ~SshChannel();
    SshChannel(const SshChannel&) = delete;
    SshChannel& operator=(const SshChannel&) = delete;

    // Up to size bytes of the stream, waiting for the first; 0 at its end.
    [[nodiscard]] qint64 read(char* data, qint64 size, Stream stream = Stream::STDOUT);
    // As read(), but waits at most until deadline; TIMED_OUT when nothing came by then.
    [[nodiscard]] qint64 read_until(char* data, qint64 size, std::chrono::steady_clock::time_point deadline,
                                    Stream stream = Stream::STDOUT);
    // The next line with its line feed; at the end of the stream the rest without one;
    // empty when the stream has ended.
    [[nodiscard]] QByteArray read_line(Stream stream = Stream::STDOUT);
    // Everything until the stream ends.
    [[nodiscard]] QByteArray read_all(Stream stream = Stream::STDOUT);
    // Without waiting: whether read() would return at once (data or end of stream).
    [[nodiscard]] bool data_ready(Stream stream = Stream::STDOUT);

    // Queues all of data for the channel (stdin of a command); waits only while much is
    // queued already (the channel's window and the socket set the pace).
    void write(const char* data, qint64 size);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    // As write(), but throws SshTimeoutError when the queue has no room by the deadline
    // (nothing of data was queued then).
    void write_until(const char* data, qint64 size, std::chrono::steady_clock::time_point deadline);
    // Ends the channel's input (the command sees end of file on stdin) once queued data is out.
    void send_eof();
    // Waits for the command to end (output is kept for later reads, stdout up to
    // sshloop::kReadBufferLimit: a command with more unread waits for a reader, as with a
    // pipe) and returns its exit status; -1 when it ended by a signal or reported none.
    [[nodiscard]] int exit_status();
    // Closes the channel without waiting: what write() queued still goes out, then the end
    // of file and the close; the transport awaits the server's close. Reads, also those
    // waiting in other threads, return buffered data and then end of stream at once;
    // writes fail.
    void close();
    // Whether the channel carries no more data: closed by either side or by the transport.
    [[nodiscard]] bool is_closed() const;
    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    [[noreturn]] void fail(const char* what) const;
    qint64 take(int stream, char* data, qint64 size);

    std::shared_ptr<SshSession> m_session;
    std::shared_ptr<sshloop::ChannelShared> m_shared;
    Kind m_kind;
    bool m_closed = false;
};

} // namespace orben
