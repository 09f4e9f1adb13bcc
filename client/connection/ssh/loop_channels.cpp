// The loop's channels: opens stepped as libssh state machines, users' channels and tunnel
// connections carried, closes seen through to the server's answer (channel_state.h).
#include "client/connection/ssh/loop.h"
#include "client/connection/ssh/loop_chan.h"
#include "client/logging.h"

#include <algorithm>

namespace orben::sshloop {
namespace {

const Logger& log() { return get_logger(QStringLiteral("ssh.transport")); }

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
    auto* c = static_cast<Chan*>(user);
    c->received += len;
    c->round_bytes += len;
    c->data(static_cast<const char*>(data), qsizetype(len), is_stderr != 0);
    return int(len);
}
void on_eof(ssh_session, ssh_channel, void* user) { static_cast<Chan*>(user)->remote_eof(); }
void on_close(ssh_session, ssh_channel, void* user) { static_cast<Chan*>(user)->remote_close(); }
void on_exit_status(ssh_session, ssh_channel, int status, void* user) { static_cast<Chan*>(user)->exit_status(status); }
void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*, void* user) {
    static_cast<Chan*>(user)->exit_signal();
}

// One step of an open: the channel open, then for a session channel its PTY and its
// request. SSH_AGAIN while the server has not answered.
int step_open(Chan& c) {
    using Kind = OpenRequest::Kind;
    const OpenRequest& s = c.open_request;
    if (c.stage == 0) {
        const int rc = s.kind == Kind::TCPIP ? ssh_channel_open_forward(c.ch, s.argument.constData(), s.port,
                                                                        s.origin.constData(), s.origin_port)
                                             : ssh_channel_open_session(c.ch);
        if (rc != SSH_OK || s.kind == Kind::TCPIP)
            return rc;
        c.life().opened();
        if (c.life().state() == OpenState::ABANDONED)
            return SSH_OK; // no request goes out on a channel nobody waits for
        c.stage = s.kind == Kind::SHELL ? 1 : 2;
    }
    if (c.stage == 1) {
        const int rc = ssh_channel_request_pty_size(c.ch, s.argument.constData(), s.width, s.height);
        if (rc != SSH_OK)
            return rc;
        c.stage = 2;
    }
    switch (s.kind) {
    case Kind::EXEC:
        return ssh_channel_request_exec(c.ch, s.argument.constData());
    case Kind::SHELL:
        return ssh_channel_request_shell(c.ch);
    case Kind::SUBSYSTEM:
        return ssh_channel_request_subsystem(c.ch, s.argument.constData());
    case Kind::TCPIP:
        break;
    }
    return SSH_OK;
}

QString open_what(const Chan& c) {
    switch (c.open_request.kind) {
    case OpenRequest::Kind::EXEC:
        return QStringLiteral("Unable to run the command");
    case OpenRequest::Kind::SHELL:
        return QStringLiteral("Unable to start a shell");
    case OpenRequest::Kind::SUBSYSTEM:
        return QStringLiteral("Unable to start the %1 subsystem").arg(QString::fromUtf8(c.open_request.argument));
    case OpenRequest::Kind::TCPIP:
        return QStringLiteral("Unable to open a tunnel channel to %1:%2")
            .arg(QString::fromUtf8(c.open_request.argument))
            .arg(c.open_request.port);
    }
    return {};
}

// Local socket to channel: only as much as the channel's window takes (back-pressure
// towards the local peer), and only while libssh has nothing waiting for the socket.
void tunnel_local_to_channel(TunnelConn& c, ssh_session session, char* scratch) {
    if (!(c.local_ready & (sock::kPollIn | sock::kPollHup | sock::kPollErr)) || !c.st.reads_local())
        return;
    for (int round = 0; round < 4; ++round) {
        if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING)
            return;
        const qsizetype room = std::min<qsizetype>(qsizetype(ssh_channel_window_size(c.ch)), kWriteSlice);
        if (room <= 0)
            return;
        const std::int64_t n = sock::recv_some(c.fd, scratch, std::size_t(room));
        if (n > 0) {
            if (ssh_channel_write(c.ch, scratch, uint32_t(n)) < 0) {
                c.st.channel_failed(); // nothing more can be carried this way
                return;
            }
            continue;
        }
        if (n == 0) {
            c.st.local_eof();
            ssh_channel_send_eof(c.ch);
        } else if (const int error = sock::last_socket_error();
                   !sock::is_would_block(error) && !sock::is_interrupted(error)) {
            c.st.local_reset(); // reset by the local peer: both ways end
            c.drop_local_data();
        }
        return;
    }
}

