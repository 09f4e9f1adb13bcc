#include "client/connection/ssh/loop.h"

#include "client/logging.h"

#include <libssh/server.h> // ssh_send_keepalive, which clients use too

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orben::sshloop {
namespace {

const Logger& log() { return get_logger(QStringLiteral("ssh.transport")); }

// Receive windows. libssh opens a window only as far as a read asks for; a window below
// the bandwidth-delay product caps a channel's throughput, so bulk channels (tunnels,
// SFTP) ask for a large one. The loop reopens a window once half of it has been used.
constexpr qint64 kWindow = 2 * 1024 * 1024;
constexpr qint64 kBulkWindow = 8 * 1024 * 1024;
// A tunnel connection whose local peer does not read holds at most this much.
constexpr qsizetype kTunnelBufferLimit = 4 * 1024 * 1024;
// Bytes handed to libssh per channel and turn: keeps one busy channel from starving the
// others and bounds what libssh buffers for the socket.
constexpr qsizetype kWriteSlice = 256 * 1024;
// How long an open whose caller has given up may still take before its channel is freed
// without the server's answer.
constexpr std::chrono::seconds kAbandonedOpenLimit{60};
// Session packets handled per turn before the channels get their turn.
constexpr int kPumpRounds = 64;

} // namespace

struct Tunnel {
    int fd = -1;
    QByteArray target;
    int port = 0;
    std::chrono::milliseconds open_timeout{0};
    std::shared_ptr<TunnelControl> control;
    Clock::time_point paused_until{}; // out of descriptors: accept later
};

// One channel on the loop: a user's channel (shared set) or a tunnel connection (fd set).
struct Chan {
    enum class Phase { OPENING, OPEN, DONE };
    Loop* loop = nullptr;
    ssh_channel ch = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    OpenRequest open_request;
    Phase phase = Phase::OPENING;
    int stage = 0;
    Clock::time_point deadline;
    bool abandoned = false;
    bool started = false; // the open request went out
    Clock::time_point give_up;
    qint64 received = 0; // since the window was last reopened
    bool window_set = false;
    bool remote_eof = false;
    bool remote_closed = false;
    bool eof_sent = false;
    bool close_sent = false;
    // user channel
    std::shared_ptr<ChannelShared> shared;
    QByteArray sending;
    qsizetype sent = 0;
    // tunnel connection
    int fd = -1;
    QString label;
    QByteArray to_local;
    qsizetype to_local_off = 0;
    bool local_eof = false;
    bool local_shut = false;
    short local_ready = 0; // poll() events of fd this turn
    Tunnel* tunnel = nullptr;

    [[nodiscard]] qsizetype pending_local() const { return to_local.size() - to_local_off; }
    [[nodiscard]] bool abandoned_unstarted() const { return abandoned && !started; }

    static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
        auto* c = static_cast<Chan*>(user);
        c->received += len;
        if (c->shared) {
            std::lock_guard lock(c->shared->m);
            c->shared->in[is_stderr ? 1 : 0].append(static_cast<const char*>(data), qsizetype(len));
            c->shared->cv.notify_all();
        } else if (!is_stderr) {
            c->to_local.append(static_cast<const char*>(data), qsizetype(len));
        }
        return int(len);
    }
    static void on_eof(ssh_session, ssh_channel, void* user) {
        auto* c = static_cast<Chan*>(user);
        c->remote_eof = true;
        c->mark_shared([](ChannelShared& s) { s.eof[0] = s.eof[1] = true; });
    }
    static void on_close(ssh_session, ssh_channel, void* user) {
        auto* c = static_cast<Chan*>(user);
        c->remote_eof = c->remote_closed = true;
        c->mark_shared([](ChannelShared& s) {
            s.eof[0] = s.eof[1] = true;
            s.remote_closed = true;
        });
    }
    static void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
        static_cast<Chan*>(user)->mark_shared([status](ChannelShared& s) { s.exit_status = status; });
    }
    static void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*, void* user) {
        static_cast<Chan*>(user)->mark_shared([](ChannelShared& s) { s.exit_signal = true; });
    }
    template <class F>
    void mark_shared(F f) {
        if (!shared)
            return;
        std::lock_guard lock(shared->m);
        f(*shared);
        shared->cv.notify_all();
    }

    void install_callbacks() {
        callbacks.userdata = this;
        callbacks.channel_data_function = &Chan::on_data;
        callbacks.channel_eof_function = &Chan::on_eof;
        callbacks.channel_close_function = &Chan::on_close;
        callbacks.channel_exit_status_function = &Chan::on_exit_status;
        callbacks.channel_exit_signal_function = &Chan::on_exit_signal;
        ssh_callbacks_init(&callbacks);
        ssh_set_channel_callbacks(ch, &callbacks);
    }

    // Closes (when still open) and frees the libssh channel; libssh keeps it until the
    // server's close has arrived. Callbacks go first: this record dies with the channel.
    void drop_channel() {
        if (!ch)
            return;
        ssh_remove_channel_callbacks(ch, &callbacks);
        if (phase == Phase::OPEN && !remote_closed && !close_sent)
            ssh_channel_close(ch);
        ssh_channel_free(ch);
        ch = nullptr;
    }
    void close_fd() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

