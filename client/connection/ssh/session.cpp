/*
 * Connects on the calling thread, hands the libssh session to a loop that runs on its own thread,
 * and turns each blocking open into a request that loop carries out. The exec, shell, subsystem
 * and direct-tcpip calls differ only in the OpenRequest they fill; open_channel queues it and
 * sleeps until the loop reports the result in state both threads share under its mutex. Nothing
 * here touches libssh once the loop has started.
 */
#include "client/connection/ssh/session.h"

#include "client/connection/ssh/channel.h"
#include "client/connection/ssh/connect.h"
#include "client/connection/ssh/error.h"
#include "client/connection/ssh/loop.h"
#include "client/connection/ssh/tunnel.h"
#include "client/logging.h"

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("ssh.transport")); }

// A bound beyond the loop's own deadline: the loop always answers an open by then, this
// only keeps a caller from waiting forever should it not.
constexpr std::chrono::seconds kOpenSlack{5};

} // namespace

std::shared_ptr<SshSession> SshSession::connect(const SshConnectOptions& o) {
    // Throws before any SshSession exists, so a failed connect leaves no half-built object behind.
    sshconnect::Connected connected = sshconnect::connect(o);
    std::shared_ptr<SshSession> self(new SshSession);
    self->m_host = o.host;
    self->m_port = o.port;
    self->m_username = o.username;
    self->m_host_key = connected.host_key;
    self->m_request_timeout = o.request_timeout;
    self->m_loop = std::make_unique<sshloop::Loop>(connected.session, QStringLiteral("%1:%2").arg(o.host).arg(o.port));
    // Started last: from here the loop's thread owns the libssh session.
    self->m_loop->start();
    log().info(QStringLiteral("Connected to %1:%2 as %3").arg(o.host).arg(o.port).arg(o.username));
    return self;
}

SshSession::~SshSession() = default; // the loop disconnects and joins its thread

void SshSession::close() {
    if (!m_loop)
        return;
    // Read before the close, so a connection that was already lost logs nothing here.
    const bool was_connected = m_loop->ok();
    m_loop->close();
    if (was_connected)
        log().debug(QStringLiteral("Closed the connection to %1:%2").arg(m_host).arg(m_port));
}

bool SshSession::is_connected() const { return m_loop && m_loop->ok(); }

QString SshSession::failure() const { return m_loop && !m_loop->ok() ? m_loop->failure() : QString(); }

void SshSession::set_lost_handler(std::function<void(const QString&)> handler) {
    m_loop->set_lost_handler(std::move(handler));
}

// Runs on the caller's thread. The returned channel holds this session through shared_from_this(),
// which works because connect() hands sessions out only as shared_ptr.
std::unique_ptr<SshChannel> SshSession::open_channel(const QString& what, const sshloop::OpenRequest& open_request) {
    auto shared = m_loop->open(open_request, m_request_timeout);
    std::unique_lock lock(shared->m);
    // With the default request timeout this waits at most 20 s + 5 s = 25 s. The predicate is
    // tested before sleeping, so an answer that came before the wait is not missed.
    if (!shared->cv.wait_for(lock, m_request_timeout + kOpenSlack, [&] { return shared->open_done; })) {
        // Set under the mutex: step_opening then gives the open up without reporting an error, and
        // closes the channel should the server still confirm it.
        shared->released = true;
        throw SshError(what.toStdString() + ": no answer from the transport in time");
    }
    if (!shared->open_error.isEmpty()) {
        // The loop's own errors already begin with the same words (open_what), as in "Unable to
        // start a shell: the server closed the channel"; the prefix goes only before other texts.
        // Wording changed on one side alone would show twice.
        const QString text =
            shared->open_error.startsWith(what) ? shared->open_error : what + QStringLiteral(": ") + shared->open_error;
        if (shared->failed)
            throw SshClosedError(text.toStdString());
        throw SshError(text.toStdString());
    }
    // The lock refers to a mutex inside shared, so it is let go before shared moves into the
    // channel.
    lock.unlock();
    const auto kind =
        open_request.kind == sshloop::OpenRequest::Kind::TCPIP ? SshChannel::Kind::TCPIP : SshChannel::Kind::SESSION;
    return std::make_unique<SshChannel>(shared_from_this(), std::move(shared), kind);
}

std::unique_ptr<SshChannel> SshSession::exec(const QByteArray& command) {
    sshloop::OpenRequest open_request;
    open_request.kind = sshloop::OpenRequest::Kind::EXEC;
    open_request.argument = command;
    return open_channel(QStringLiteral("Unable to run the command"), open_request);
}

std::unique_ptr<SshChannel> SshSession::shell(const QByteArray& term, int width, int height) {
    sshloop::OpenRequest open_request;
    open_request.kind = sshloop::OpenRequest::Kind::SHELL;
    // The terminal name travels as the argument: step_open sends it with the PTY request, and the
    // shell request that follows carries none.
    open_request.argument = term;
    open_request.width = width;
    open_request.height = height;
    return open_channel(QStringLiteral("Unable to start a shell"), open_request);
}

std::unique_ptr<SshChannel> SshSession::subsystem(const QByteArray& name, bool wait_for_slot) {
    sshloop::OpenRequest open_request;
    open_request.kind = sshloop::OpenRequest::Kind::SUBSYSTEM;
    open_request.argument = name;
    // Lets grow_window double the receive window while a round trip brings half of it or more.
    open_request.bulk = true;
    open_request.wait_for_slot = wait_for_slot;
    return open_channel(QStringLiteral("Unable to start the %1 subsystem").arg(QString::fromUtf8(name)), open_request);
}

std::unique_ptr<SshChannel> SshSession::direct_tcpip(const QString& host, int port, const QString& origin_host,
                                                     int origin_port) {
    sshloop::OpenRequest open_request;
    // Not a session channel, so it neither takes nor waits for a session slot, and the open is
    // complete without a further request.
    open_request.kind = sshloop::OpenRequest::Kind::TCPIP;
    open_request.argument = host.toUtf8();
    open_request.port = port;
    open_request.origin = origin_host.toUtf8();
    open_request.origin_port = origin_port;
    open_request.bulk = true;
    return open_channel(QStringLiteral("Unable to open a tunnel channel to %1:%2").arg(host).arg(port), open_request);
}

std::shared_ptr<SshTunnel> SshSession::serve_tunnel(sock::socket_t listen_fd, const QString& target, int port,
                                                    int local_port) {
    // Opens no channel yet: accept_on queues one per accepted connection, and a target that cannot
    // be reached shows up only in the log.
    auto control = m_loop->serve(listen_fd, target.toUtf8(), port, m_request_timeout);
    return std::make_shared<SshTunnel>(shared_from_this(), std::move(control), local_port);
}

} // namespace orben