// Channel to local socket; the end of the channel's data becomes a half-close.
void tunnel_channel_to_local(TunnelConn& c) {
    if (c.st.to_local == ToLocal::STOPPED)
        return;
    while (c.pending_local() > 0) {
        const std::int64_t n =
            sock::send_some(c.fd, c.to_local.constData() + c.to_local_off, std::size_t(c.pending_local()));
        if (n > 0) {
            c.to_local_off += n;
            continue;
        }
        if (n < 0) {
            const int error = sock::last_socket_error();
            if (sock::is_would_block(error) || sock::is_interrupted(error))
                return;
        }
        c.st.local_reset(); // the local peer is gone
        c.drop_local_data();
        return;
    }
    c.drop_local_data();
    if (c.st.to_local == ToLocal::DRAINING) {
        sock::shutdown_send(c.fd);
        c.st.local_shut();
    }
}

} // namespace

void Chan::install_callbacks() {
    callbacks.userdata = this;
    callbacks.channel_data_function = &on_data;
    callbacks.channel_eof_function = &on_eof;
    callbacks.channel_close_function = &on_close;
    callbacks.channel_exit_status_function = &on_exit_status;
    callbacks.channel_exit_signal_function = &on_exit_signal;
    ssh_callbacks_init(&callbacks);
    ssh_set_channel_callbacks(ch, &callbacks);
}

void Chan::release() {
    if (!ch)
        return;
    ssh_remove_channel_callbacks(ch, &callbacks);
    ssh_channel_free(ch);
    ch = nullptr;
}

void UserChan::data(const char* bytes, qsizetype size, bool is_stderr) {
    std::lock_guard lock(shared->m);
    if (is_stderr)
        shared->append_stderr(bytes, size);
    else
        shared->in[0].append(bytes, size);
    readers_to_wake = true;
}

void UserChan::remote_eof() {
    st.eof_received();
    mark([](ChannelShared& s) { s.eof[0] = s.eof[1] = true; });
}

void UserChan::remote_close() {
    st.close_received();
    mark([](ChannelShared& s) {
        s.eof[0] = s.eof[1] = true;
        s.remote_closed = true;
    });
}

void UserChan::exit_status(int status) {
    mark([status](ChannelShared& s) { s.exit_status = status; });
}

void UserChan::exit_signal() {
    mark([](ChannelShared& s) { s.exit_signal = true; });
}

bool UserChan::wants_data() {
    std::lock_guard lock(shared->m);
    shared->throttled = shared->stdout_full();
    return !shared->throttled;
}

void TunnelConn::data(const char* bytes, qsizetype size, bool is_stderr) {
    if (!is_stderr && st.to_local != ToLocal::STOPPED)
        to_local.append(bytes, size);
}

void TunnelConn::remote_close() {
    st.remote_close();
    // An open connection ends once the rest is delivered to the local peer (see done());
    // one we are closing ends now.
    if (life().state() != OpenState::OPEN)
        life().close_received();
}

bool TunnelConn::wants_data() { return pending_local() < kTunnelBufferLimit; }

void TunnelConn::close_fd() {
    sock::close_socket(fd);
    fd = sock::kNoSocket;
}

// --- the loop's side -------------------------------------------------------------------

void Loop::send_close(Chan& c, Clock::time_point now) {
    ssh_channel_close(c.ch); // with our end of file, when that has not gone yet
    c.closing_until = now + kCloseLimit;
    c.life().close_sent();
}