Loop::Loop(ssh_session session, QString name)
    : m_session(session), m_name(std::move(name)), m_scratch(std::size_t(kBulkWindow)) {
    ssh_set_blocking(m_session, 0);
    ssh_set_counters(m_session, &m_tx, &m_rx);
    m_event = ssh_event_new();
    ssh_event_add_session(m_event, m_session);
    m_socket = ssh_get_fd(m_session);
    m_socket_id = descriptor_id(m_socket);
}

Loop::~Loop() {
    close();
    if (m_event) {
        ssh_event_remove_session(m_event, m_session);
        ssh_event_free(m_event);
    }
    ssh_free(m_session);
    // ssh_free closes the socket libssh was given, but ssh_disconnect lets go of it without
    // closing it: close it here unless libssh did.
    close_if_same(m_socket, m_socket_id);
}

void Loop::start() {
    m_last_rx = Clock::now();
    m_next_keepalive = m_last_rx + kKeepAliveIdle;
    m_thread = std::thread([this] { run(); });
    m_thread_id = m_thread.get_id();
}

void Loop::close() {
    m_close_wanted = true;
    wake();
    if (std::this_thread::get_id() == m_thread_id)
        return;
    std::lock_guard lock(m_join_mutex); // a second closer waits for the first one's join
    if (m_thread.joinable())
        m_thread.join();
}

QString Loop::failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void Loop::set_lost_handler(std::function<void(const QString&)> handler) {
    std::lock_guard lock(m_handler_mutex);
    m_lost_handler = std::move(handler);
}

bool Loop::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_running)
            return false;
        m_tasks.push_back(std::move(task));
    }
    wake();
    return true;
}

void Loop::run_tasks() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks)
        task();
}

std::shared_ptr<ChannelShared> Loop::open(const OpenRequest& open_request, std::chrono::milliseconds timeout) {
    auto shared = std::make_shared<ChannelShared>();
    const auto deadline = Clock::now() + timeout;
    const bool posted = post([this, shared, open_request, deadline] {
        auto c = std::make_unique<Chan>();
        c->shared = shared;
        add_chan(std::move(c), open_request, deadline);
    });
    if (!posted) {
        std::lock_guard lock(shared->m);
        shared->failed = shared->open_done = true;
        shared->failure = shared->open_error = failure();
    }
    return shared;
}

