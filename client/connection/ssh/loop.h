#pragma once
// The event loop that owns one libssh session (internal to the transport).
//
// libssh sessions and their channels must never be used by two threads at once, so after
// the connect one thread owns the session and runs this loop: it polls the session socket,
// the tunnels' listening and accepted sockets and a wake-up descriptor, lets libssh process
// what arrived, and moves data between libssh channels and the buffers the users of the
// channels read and write (ChannelShared, guarded by its own mutex). Other threads never
// call libssh: they change a ChannelShared or post a task, and wake the loop.
//
// Nothing on the loop waits a round trip: channel opens and channel requests are libssh
// state machines stepped on every turn, so a slow open never delays another one. Every
// pending open carries a deadline; a passed deadline fails that open alone (the channel is
// closed once the server answers). Closes are the loop's as well: a user's close returns at
// once, and the loop sends what was queued, the end of file and the close, and awaits the
// server's close (the states are in channel_state.h).
#include "client/connection/ssh/byte_queue.h"
#include "client/connection/ssh/channel_state.h"
#include "client/connection/ssh/wakeup.h"

#include <QByteArray>
#include <QString>

#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orben::sshloop {

using Clock = std::chrono::steady_clock;

// Bytes of a channel's standard output it may hold unread before the loop stops opening
// its receive window (back-pressure: the server then holds the command's output). The
// window itself is sized for throughput (see kBulkWindow); this bounds memory per channel.
inline constexpr qsizetype kReadBufferLimit = 8 * 1024 * 1024;
// Unread standard error a channel keeps: it is diagnostic, so instead of holding back the
// window (which would stall a reader of standard output) older bytes are dropped and a
// line at the front says how many.
inline constexpr qsizetype kStderrLimit = 256 * 1024;
// Bytes a writer may queue before write() waits for the loop to send them.
inline constexpr qsizetype kWriteQueueLimit = 4 * 1024 * 1024;

// What a channel's user (SshChannel, on any thread) and the loop share.
struct ChannelShared {
    std::mutex m;
    std::condition_variable cv;
    // Set by the loop.
    bool open_done = false; // the open finished, one way or the other
    QString open_error;     // empty when the channel is open
    bool open_timed_out = false;
    ByteQueue in[2]; // stdout, stderr
    bool eof[2] = {false, false};
    bool remote_closed = false; // the server closed the channel
    bool failed = false;        // the transport is gone: every call fails
    QString failure;
    std::optional<int> exit_status;
    bool exit_signal = false;
    bool throttled = false; // the loop held back the window because in[0] is full
    // Set by the user.
    QByteArray out; // waiting to be sent
    bool eof_wanted = false;
    bool close_wanted = false;
    bool released = false; // the SshChannel is gone

    // Standard error as it arrives, within kStderrLimit (see there).
    void append_stderr(const char* data, qsizetype size);
    // A reader took size bytes from the front of in[1].
    void took_stderr(qsizetype size) { stderr_mark -= std::min(size, stderr_mark); }
    [[nodiscard]] bool stdout_full() const { return in[0].size() >= kReadBufferLimit; }

private:
    qsizetype stderr_mark = 0; // the "dropped" line at the front of in[1], unread part
    qint64 stderr_dropped = 0; // bytes that line reports
};

// What kind of channel to open and how.
struct OpenRequest {
    enum class Kind { EXEC, SHELL, SUBSYSTEM, TCPIP } kind = Kind::EXEC;
    QByteArray argument; // command, terminal type, subsystem name or target host
    int port = 0;        // target port (TCPIP)
    int width = 80, height = 24;
    QByteArray origin = "127.0.0.1";
    int origin_port = 0;
    bool bulk = false; // large receive window (tunnels, SFTP)
    // At the server's limit of session channels: wait for one to close (true), or fail at
    // once (for a helper that the caller can do without).
    bool wait_for_slot = true;
};

// The handle of a tunnel served by the loop.
struct TunnelControl {
    std::mutex m;
    std::condition_variable cv;
    bool stop_wanted = false;
    bool stopped = false;
    // The listening socket while the loop serves it: under m, so that a closer may shut it
    // (which frees the port at once) before the loop closes it.
    sock::socket_t listen_fd = sock::kNoSocket;
};

struct Chan;
struct UserChan;
struct TunnelConn;
struct Tunnel;