// The open ends with text as its error for the waiting user, and the channel is gone.
void Loop::fail_open(Chan& c, const QString& text) {
    if (!c.given_up) {
        if (auto* user = c.as_user())
            user->mark([&](ChannelShared& s) {
                s.open_done = true;
                s.open_error = text;
            });
        else
            log().error(QStringLiteral("Error in Handler.handle(): %1").arg(text));
    }
    if (auto* conn = c.as_tunnel())
        conn->close_fd();
    c.life().refused();
}

// An open that must not wait for a free session slot fails at once.
void Loop::refuse_at_limit(Chan& c) {
    fail_open(c, open_what(c) + QStringLiteral(": the server takes no more sessions now"));
}

// The open's deadline passed (tell: the waiting user hears so), or its user went away.
void Loop::give_up_open(Chan& c, Clock::time_point now, bool tell) {
    c.given_up = true;
    auto* user = c.as_user();
    if (tell) {
        const QString text = open_what(c) + QStringLiteral(": no answer from the server in time");
        if (user)
            user->mark([&](ChannelShared& s) {
                s.open_done = s.open_timed_out = true;
                s.open_error = text;
            });
        else
            log().error(QStringLiteral("Error in Handler.handle(): %1").arg(text));
    }
    if (!user)
        static_cast<TunnelConn&>(c).close_fd();
    if (c.life().abandon())
        send_close(c, now);
}

void Loop::confirm_open(Chan& c, Clock::time_point now) {
    if (!c.life().confirmed()) {
        send_close(c, now); // abandoned meanwhile: closed again at once
        return;
    }
    // An upper bound of the link's round trip (it holds the server's work on the open),
    // which errs towards larger windows.
    c.round_trip = now - c.open_sent;
    c.round_start = now;
    c.round_bytes = 0;
    if (auto* user = c.as_user())
        user->mark([](ChannelShared& s) { s.open_done = true; });
    else
        log().debug(QStringLiteral("Tunnel %1 open").arg(static_cast<TunnelConn&>(c).label));
    reopen_window(c);
}

void Loop::step_opening(Chan& c, Clock::time_point now, int& holding) {
    ChannelLife& life = c.life();
    if (!c.given_up) {
        bool released = false;
        if (auto* user = c.as_user()) {
            std::lock_guard lock(user->shared->m);
            released = user->shared->released;
        }
        if (released || now >= c.deadline)
            give_up_open(c, now, !released);
    }
    if (life.state() == OpenState::WAITING) {
        // Session channels beyond the server's limit per connection (OpenSSH's
        // MaxSessions) wait for a slot, unless their open would rather fail.
        if (c.is_session() && !m_session_limit.allows(holding, now)) {
            if (!c.open_request.wait_for_slot)
                refuse_at_limit(c);
            return;
        }
        life.start();
        c.open_sent = now;
        if (c.is_session())
            ++holding;
    }
    if (!life.opening())
        return;
    const int rc = step_open(c);
    if (rc == SSH_AGAIN && life.closed_by_server()) { // no answer comes any more
        fail_open(c, open_what(c) + QStringLiteral(": the server closed the channel"));
        return;
    }
    if (rc == SSH_AGAIN)
        return;
    if (rc == SSH_OK) {
        confirm_open(c, now);
        return;
    }
    const bool others_hold = holding > 1 || m_session_limit.closed_lately(now);
    if (c.is_session() && c.stage == 0 && life.state() == OpenState::OPENING && others_hold && !session_failed()) {
        // Refused while others are open (or just closed): that many is the server's limit
        // for now. Tried again on a fresh channel once a slot is free.
        --holding;
        m_session_limit.refused(holding, now);
        log().debug(QStringLiteral("The server takes %1 session channels at once; further opens wait")
                        .arg(m_session_limit.limit().value_or(holding)));
        if (!c.open_request.wait_for_slot) {
            refuse_at_limit(c);
            return;
        }
        c.release();
        c.ch = ssh_channel_new(m_session);
        if (c.ch) {
            c.install_callbacks();
            life.requeue();
            return;
        }
    }
    fail_open(c, open_what(c) + QStringLiteral(": ") + session_error());
}