std::shared_ptr<TunnelControl> Loop::serve(int listen_fd, const QByteArray& target, int port,
                                           std::chrono::milliseconds open_timeout) {
    auto control = std::make_shared<TunnelControl>();
    prepare_socket(listen_fd, false);
    const bool posted = post([this, listen_fd, target, port, open_timeout, control] {
        auto t = std::make_unique<Tunnel>();
        t->fd = listen_fd;
        t->target = target;
        t->port = port;
        t->open_timeout = open_timeout;
        t->control = control;
        m_tunnels.push_back(std::move(t));
    });
    if (!posted) {
        ::close(listen_fd);
        std::lock_guard lock(control->m);
        control->stopped = true;
    }
    return control;
}

void Loop::add_chan(std::unique_ptr<Chan> c, const OpenRequest& open_request, Clock::time_point deadline) {
    c->loop = this;
    c->open_request = open_request;
    c->deadline = deadline;
    if (!m_ok) {
        c->mark_shared([this](ChannelShared& s) {
            s.failed = s.open_done = true;
            s.failure = s.open_error = m_failure_text;
        });
        c->close_fd();
        return;
    }
    c->ch = ssh_channel_new(m_session);
    if (!c->ch) {
        c->mark_shared([this](ChannelShared& s) {
            s.open_done = true;
            s.open_error = session_error();
        });
        c->close_fd();
        return;
    }
    // Before the open: a tunnel's target may send the moment the channel is confirmed.
    c->install_callbacks();
    m_chans.push_back(std::move(c));
}

void Loop::run() {
    std::vector<pollfd> fds;
    std::vector<std::pair<int, void*>> owners; // 0 wake-up, 1 session, 2 listener, 3 tunnel connection
    while (!m_close_wanted && m_ok) {
        const auto now = Clock::now();
        fds.clear();
        owners.clear();
        fds.push_back({m_wakeup.fd(), POLLIN, 0});
        owners.emplace_back(0, nullptr);
        const bool write_pending = ssh_get_poll_flags(m_session) & SSH_WRITE_PENDING;
        fds.push_back({ssh_get_fd(m_session), short(POLLIN | (write_pending ? POLLOUT : 0)), 0});
        owners.emplace_back(1, nullptr);
        for (auto& t : m_tunnels)
            if (t->fd >= 0 && now >= t->paused_until) {
                fds.push_back({t->fd, POLLIN, 0});
                owners.emplace_back(2, t.get());
            }
        for (auto& c : m_chans) {
            if (c->fd < 0 || c->phase != Chan::Phase::OPEN)
                continue;
            short events = 0;
            if (c->pending_local() > 0)
                events |= POLLOUT;
            if (!c->local_eof && !c->remote_closed && !write_pending && ssh_channel_window_size(c->ch) > 0)
                events |= POLLIN;
            if (events) {
                fds.push_back({c->fd, events, 0});
                owners.emplace_back(3, c.get());
            }
        }
        const int rc = ::poll(fds.data(), nfds_t(fds.size()), poll_timeout(now));
        if (rc < 0 && errno != EINTR) {
            fail_all(
                QStringLiteral("The transport's poll failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))),
                true);
            break;
        }
        if (fds[0].revents)
            m_wakeup.drain();
        run_tasks();
        pump_session();
        if (!m_ok)
            break;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            if (owners[i].first == 2)
                accept_on(*static_cast<Tunnel*>(owners[i].second));
            else
                static_cast<Chan*>(owners[i].second)->local_ready = fds[i].revents;
        }
        step_channels();
        step_tunnels();
        keep_alive(Clock::now());
    }
    const bool polite = m_ok; // closed by the client, not lost
    teardown();
    // After the channels: libssh frees every channel of the session when it disconnects.
    if (polite)
        ssh_disconnect(m_session);
}

int Loop::poll_timeout(Clock::time_point now) const {
    // At least once a second: deadlines of pending opens and the keep-alive are checked
    // on the turn after they pass.
    auto next = std::min(m_next_keepalive, now + std::chrono::seconds(1));
    for (const auto& c : m_chans)
        if (c->phase == Chan::Phase::OPENING && !c->abandoned)
            next = std::min(next, c->deadline);
    for (const auto& t : m_tunnels)
        if (t->paused_until > now)
            next = std::min(next, t->paused_until);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return int(std::clamp<long long>(ms + 1, 0, 1000));
}

