#include "client/connection/ssh/loop.h"

#include "client/connection/ssh/loop_chan.h"
#include "client/logging.h"

#include <libssh/server.h> // ssh_send_keepalive, which clients use too

#include <algorithm>
#include <cstdlib>

// Debug and sanitizer builds check that libssh is used on the loop's thread only.
#if defined(ORBEN_SANITIZE) || !defined(QT_NO_DEBUG)
#define ORBEN_CHECK_LOOP_THREAD 1
#else
#define ORBEN_CHECK_LOOP_THREAD 0
#endif

namespace orben::sshloop {
namespace {

const Logger& log() { return get_logger(QStringLiteral("ssh.transport")); }

} // namespace

void ChannelShared::append_stderr(const char* data, qsizetype size) {
    if (stderr_mark == 0)
        stderr_dropped = 0; // the last line that said so has been read
    in[1].append(data, size);
    const qsizetype body = in[1].size() - stderr_mark;
    if (body <= kStderrLimit)
        return;
    const qsizetype drop = body - kStderrLimit;
    stderr_dropped += drop;
    const QByteArray line = "[" + QByteArray::number(stderr_dropped) + " earlier bytes of standard error dropped]\n";
    in[1].drop(stderr_mark + drop);
    in[1].prepend(line);
    stderr_mark = line.size();
}

Loop::Loop(ssh_session session, QString name)
    : m_session(session), m_name(std::move(name)), m_scratch(new char[std::size_t(kBulkWindow)]) {
    ssh_set_blocking(m_session, 0);
    ssh_set_counters(m_session, &m_tx, &m_rx);
    m_event = ssh_event_new();
    ssh_event_add_session(m_event, m_session);
    m_socket = ssh_get_fd(m_session);
    m_socket_id = sock::socket_id(m_socket);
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
    sock::close_if_same(m_socket, m_socket_id);
}

void Loop::start() {
    m_last_rx = Clock::now();
    m_next_keepalive = m_last_rx + kKeepAliveIdle;
    m_thread = std::thread([this] { run(); });
}

void Loop::close() {
    m_close_wanted = true;
    wake();
    if (std::this_thread::get_id() == m_loop_thread.load())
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
        auto c = std::make_unique<UserChan>();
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

std::shared_ptr<TunnelControl> Loop::serve(sock::socket_t listen_fd, const QByteArray& target, int port,
                                           std::chrono::milliseconds open_timeout) {
    auto control = std::make_shared<TunnelControl>();
    control->listen_fd = listen_fd;
    sock::make_nonblocking(listen_fd);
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
        std::lock_guard lock(control->m);
        sock::close_socket(std::exchange(control->listen_fd, sock::kNoSocket));
        control->stopped = true;
    }
    return control;
}

void Loop::add_chan(std::unique_ptr<Chan> c, const OpenRequest& open_request, Clock::time_point deadline) {
    check_thread("add_chan");
    c->open_request = open_request;
    c->deadline = deadline;
    auto* user = c->as_user();
    if (!m_ok) {
        if (user)
            user->mark([this](ChannelShared& s) {
                s.failed = s.open_done = true;
                s.failure = s.open_error = m_failure_text;
            });
        return;
    }
    c->ch = ssh_channel_new(m_session);
    if (!c->ch) {
        if (user)
            user->mark([this](ChannelShared& s) {
                s.open_done = true;
                s.open_error = session_error();
            });
        return;
    }
    // Before the open: a tunnel's target may send the moment the channel is confirmed.
    c->install_callbacks();
    m_chans.push_back(std::move(c));
}

void Loop::check_thread(const char* where) const {
    if constexpr (ORBEN_CHECK_LOOP_THREAD) {
        const std::thread::id loop = m_loop_thread.load();
        if (loop == std::thread::id() || loop == std::this_thread::get_id())
            return;
        log().error(QStringLiteral("libssh used off the transport's thread (%1)").arg(QString::fromLatin1(where)));
        std::abort();
    }
}

void Loop::run() {
    m_loop_thread = std::this_thread::get_id();
    std::vector<sock::PollEntry> fds;
    std::vector<std::pair<int, void*>> owners; // 0 wake-up, 1 session, 2 listener, 3 tunnel connection
    while (!m_close_wanted && m_ok) {
        const auto now = Clock::now();
        fds.clear();
        owners.clear();
        fds.push_back({m_wakeup.fd(), sock::kPollIn, 0});
        owners.emplace_back(0, nullptr);
        const bool write_pending = ssh_get_poll_flags(m_session) & SSH_WRITE_PENDING;
        fds.push_back({ssh_get_fd(m_session), short(sock::kPollIn | (write_pending ? sock::kPollOut : 0)), 0});
        owners.emplace_back(1, nullptr);
        for (auto& t : m_tunnels)
            if (t->fd != sock::kNoSocket && now >= t->paused_until) {
                fds.push_back({t->fd, sock::kPollIn, 0});
                owners.emplace_back(2, t.get());
            }
        for (auto& chan : m_chans) {
            auto* c = chan->as_tunnel();
            if (!c || c->fd == sock::kNoSocket || c->life().state() != OpenState::OPEN)
                continue;
            short events = 0;
            if (c->pending_local() > 0)
                events |= sock::kPollOut;
            if (c->st.reads_local() && !write_pending && ssh_channel_window_size(c->ch) > 0)
                events |= sock::kPollIn;
            if (events) {
                fds.push_back({c->fd, events, 0});
                owners.emplace_back(3, c);
            }
        }
        if (sock::poll_sockets(fds.data(), fds.size(), poll_timeout(now)) < 0) {
            const std::string why = sock::socket_error_text(sock::last_socket_error());
            fail_all(QStringLiteral("The transport's poll failed: %1").arg(QString::fromStdString(why)), true);
            break;
        }
        if (fds[0].revents)
            m_wakeup.drain();
        run_tasks();
        // libssh handles every whole packet it has read before its read returns, so with
        // nothing new on the session socket there is nothing for it to do (each of its
        // turns is a poll of its own).
        if (fds[1].revents)
            pump_session();
        if (!m_ok)
            break;
        // OpenSSH's sshd sets TCP_NODELAY only on sessions with a terminal, so its Nagle
        // algorithm holds a small packet back while an earlier one is unacknowledged. Right
        // after the login it sends one of its own (the host keys announcement) just before
        // answering the first channel open, and that answer then waited for this side's
        // delayed ACK (40 ms of every login). Acknowledged at once while an open or a
        // channel request awaits its answer.
        if ((fds[1].revents & sock::kPollIn) && answer_awaited())
            sock::ack_at_once(m_socket);
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            if (owners[i].first == 2)
                accept_on(*static_cast<Tunnel*>(owners[i].second));
            else
                static_cast<TunnelConn*>(owners[i].second)->local_ready = fds[i].revents;
        }
        step_channels();
        step_tunnels();
        keep_alive(Clock::now());
        // Last: libssh may hand over data in any call that sends (a write into a closed
        // window reads what the server sent meanwhile).
        wake_readers();
    }
    const bool polite = m_ok; // closed by the client, not lost
    teardown();
    // After the channels: libssh frees every channel of the session when it disconnects.
    if (polite)
        ssh_disconnect(m_session);
    m_loop_thread = std::thread::id();
}