class Loop {
public:
    // Takes the connected, authenticated session (non-blocking from now on) and its socket,
    // which it closes in the end.
    Loop(ssh_session session, QString name);
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void start();
    // Disconnects and ends the loop; every channel and waiter fails with the closed error.
    // Returns when the loop thread has ended (at once when called on the loop thread).
    void close();
    // False once the transport has failed or been closed.
    [[nodiscard]] bool ok() const { return m_ok.load(); }
    // Why the transport ended ("closed by the client" after close()).
    [[nodiscard]] QString failure() const;
    // Called once on the loop thread when the transport fails (not after close()).
    void set_lost_handler(std::function<void(const QString&)> handler);

    // Starts opening a channel; its ChannelShared tells the outcome. Fails at once (a
    // failed ChannelShared) when the loop has ended.
    [[nodiscard]] std::shared_ptr<ChannelShared> open(const OpenRequest& open_request,
                                                      std::chrono::milliseconds timeout);
    // Serves listen_fd (bound and listening; the loop owns it from now on): every accepted
    // connection is carried through a direct-tcpip channel to target:port.
    [[nodiscard]] std::shared_ptr<TunnelControl> serve(sock::socket_t listen_fd, const QByteArray& target, int port,
                                                       std::chrono::milliseconds open_timeout);
    // A user changed a ChannelShared or a TunnelControl: look at them again.
    void wake() { m_wakeup.signal(); }

    // Bounds of the keep-alive (public for the documentation in session.h).
    static constexpr std::chrono::seconds kKeepAliveIdle{15};
    static constexpr std::chrono::seconds kKeepAliveRetry{10};
    static constexpr int kKeepAliveMisses = 3;

private:
    void run();
    bool post(std::function<void()> task); // false once the loop has ended
    void run_tasks();
    void pump_session();
    void step_channels();
    void wake_readers();
    void step_opening(Chan& c, Clock::time_point now, int& holding);
    void give_up_open(Chan& c, Clock::time_point now, bool tell);
    void confirm_open(Chan& c, Clock::time_point now);
    void fail_open(Chan& c, const QString& text);
    void refuse_at_limit(Chan& c);
    void send_close(Chan& c, Clock::time_point now);
    void step_user(UserChan& c, Clock::time_point now);
    void step_tunnel_conn(TunnelConn& c, Clock::time_point now);
    void reopen_window(Chan& c);
    void grow_window(Chan& c, Clock::time_point now);
    void reap(); // frees the records of finished channels
    void step_tunnels();
    void accept_on(Tunnel& t);
    void keep_alive(Clock::time_point now);
    void fail_all(const QString& reason, bool lost);
    void teardown();
    [[nodiscard]] int poll_timeout(Clock::time_point now) const;
    [[nodiscard]] bool session_failed() const;
    // An open or a channel request is out and its answer not yet in.
    [[nodiscard]] bool answer_awaited() const;
    [[nodiscard]] QString session_error() const;
    void add_chan(std::unique_ptr<Chan> c, const OpenRequest& open_request, Clock::time_point deadline);
    // libssh is used by one thread at a time: the loop's while it runs, the owner's before
    // and after. Checked in debug and sanitizer builds (logs and aborts).
    void check_thread(const char* where) const;

    ssh_session m_session;
    ssh_event m_event = nullptr;
    sock::socket_t m_socket = sock::kNoSocket; // the session's TCP socket, which the loop closes in the end
    sock::SocketId m_socket_id;
    QString m_name;
    Wakeup m_wakeup;
    std::thread m_thread;
    std::mutex m_join_mutex;
    std::atomic<std::thread::id> m_loop_thread{}; // while run() runs
    std::atomic<bool> m_ok{true};
    std::atomic<bool> m_close_wanted{false};

    mutable std::mutex m_mutex; // m_running, m_tasks, m_failure
    bool m_running = true;
    std::vector<std::function<void()>> m_tasks;
    QString m_failure;
    std::mutex m_handler_mutex; // held while the lost handler runs
    std::function<void(const QString&)> m_lost_handler;

    // Loop thread only.
    std::vector<std::unique_ptr<Chan>> m_chans;
    std::vector<std::unique_ptr<Tunnel>> m_tunnels;
    // Where socket reads and window-opening reads land: as large as the bulk window, since a
    // read that opens the window may return that much, but left uninitialised, so that only
    // the pages a read fills (a write slice at most, in practice) become resident.
    std::unique_ptr<char[]> m_scratch;
    QString m_failure_text;
    ssh_counter_struct m_rx{}, m_tx{};
    std::uint64_t m_rx_seen = 0;
    Clock::time_point m_last_rx;
    Clock::time_point m_next_keepalive;
    int m_keepalive_misses = 0;
    SessionLimit m_session_limit;
};

} // namespace orben::sshloop