// Sends what the user queued, then the end of file and the close the user asked for.
void Loop::step_user(UserChan& c, Clock::time_point now) {
    auto& s = *c.shared;
    bool eof_wanted = false, close_wanted = false, released = false;
    {
        std::lock_guard lock(s.m);
        if (c.sent == c.sending.size() && !s.out.isEmpty()) {
            c.sending.clear();
            c.sent = 0;
            c.sending.swap(s.out);
            s.cv.notify_all(); // room for writers again
        }
        eof_wanted = s.eof_wanted;
        close_wanted = s.close_wanted;
        released = s.released;
    }
    if (released && !close_wanted) {
        // Gone without close(): what it queued goes with it.
        c.sending.clear();
        c.sent = 0;
        close_wanted = true;
    }
    const qsizetype left = c.sending.size() - c.sent;
    if (left > 0 && c.st.can_send() && !(ssh_get_poll_flags(m_session) & SSH_WRITE_PENDING)) {
        const qsizetype n = std::min<qsizetype>({left, qsizetype(ssh_channel_window_size(c.ch)), kWriteSlice});
        if (n > 0) {
            const int written = ssh_channel_write(c.ch, c.sending.constData() + c.sent, uint32_t(n));
            if (written > 0)
                c.sent += written;
        }
    }
    if (c.sent < c.sending.size()) {
        reopen_window(c);
        return;
    }
    if (eof_wanted && c.st.out == Outbound::OPEN) {
        ssh_channel_send_eof(c.ch);
        c.st.eof_sent();
    }
    if (close_wanted) {
        c.st.out = Outbound::CLOSED;
        send_close(c, now);
        return;
    }
    reopen_window(c);
}

void Loop::step_tunnel_conn(TunnelConn& c, Clock::time_point now) {
    if (c.fd == sock::kNoSocket) {
        c.st.local_reset(); // its tunnel or the transport ended
        c.drop_local_data();
    } else {
        tunnel_local_to_channel(c, m_session, m_scratch.get());
        tunnel_channel_to_local(c);
    }
    c.local_ready = 0;
    if (!c.st.done()) {
        reopen_window(c);
        return;
    }
    c.close_fd();
    if (c.st.remote_closed)
        c.life().close_received(); // libssh answers the server's close as it frees the channel
    else
        send_close(c, now);
}

// Reopens a channel's receive window once half of it is used, unless what it holds unread
// is at its bound (back-pressure: the server then stops sending on this channel alone).
void Loop::reopen_window(Chan& c) {
    if (c.remote_ended() || c.life().state() != OpenState::OPEN)
        return;
    if (c.open_request.bulk)
        grow_window(c, Clock::now());
    const qint64 target = c.window;
    if (c.window_set && c.received < target / 2)
        return;
    if (!c.wants_data())
        return;
    // A read that asks for `target` bytes makes libssh open the window that far; the data
    // itself has already gone to the callbacks, so this returns nothing.
    const int n = ssh_channel_read_timeout(c.ch, m_scratch.get(), uint32_t(target), 0, 0);
    if (n > 0)
        c.data(m_scratch.get(), n, false);
    c.received = 0;
    c.window_set = true;
}

// Doubles a bulk channel's window (up to kBulkWindow) when a round trip brings half of it or
// more: the server may have been held by the window (see kWindow). Counted over at least one
// round trip and scaled to one, so that a turn of the loop that came late (a busy machine)
// and found a window's worth waiting is not taken for a long link.
void Loop::grow_window(Chan& c, Clock::time_point now) {
    const auto elapsed = now - c.round_start;
    if (c.window >= kBulkWindow || elapsed < c.round_trip || elapsed.count() <= 0)
        return;
    const double per_round_trip = double(c.round_bytes) * double(c.round_trip.count()) / double(elapsed.count());
    if (per_round_trip >= double(c.window) / 2) {
        c.window = std::min(2 * c.window, kBulkWindow);
        c.window_set = false; // opened that far at once
        log().debug(QStringLiteral("Receive window of a channel grown to %1 KiB").arg(c.window / 1024));
    }
    c.round_start = now;
    c.round_bytes = 0;
}