int Loop::poll_timeout(Clock::time_point now) const {
    // At least once a second: deadlines of pending opens and the keep-alive are checked
    // on the turn after they pass.
    auto next = std::min(m_next_keepalive, now + std::chrono::seconds(1));
    for (const auto& c : m_chans) {
        if (c->life().opening() && !c->given_up)
            next = std::min(next, c->deadline);
        if (c->life().state() == OpenState::CLOSING)
            next = std::min(next, c->closing_until);
    }
    for (const auto& t : m_tunnels)
        if (t->paused_until > now)
            next = std::min(next, t->paused_until);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return int(std::clamp<long long>(ms + 1, 0, 1000));
}

bool Loop::answer_awaited() const {
    return std::any_of(m_chans.begin(), m_chans.end(), [](const auto& c) {
        const OpenState state = c->life().state();
        return state == OpenState::OPENING || state == OpenState::REQUESTING;
    });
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
    check_thread("pump_session");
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
        if (auto* user = c->as_user())
            user->mark([&](ChannelShared& s) {
                s.failed = true;
                s.failure = reason;
                if (!s.open_done) {
                    s.open_done = true;
                    s.open_error = reason;
                }
            });
        else
            static_cast<TunnelConn&>(*c).close_fd();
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
    for (auto& c : m_chans)
        c->release();
    m_chans.clear();
}

} // namespace orben::sshloop
