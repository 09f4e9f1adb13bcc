#pragma once
// The loop's records of its channels and tunnels (internal to the transport, loop thread
// only): a user's channel (UserChan, behind an SshChannel) or a tunnel connection
// (TunnelConn, an accepted local socket carried through a direct-tcpip channel), both on
// one libssh channel whose callbacks land in the record.
#include "client/connection/ssh/channel_state.h"
#include "client/connection/ssh/loop.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

namespace orben::sshloop {

// Receive windows. libssh opens a window only as far as a read asks for; a window below
// the bandwidth-delay product caps a channel's throughput, and one far above it costs: the
// server then keeps megabytes in flight for the channel in its buffers and the sockets', out
// of the caches (measured on a direct link: a tunnel pulling with 8 MiB moved about 10% less
// per CPU second than with 2 MiB). So a bulk channel (tunnels, SFTP) starts at kWindow, as
// OpenSSH's channels do, and doubles its window up to kBulkWindow whenever one round trip
// brought half a window or more (as TCP's receive autotuning does): the sender may have
// waited for the window. The loop reopens a window once half of it has been used.
inline constexpr qint64 kWindow = 2 * 1024 * 1024;
inline constexpr qint64 kBulkWindow = 8 * 1024 * 1024;
// A tunnel connection whose local peer does not read holds at most this much.
inline constexpr qsizetype kTunnelBufferLimit = 4 * 1024 * 1024;
// Bytes handed to libssh per channel and turn: keeps one busy channel from starving the
// others and bounds what libssh buffers for the socket.
inline constexpr qsizetype kWriteSlice = 256 * 1024;
// How long the server's answer to our close is awaited before the record goes (libssh
// keeps the channel until the answer comes; the session slot is counted until then).
inline constexpr std::chrono::seconds kCloseLimit{20};
// Session packets handled per turn before the channels get their turn.
inline constexpr int kPumpRounds = 64;

struct Tunnel {
    sock::socket_t fd = sock::kNoSocket;
    QByteArray target;
    int port = 0;
    std::chrono::milliseconds open_timeout{0};
    std::shared_ptr<TunnelControl> control;
    Clock::time_point paused_until{}; // out of descriptors: accept later
};

struct Chan {
    Chan() = default;
    Chan(const Chan&) = delete;
    Chan& operator=(const Chan&) = delete;
    virtual ~Chan() = default;

    ssh_channel ch = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    OpenRequest open_request;
    int stage = 0;                     // of a session channel's open: 0 open, 1 PTY, 2 request
    Clock::time_point deadline;        // of the open
    bool given_up = false;             // the open's deadline passed, or its user went
    Clock::time_point closing_until{}; // how long the server's close is awaited
    qint64 received = 0;               // since the window was last reopened
    bool window_set = false;
    qint64 window = kWindow;         // what the loop opens the window to
    Clock::time_point open_sent{};   // when the open went out
    Clock::duration round_trip{};    // of the open: the open and its answer
    Clock::time_point round_start{}; // of the round trip being counted
    qint64 round_bytes = 0;          // received in it

    [[nodiscard]] virtual ChannelLife& life() = 0;
    [[nodiscard]] const ChannelLife& life() const { return const_cast<Chan*>(this)->life(); }
    [[nodiscard]] bool is_session() const { return open_request.kind != OpenRequest::Kind::TCPIP; }
    // Which of the two a record is: asked for every channel on every turn of the loop, so a
    // virtual call rather than a dynamic_cast.
    [[nodiscard]] virtual UserChan* as_user() { return nullptr; }
    [[nodiscard]] virtual TunnelConn* as_tunnel() { return nullptr; }
    // What libssh reports, on the loop thread.
    virtual void data(const char* bytes, qsizetype size, bool is_stderr) = 0;
    virtual void remote_eof() = 0;
    virtual void remote_close() = 0;
    virtual void exit_status(int) {}
    virtual void exit_signal() {}
    // Whether the remote to local direction may take more now (else the window stays shut).
    [[nodiscard]] virtual bool wants_data() = 0;
    [[nodiscard]] virtual bool remote_ended() const = 0;

    void install_callbacks();
    // Frees the libssh channel, callbacks first: this record dies before it. libssh sends
    // our close for a channel still open or closed by the server only, and keeps the
    // channel until the server's close has arrived.
    void release();
};

struct UserChan final : Chan {
    std::shared_ptr<ChannelShared> shared;
    SessionChannelState st;
    QByteArray sending;
    qsizetype sent = 0;
    // Data arrived this turn and its readers are still to be woken: once per turn, not once
    // per packet (Loop::wake_readers).
    bool readers_to_wake = false;

    ChannelLife& life() override { return st.life; }
    UserChan* as_user() override { return this; }
    void data(const char* bytes, qsizetype size, bool is_stderr) override;
    void remote_eof() override;
    void remote_close() override;
    void exit_status(int status) override;
    void exit_signal() override;
    bool wants_data() override;
    bool remote_ended() const override { return st.in != Inbound::OPEN; }

    template <class F>
    void mark(F f) {
        std::lock_guard lock(shared->m);
        f(*shared);
        shared->cv.notify_all();
    }
};

struct TunnelConn final : Chan {
    sock::socket_t fd = sock::kNoSocket;
    QString label;
    TunnelConnState st;
    QByteArray to_local;
    qsizetype to_local_off = 0;
    short local_ready = 0; // poll events (sock::kPoll*) of fd this turn
    Tunnel* tunnel = nullptr;

    ~TunnelConn() override { close_fd(); }
    ChannelLife& life() override { return st.life; }
    TunnelConn* as_tunnel() override { return this; }
    void data(const char* bytes, qsizetype size, bool is_stderr) override;
    void remote_eof() override { st.remote_eof(); }
    void remote_close() override;
    bool wants_data() override;
    bool remote_ended() const override { return st.to_local != ToLocal::OPEN; }

    [[nodiscard]] qsizetype pending_local() const { return to_local.size() - to_local_off; }
    void drop_local_data() {
        to_local.clear();
        to_local_off = 0;
    }
    void close_fd();
};

} // namespace orben::sshloop
