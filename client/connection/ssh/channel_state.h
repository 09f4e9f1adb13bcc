#pragma once
// The states of the loop's channels (internal to the transport, loop thread only).
//
// Each channel the loop carries goes through one life: it may wait for a session slot, its
// open (and for a session channel its request: exec, PTY and shell, subsystem) goes out,
// it is used, and it ends once both sides have sent their close. Its two directions end on
// their own: local to remote with our end of file, remote to local with the server's. A
// caller may give up on an open still out: the record stays until the server answers, and a
// late confirmation is closed again at once (a channel freed while its open is out would be
// left open on the server).
//
// ChannelLife is that life; SessionChannelState adds the directions of a command, shell or
// subsystem channel, TunnelConnState those of a tunnel connection (a direct-tcpip channel
// and the local socket it carries). SessionLimit is what the loop knows of the server's
// limit of session channels per connection (OpenSSH's MaxSessions).
#include <algorithm>
#include <chrono>
#include <optional>

namespace orben::sshloop {

enum class OpenState {
    WAITING,    // not asked yet: the server takes no more session channels now
    OPENING,    // the open is out
    REQUESTING, // open; its channel request (exec, PTY, shell, subsystem) is out
    OPEN,
    CLOSING,   // our close is out; the server's is awaited
    CLOSED,    // both closes seen, or the open failed: the record can go
    ABANDONED, // the caller gave up while the open is out: closed once the server answers
};

class ChannelLife {
public:
    [[nodiscard]] OpenState state() const { return m_state; }
    // Whether the channel takes one of the server's session slots now.
    [[nodiscard]] bool holds_slot() const { return m_state != OpenState::WAITING && m_state != OpenState::CLOSED; }
    [[nodiscard]] bool opening() const { return m_state == OpenState::WAITING || is_out(); }
    [[nodiscard]] bool finished() const { return m_state == OpenState::CLOSED; }
    // Open on the server now: the server counts it against its limit for certain.
    [[nodiscard]] bool confirmed_by_server() const {
        return m_state == OpenState::REQUESTING || m_state == OpenState::OPEN || m_state == OpenState::CLOSING;
    }
    // The server closed the channel (while its request was out, the open has failed).
    [[nodiscard]] bool closed_by_server() const { return m_close_received; }

    // WAITING -> OPENING.
    void start() { move(OpenState::WAITING, OpenState::OPENING); }
    // Back to WAITING: the server refused the open at its session limit; it is tried again.
    void requeue() { move(OpenState::OPENING, OpenState::WAITING); }
    // OPENING -> REQUESTING: the server confirmed the open, the request goes out.
    void opened() {
        move(OpenState::OPENING, OpenState::REQUESTING);
        m_was_open = true;
    }
    // The server confirmed the open once: the channel took one of its slots.
    [[nodiscard]] bool was_open() const { return m_was_open; }
    // The server confirmed the open (and granted its request). True: the channel is to be
    // used (OPEN; CLOSED at once when the server has closed it already, as a short command
    // does with its reply). False: it was abandoned and must be closed again (CLOSING).
    [[nodiscard]] bool confirmed() {
        if (m_state == OpenState::ABANDONED) {
            m_state = OpenState::CLOSING;
            return false;
        }
        if (!is_out())
            return false;
        m_state = m_close_received ? OpenState::CLOSED : OpenState::OPEN;
        return true;
    }
    // The open or its request failed: nothing is left on the server.
    void refused() {
        if (opening())
            m_state = OpenState::CLOSED;
    }
    // The caller gave up on the open. True when the channel is open on the server already
    // (its request is out) and must be closed now; an open not yet sent just ends, one that
    // is out waits for the server's answer.
    [[nodiscard]] bool abandon() {
        switch (m_state) {
        case OpenState::WAITING:
            m_state = OpenState::CLOSED;
            return false;
        case OpenState::OPENING:
            m_state = OpenState::ABANDONED;
            return false;
        case OpenState::REQUESTING:
            m_state = OpenState::CLOSING;
            return true;
        default:
            return false;
        }
    }
    // Our close went out.
    void close_sent() {
        if (m_state != OpenState::CLOSED)
            m_state = m_close_received ? OpenState::CLOSED : OpenState::CLOSING;
    }
    // The server's close arrived (libssh answers it with ours when the channel is freed).
    // During the request the open's next step tells how it went (a short command's reply
    // and close come together).
    void close_received() {
        m_close_received = true;
        if (m_state == OpenState::CLOSING || m_state == OpenState::OPEN)
            m_state = OpenState::CLOSED;
    }
    // The transport is gone, or the server's close is overdue: the record goes.
    void end() { m_state = OpenState::CLOSED; }

private:
    [[nodiscard]] bool is_out() const {
        return m_state == OpenState::OPENING || m_state == OpenState::REQUESTING || m_state == OpenState::ABANDONED;
    }
    void move(OpenState from, OpenState to) {
        if (m_state == from)
            m_state = to;
    }