bool Loop::session_failed() const {
    return !ssh_is_connected(m_session) || (ssh_get_status(m_session) & (SSH_CLOSED | SSH_CLOSED_ERROR));
}

QString Loop::session_error() const {
    const QString text = QString::fromUtf8(ssh_get_error(m_session));
    if (text.contains(QStringLiteral("disconnected")) || text.contains(QStringLiteral("closed by")) ||
        text.contains(QStringLiteral("Connection closed")))
        return QStringLiteral("the server closed the connection");
    return text.isEmpty() ? QStringLiteral("the SSH connection failed") : text;
}

void Loop::pump_session() {
    for (int i = 0; i < kPumpRounds; ++i) {
        const int rc = ssh_event_dopoll(m_event, 0);
        if (rc == SSH_ERROR || session_failed()) {
            fail_all(QStringLiteral("The connection to %1 was lost: %2").arg(m_name, session_error()), true);
            return;
        }
        if (rc == SSH_AGAIN)
            return;
    }
}

namespace {

// Reopens a channel's receive window once half of it is used, unless its reader is far
// behind (back-pressure: the server then stops sending on this channel alone).
void reopen_window(Chan& c, std::vector<char>& scratch) {
    if (c.remote_eof || c.remote_closed || c.phase != Chan::Phase::OPEN)
        return;
    const qint64 target = c.open_request.bulk ? kBulkWindow : kWindow;
    if (c.window_set && c.received < target / 2)
        return;
    if (c.shared) {
        std::lock_guard lock(c.shared->m);
        c.shared->throttled = c.shared->buffered() >= kReadBufferLimit && c.shared->readers_waiting == 0;
        if (c.shared->throttled)
            return;
    } else if (c.pending_local() >= kTunnelBufferLimit) {
        return;
    }
    // A read that asks for `target` bytes makes libssh open the window that far; the data
    // itself has already gone to the callbacks, so this returns nothing.
    const int n = ssh_channel_read_timeout(c.ch, scratch.data(), uint32_t(target), 0, 0);
    if (n > 0)
        Chan::on_data(nullptr, c.ch, scratch.data(), uint32_t(n), 0, &c);
    c.received = 0;
    c.window_set = true;
}

int step_open(Chan& c) {
    using Kind = OpenRequest::Kind;
    const OpenRequest& s = c.open_request;
    if (c.stage == 0) {
        const int rc = s.kind == Kind::TCPIP ? ssh_channel_open_forward(c.ch, s.argument.constData(), s.port,
                                                                        s.origin.constData(), s.origin_port)
                                             : ssh_channel_open_session(c.ch);
        if (rc != SSH_OK || s.kind == Kind::TCPIP)
            return rc;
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

// Sends what the user queued, then the end of file and the close the user asked for.
void step_user_output(Chan& c, ssh_session session) {
    auto& s = *c.shared;
    bool eof_wanted = false, close_wanted = false;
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
    }
    if (c.remote_closed || c.close_sent)
        return;
    const qsizetype left = c.sending.size() - c.sent;
    if (left > 0 && !(ssh_get_poll_flags(session) & SSH_WRITE_PENDING)) {
        const qsizetype n = std::min<qsizetype>({left, qsizetype(ssh_channel_window_size(c.ch)), kWriteSlice});
        if (n > 0) {
            const int written = ssh_channel_write(c.ch, c.sending.constData() + c.sent, uint32_t(n));
            if (written > 0)
                c.sent += written;
        }
    }
    if (c.sent < c.sending.size())
        return;
    if (eof_wanted && !c.eof_sent) {
        ssh_channel_send_eof(c.ch);
        c.eof_sent = true;
    }
    if (close_wanted) {
        ssh_channel_close(c.ch);
        c.close_sent = true;
    }
}

// Local socket to channel: only as much as the channel's window takes (back-pressure
// towards the local peer), and only while libssh has nothing waiting for the socket.
void tunnel_local_to_channel(Chan& c, ssh_session session, std::vector<char>& scratch) {
    if (!(c.local_ready & (POLLIN | POLLHUP | POLLERR)) || c.local_eof || c.remote_closed)
        return;
    for (int round = 0; round < 4; ++round) {
        if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING)
            return;
        const qsizetype room = std::min<qsizetype>(qsizetype(ssh_channel_window_size(c.ch)), kWriteSlice);
        if (room <= 0)
            return;
        const ssize_t n = ::recv(c.fd, scratch.data(), std::size_t(room), 0);
        if (n > 0) {
            if (ssh_channel_write(c.ch, scratch.data(), uint32_t(n)) < 0) {
                c.local_eof = true;
                c.remote_closed = true; // nothing more can be carried
                return;
            }
            continue;
        }
        if (n == 0) {
            c.local_eof = true;
            if (!c.eof_sent) {
                ssh_channel_send_eof(c.ch);
                c.eof_sent = true;
            }
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            c.local_eof = c.local_shut = true; // reset by the local peer: both ways end
            c.to_local.clear();
            c.to_local_off = 0;
        }
        return;
    }
}

// Channel to local socket; the end of the channel's data becomes a half-close.
void tunnel_channel_to_local(Chan& c) {
    while (c.pending_local() > 0) {
        const ssize_t n =
            ::send(c.fd, c.to_local.constData() + c.to_local_off, std::size_t(c.pending_local()), MSG_NOSIGNAL);
        if (n > 0) {
            c.to_local_off += n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        c.local_eof = c.local_shut = true; // the local peer is gone
        c.to_local.clear();
        c.to_local_off = 0;
        return;
    }
    if (c.pending_local() == 0) {
        c.to_local.clear();
        c.to_local_off = 0;
        if (c.remote_eof && !c.local_shut) {
            ::shutdown(c.fd, SHUT_WR);
            c.local_shut = true;
        }
    }
}

} // namespace

void Loop::tunnel_opened(Chan& c) { log().debug(QStringLiteral("Tunnel %1 open").arg(c.label)); }

void Loop::finish_tunnel_conn(Chan& c) {
    c.drop_channel();
    c.close_fd();
    c.phase = Chan::Phase::DONE;
}

// The open ends with text as its error for the waiting user, and the channel is gone.
void Loop::fail_open(Chan& c, const QString& text) {
    c.mark_shared([&](ChannelShared& s) {
        s.open_done = true;
        s.open_error = text;
    });
    if (c.fd >= 0)
        log().error(QStringLiteral("Error in Handler.handle(): %1").arg(text));
    c.drop_channel();
    c.close_fd();
    c.phase = Chan::Phase::DONE;
}

// An open that must not wait for a free session slot fails at once.
void Loop::refuse_at_limit(Chan& c) {
    fail_open(c, open_what(c) + QStringLiteral(": the server takes no more sessions now"));
}

void Loop::step_opening(Chan& c, Clock::time_point now, int& sessions) {
    // Session channels beyond the server's limit per connection (OpenSSH's MaxSessions)
    // wait for a slot instead of failing, unless their open says it would rather fail.
    const bool session = c.open_request.kind != OpenRequest::Kind::TCPIP;
    const bool at_limit = session && !c.started && sessions >= m_session_limit;
    if (at_limit && !c.open_request.wait_for_slot && !c.abandoned) {
        refuse_at_limit(c);
        return;
    }
    int rc = SSH_AGAIN;
    if (!at_limit && !c.abandoned_unstarted()) {
        if (session && !c.started)
            ++sessions;
        c.started = true;
        rc = step_open(c);
    }
    if (rc == SSH_AGAIN) {
        if (c.abandoned && (now > c.give_up || !c.started)) {
            c.drop_channel();
            c.phase = Chan::Phase::DONE;
        } else if (!c.abandoned && now >= c.deadline) {
            c.abandoned = true;
            c.give_up = now + kAbandonedOpenLimit;
            const QString text = open_what(c) + QStringLiteral(": no answer from the server in time");
            c.mark_shared([&](ChannelShared& s) {
                s.open_done = s.open_timed_out = true;
                s.open_error = text;
            });
            if (c.fd >= 0) {
                log().error(QStringLiteral("Error in Handler.handle(): %1").arg(text));
                c.close_fd();
            }
        }
        return;
    }
    if (rc == SSH_ERROR && session && c.stage == 0 && !c.abandoned && sessions > 1 && !session_failed()) {
        // Refused while others are open: that many is the server's limit. Try again later
        // on a fresh channel.
        m_session_limit = sessions - 1;
        --sessions;
        log().debug(
            QStringLiteral("The server takes %1 session channels at once; further opens wait").arg(m_session_limit));
        if (!c.open_request.wait_for_slot) {
            refuse_at_limit(c);
            return;
        }
        c.drop_channel();
        c.ch = ssh_channel_new(m_session);
        c.started = false;
        if (c.ch) {
            c.install_callbacks();
            return;
        }
    }
    if (rc == SSH_OK && !c.abandoned) {
        c.phase = Chan::Phase::OPEN;
        c.mark_shared([](ChannelShared& s) { s.open_done = true; });
        if (c.fd >= 0)
            tunnel_opened(c);
        reopen_window(c, m_scratch);
        return;
    }
    if (rc == SSH_OK)
        c.phase = Chan::Phase::OPEN; // abandoned: close it again
    fail_open(c, open_what(c) + QStringLiteral(": ") + session_error());
}

void Loop::step_channels() {
    const auto now = Clock::now();
    int sessions = 0;
    for (const auto& c : m_chans)
        if (c->open_request.kind != OpenRequest::Kind::TCPIP && c->started && c->phase != Chan::Phase::DONE)
            ++sessions;
    for (std::size_t i = 0; i < m_chans.size(); ++i) {
        Chan& c = *m_chans[i];
        if (c.phase == Chan::Phase::OPENING) {
            step_opening(c, now, sessions);
            continue;
        }
        if (c.phase != Chan::Phase::OPEN)
            continue;
        if (c.shared) {
            bool released = false;
            {
                std::lock_guard lock(c.shared->m);
                released = c.shared->released;
            }
            if (released) {
                c.drop_channel();
                c.phase = Chan::Phase::DONE;
                continue;
            }
            step_user_output(c, m_session);
            reopen_window(c, m_scratch);
            continue;
        }
        // a tunnel connection
        if (c.fd < 0) {
            finish_tunnel_conn(c);
            continue;
        }
        tunnel_local_to_channel(c, m_session, m_scratch);
        tunnel_channel_to_local(c);
        c.local_ready = 0;
        const bool drained = c.pending_local() == 0;
        if ((c.remote_closed && drained) || (c.local_eof && c.local_shut) || (c.local_shut && c.remote_closed)) {
            finish_tunnel_conn(c);
            continue;
        }
        reopen_window(c, m_scratch);
    }
    // A freed session slot lets a waiting open go on the next turn, which must not wait
    // for the poll's timeout.
    if (std::erase_if(m_chans, [](const std::unique_ptr<Chan>& c) { return c->phase == Chan::Phase::DONE; }) > 0)
        wake();
}

void Loop::accept_on(Tunnel& t) {
    for (int i = 0; i < 64; ++i) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(t.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                t.paused_until = Clock::now() + std::chrono::milliseconds(100); // out of resources: breathe
            return;
        }
        prepare_socket(fd, true);
        char host[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        auto c = std::make_unique<Chan>();
        c->fd = fd;
        c->tunnel = &t;
        c->label = QStringLiteral("%1:%2 to %3:%4")
                       .arg(QString::fromLatin1(host))
                       .arg(ntohs(peer.sin_port))
                       .arg(QString::fromUtf8(t.target))
                       .arg(t.port);
        OpenRequest open_request;
        open_request.kind = OpenRequest::Kind::TCPIP;
        open_request.argument = t.target;
        open_request.port = t.port;
        open_request.origin = host;
        open_request.origin_port = ntohs(peer.sin_port);
        open_request.bulk = true;
        add_chan(std::move(c), open_request, Clock::now() + t.open_timeout);
    }
}

void Loop::step_tunnels() {
    for (auto& t : m_tunnels) {
        bool stop = false;
        {
            std::lock_guard lock(t->control->m);
            stop = t->control->stop_wanted;
        }
        if (!stop)
            continue;
        ::close(t->fd);
        t->fd = -1;
        for (auto& c : m_chans)
            if (c->tunnel == t.get()) {
                c->tunnel = nullptr;
                if (c->phase == Chan::Phase::OPEN)
                    finish_tunnel_conn(*c);
                else
                    c->close_fd(); // an open still on its way is freed when it ends
            }
        std::lock_guard lock(t->control->m);
        t->control->stopped = true;
        t->control->cv.notify_all();
    }
    std::erase_if(m_tunnels, [](const std::unique_ptr<Tunnel>& t) { return t->fd < 0; });
    std::erase_if(m_chans, [](const std::unique_ptr<Chan>& c) { return c->phase == Chan::Phase::DONE; });
}

void Loop::keep_alive(Clock::time_point now) {
    if (m_rx.in_packets != m_rx_seen) {
        m_rx_seen = m_rx.in_packets;
        m_keepalive_misses = 0;
        m_next_keepalive = now + kKeepAliveIdle;
        return;
    }
    if (now < m_next_keepalive)
        return;
    if (m_keepalive_misses >= kKeepAliveMisses) {
        fail_all(QStringLiteral("The connection to %1 was lost: the server did not answer %2 keep-alive requests")
                     .arg(m_name)
                     .arg(kKeepAliveMisses),
                 true);
        return;
    }
    // OpenSSH answers the keepalive@openssh.com global request (with a failure reply);
    // any packet from the server counts as the answer.
    ssh_send_keepalive(m_session);
    ++m_keepalive_misses;
    m_next_keepalive = now + kKeepAliveRetry;
    log().debug(QStringLiteral("Keep-alive %1 to %2").arg(m_keepalive_misses).arg(m_name));
}

void Loop::fail_all(const QString& reason, bool lost) {
    if (!m_ok.exchange(false))
        return;
    {
        std::lock_guard lock(m_mutex);
        m_failure = reason;
    }
    m_failure_text = reason;
    if (lost)
        log().warning(reason);
    for (auto& c : m_chans) {
        c->mark_shared([&](ChannelShared& s) {
            s.failed = true;
            s.failure = reason;
            if (!s.open_done) {
                s.open_done = true;
                s.open_error = reason;
            }
        });
        c->close_fd();
    }
    for (auto& t : m_tunnels) {
        std::lock_guard lock(t->control->m);
        t->control->stop_wanted = true;
    }
    if (lost) {
        // Under its own lock, so that whoever clears the handler knows it is not running.
        std::lock_guard lock(m_handler_mutex);
        if (m_lost_handler)
            m_lost_handler(reason);
    }
}

void Loop::teardown() {
    const QString closed = QStringLiteral("the SSH connection is closed");
    {
        // The reason goes in with the end of requests: a request refused from now on tells it.
        std::lock_guard lock(m_mutex);
        if (m_failure.isEmpty())
            m_failure = closed;
        m_running = false;
    }
    run_tasks(); // requests that came in meanwhile: they fail at once
    fail_all(closed, false);
    step_tunnels();
    for (auto& c : m_chans) {
        c->drop_channel();
        c->close_fd();
    }
    m_chans.clear();
}

} // namespace orben::sshloop