// A turn reads up to a few hundred KiB of the session socket, one SSH packet (up to 32 KiB)
// after another: waking a channel's reader for each of them cost a wake-up and a thread
// switch per packet. The data went in under the channel's mutex, so a reader that waits
// now is woken by this and one that checks later finds it.
void Loop::wake_readers() {
    for (auto& chan : m_chans) {
        UserChan* u = chan->as_user();
        if (u && u->readers_to_wake) {
            u->readers_to_wake = false;
            u->shared->cv.notify_all();
        }
    }
}

void Loop::step_channels() {
    check_thread("step_channels");
    const auto now = Clock::now();
    int holding = 0, confirmed = 0;
    for (const auto& c : m_chans)
        if (c->is_session()) {
            holding += c->life().holds_slot();
            confirmed += c->life().confirmed_by_server();
        }
    m_session_limit.held(confirmed);
    for (std::size_t i = 0; i < m_chans.size(); ++i) {
        Chan& c = *m_chans[i];
        if (c.life().opening())
            step_opening(c, now, holding);
        else if (c.life().state() == OpenState::OPEN) {
            if (auto* user = c.as_user())
                step_user(*user, now);
            else
                step_tunnel_conn(static_cast<TunnelConn&>(c), now);
        }
        if (c.life().state() == OpenState::CLOSING && now >= c.closing_until)
            c.life().end(); // no answer to our close: libssh keeps the channel for it
    }
    reap();
}

void Loop::reap() {
    // A freed session slot lets a waiting open go on the next turn, which must not wait
    // for the poll's timeout.
    const auto now = Clock::now();
    const auto finished = [&](const std::unique_ptr<Chan>& c) {
        if (!c->life().finished())
            return false;
        if (c->is_session() && c->life().was_open())
            m_session_limit.closed(now);
        c->release();
        return true;
    };
    if (std::erase_if(m_chans, finished) > 0)
        wake();
}

void Loop::accept_on(Tunnel& t) {
    for (int i = 0; i < 64; ++i) {
        sock::Address peer;
        const sock::socket_t fd = sock::accept_connection(t.fd, &peer);
        if (fd == sock::kNoSocket) {
            if (sock::is_out_of_sockets(sock::last_socket_error()))
                t.paused_until = Clock::now() + std::chrono::milliseconds(100); // out of resources: breathe
            return;
        }
        sock::set_no_delay(fd);
        const QByteArray host = QByteArray::fromStdString(sock::numeric_host(peer));
        auto c = std::make_unique<TunnelConn>();
        c->fd = fd;
        c->tunnel = &t;
        c->label = QStringLiteral("%1:%2 to %3:%4")
                       .arg(QString::fromLatin1(host))
                       .arg(sock::port_of(peer))
                       .arg(QString::fromUtf8(t.target))
                       .arg(t.port);
        OpenRequest open_request;
        open_request.kind = OpenRequest::Kind::TCPIP;
        open_request.argument = t.target;
        open_request.port = t.port;
        open_request.origin = host;
        open_request.origin_port = sock::port_of(peer);
        open_request.bulk = true;
        add_chan(std::move(c), open_request, Clock::now() + t.open_timeout);
    }
}

void Loop::step_tunnels() {
    check_thread("step_tunnels");
    const auto now = Clock::now();
    for (auto& t : m_tunnels) {
        {
            std::lock_guard lock(t->control->m);
            if (!t->control->stop_wanted)
                continue;
            sock::close_socket(t->fd);
            t->fd = t->control->listen_fd = sock::kNoSocket;
        }
        for (auto& chan : m_chans) {
            auto* c = chan->as_tunnel();
            if (!c || c->tunnel != t.get())
                continue;
            c->tunnel = nullptr;
            c->close_fd(); // an open connection ends on its next step
            if (c->life().opening() && !c->given_up)
                give_up_open(*c, now, false);
        }
        std::lock_guard lock(t->control->m);
        t->control->stopped = true;
        t->control->cv.notify_all();
    }
    std::erase_if(m_tunnels, [](const std::unique_ptr<Tunnel>& t) { return t->fd == sock::kNoSocket; });
    reap();
}

} // namespace orben::sshloop