    OpenState m_state = OpenState::WAITING;
    bool m_close_received = false;
    bool m_was_open = false;
};

// Local to remote: what we send.
enum class Outbound { OPEN, EOF_SENT, CLOSED };
// Remote to local: what the server sends.
enum class Inbound { OPEN, EOF_RECEIVED, CLOSED };

// A command, shell or subsystem channel of a user (SshChannel).
struct SessionChannelState {
    ChannelLife life;
    Outbound out = Outbound::OPEN;
    Inbound in = Inbound::OPEN;

    void eof_sent() {
        if (out == Outbound::OPEN)
            out = Outbound::EOF_SENT;
    }
    void close_sent() {
        out = Outbound::CLOSED;
        life.close_sent();
    }
    void eof_received() {
        if (in == Inbound::OPEN)
            in = Inbound::EOF_RECEIVED;
    }
    void close_received() {
        in = Inbound::CLOSED;
        life.close_received();
    }
    // Whether anything more can be sent on the channel.
    [[nodiscard]] bool can_send() const { return life.state() == OpenState::OPEN && out == Outbound::OPEN; }
};

// Local socket to channel.
enum class ToRemote {
    OPEN,
    EOF_SENT, // the local peer ended its side; the channel's end of file went out
    STOPPED,  // the local peer reset, or the channel took no more
};
// Channel to local socket.
enum class ToLocal {
    OPEN,
    DRAINING, // the server's end of file came; what is buffered still goes to the local peer
    SHUT,     // all of it went; the local socket's write side is shut
    STOPPED,  // the local peer is gone
};

// A tunnel connection: a direct-tcpip channel and the accepted local socket it carries.
struct TunnelConnState {
    ChannelLife life;
    ToRemote to_remote = ToRemote::OPEN;
    ToLocal to_local = ToLocal::OPEN;
    bool remote_closed = false;

    void local_eof() {
        if (to_remote == ToRemote::OPEN)
            to_remote = ToRemote::EOF_SENT;
    }
    void local_reset() {
        to_remote = ToRemote::STOPPED;
        to_local = ToLocal::STOPPED;
    }
    void channel_failed() { to_remote = ToRemote::STOPPED; }
    void remote_eof() {
        if (to_local == ToLocal::OPEN)
            to_local = ToLocal::DRAINING;
    }
    void remote_close() {
        remote_closed = true;
        remote_eof();
        life.close_received();
    }
    void local_shut() {
        if (to_local != ToLocal::STOPPED)
            to_local = ToLocal::SHUT;
    }
    [[nodiscard]] bool reads_local() const { return to_remote == ToRemote::OPEN && !remote_closed; }
    // Both directions are over (or the server closed and nothing is left to deliver): the
    // connection ends.
    [[nodiscard]] bool done() const {
        const bool local_done = to_local == ToLocal::SHUT || to_local == ToLocal::STOPPED;
        return local_done && (to_remote != ToRemote::OPEN || remote_closed);
    }
};

// The server's limit of session channels, learnt when it refuses an open while others are
// open: the others then held, but never fewer than the most it has been seen to hold at
// once (a refusal that arrives while channels close is counted against fewer than the
// server had). A limit learnt once may still be too low, or the server's may change, so it
// is forgotten after kProbeAfter and probed again by the next open beyond it.
//
// The server frees a closed channel's slot a little after our close reaches it (OpenSSH
// collects closed channels once per turn of its loop), so an open that follows closes
// closely may be refused while we count no other channel: for kFreeLag after a close that
// refusal still means "at the limit", not "no sessions at all".
class SessionLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kProbeAfter{30};
    static constexpr std::chrono::seconds kFreeLag{2};

    // Whether one more session channel may go out while `holding` hold a slot.
    [[nodiscard]] bool allows(int holding, Clock::time_point now) {
        if (m_limit && now >= m_learnt + kProbeAfter)
            m_limit.reset();
        return !m_limit || holding < *m_limit;
    }
    // The server refused an open while `others` other session channels held a slot.
    void refused(int others, Clock::time_point now) {
        m_limit = std::max({others, m_most_held, 1});
        m_learnt = now;
    }
    // A session channel closed: its slot on the server is free soon.
    void closed(Clock::time_point now) { m_last_close = now; }
    // Whether a refusal now may be a slot the server has not freed yet.
    [[nodiscard]] bool closed_lately(Clock::time_point now) const {
        return m_last_close && now - *m_last_close < kFreeLag;
    }
    // The server holds `confirmed` session channels that it has confirmed.
    void held(int confirmed) { m_most_held = std::max(m_most_held, confirmed); }
    [[nodiscard]] std::optional<int> limit() const { return m_limit; }

private:
    std::optional<int> m_limit;
    int m_most_held = 0;
    Clock::time_point m_learnt{};
    std::optional<Clock::time_point> m_last_close;
};

} // namespace orben::sshloop
