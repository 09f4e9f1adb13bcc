/*
 * Ties one SSH transport, the login's details and an optional session manager together. Commands,
 * SFTP sessions, forwards and tunnels all go through the shared transport, while user lists and
 * messages go to the session manager. A lost transport is reported from its own thread: the reason
 * is stored under a mutex first, then the signal is queued to this object's thread.
 */
#include "client/connection/hpcclient.h"

#include "client/connection/free_port.h"
#include "client/connection/ssh/error.h"
#include "client/logging.h"

#include <QStringDecoder>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("hpcclient")); }

} // namespace

HpcConnection::HpcConnection(std::shared_ptr<SshSession> ssh, ConnectionInfo info,
                             std::shared_ptr<SessionManager> session_manager, QObject* parent)
    : QObject(parent), m_ssh(std::move(ssh)), m_info(std::move(info)), m_session_manager(std::move(session_manager)) {
    // A null transport is accepted: cleanExec() then throws SshClosedError, get_sftpclient()
    // returns null and start_forward() only logs.
    if (!m_ssh)
        return;
    // The transport calls this on its own thread; the signal goes out on this object's.
    // The destructor clears the handler, and the transport never runs it concurrently
    // with that, so `this` is alive whenever it runs.
    m_ssh->set_lost_handler([this](const QString& reason) {
        {
            // Held for the assignment only, and done before the signal is queued, so a slot of
            // connection_lost already finds lost_reason() set.
            std::lock_guard lock(m_lost_mutex);
            m_lost_reason = reason;
        }
        // The lambda owns a copy of reason because it runs later; Qt drops the queued call if this
        // object is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, reason] { emit connection_lost(reason); }, Qt::QueuedConnection);
    });
}

std::optional<QString> HpcConnection::lost_reason() const {
    std::lock_guard lock(m_lost_mutex);
    return m_lost_reason;
}

HpcConnection::~HpcConnection() {
    // The transport is shared and may outlive this object, whose address the handler captured.
    if (m_ssh)
        m_ssh->set_lost_handler({});
}

std::shared_ptr<SftpSession> HpcConnection::get_sftpclient() {
    if (!m_ssh || !m_ssh->is_connected())
        return nullptr;
    return SftpSession::open(m_ssh);
}

ExecStreams HpcConnection::cleanExec(const QString& command, const CommandEnvironment& env) {
    if (!m_ssh)
        throw SshClosedError("The SSH connection is closed");
    return clean_exec(*m_ssh, command, env);
}

QString HpcConnection::cleanerExec(const QString& command) {
    ExecStreams streams = cleanExec(command);
    const QByteArray output = streams.out.readAll();
    // Stateless makes a multi-byte character cut off at the end of the output count as an error
    // instead of being held back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(output);
    if (decoder.hasError())
        throw std::runtime_error("The output of the command is not valid UTF-8");
    return text.trimmed();
}

QString HpcConnection::check_forward(int local_port, const QString& remote_host) {
    require_free_port(local_port);
    return resolve_ipv4(remote_host);
}

void HpcConnection::forward_port(int local_port, const QString& remote_host, int remote_port, bool listen_all) {
    // The check runs first, even on a closed connection, so a busy port or an unknown host throws
    // before the closed state is looked at.
    start_forward(local_port, remote_host, check_forward(local_port, remote_host), remote_port, listen_all);
}

void HpcConnection::start_forward(int local_port, const QString& remote_host, const QString& address, int remote_port,
                                  bool listen_all) {
    if (!m_ssh || !m_ssh->is_connected()) { // closed: nothing could be carried
        log().warning(QStringLiteral("Could not forwards %1:%2:%3").arg(local_port).arg(remote_host).arg(remote_port));
        return;
    }
    // Binds the port anew, as the check released it. The constructor may throw here, and then
    // nothing has been added to m_forwards.
    auto server = std::make_shared<ForwardServer>(local_port, address, remote_port, listen_all, m_ssh);
    server->start();
    m_forwards.push_back(Forward{ActiveForward{local_port, remote_host, remote_port, listen_all}, server});
}

QList<ActiveForward> HpcConnection::active_forwards() const {
    QList<ActiveForward> running;
    // Entries whose tunnel ended by itself stay in m_forwards and are only filtered out here. The
    // vector has no lock, so starting, listing and stopping forwards must not overlap.
    for (const Forward& f : m_forwards)
        if (f.server->is_running())
            running.append(f.info);
    return running;
}

void HpcConnection::stop_forward(int local_port) {
    for (auto it = m_forwards.begin(); it != m_forwards.end(); ++it) {
        if (it->info.local_port != local_port)
            continue;
        it->server->close();
        log().info(QStringLiteral("Stopped the forward of local port %1").arg(local_port));
        // Erasing invalidates the iterator, hence the return straight after it.
        m_forwards.erase(it);
        return;
    }
}

std::shared_ptr<DetachedTunnel> HpcConnection::make_tunnel(int local_port, const QString& target_address,
                                                           int target_port) {
    return orben::make_tunnel(local_port, target_address, target_port, m_ssh);
}

UserMap user_map(const QList<UserInfo>& users) {
    UserMap map;
    for (const UserInfo& u : users) {
        // A linear search keeps list order: uids 1001 (a), 1002 (b), 1001 (c) give 1001 (c), 1002
        // (b).
        auto it = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == u.uid; });
        if (it != map.end())
            it->second = u;
        else
            map.append({u.uid, u});
    }
    return map;
}

// A connection without a session manager (none could be set up) knows only its own user.
QList<UserInfo> HpcConnection::getUserList() const {
    if (!m_session_manager)
        return {UserInfo{m_info.login_info.username, QString(), m_info.uid}};
    return m_session_manager->getUserList(m_info.login_info.username);
}

UserMap HpcConnection::get_user_map() const { return user_map(getUserList()); }

QByteArray HpcConnection::sessionMessage(const QString& command, const QString& parameters) const {
    if (!m_session_manager)
        return {};
    return m_session_manager->sessionMessage(command, parameters);
}

void HpcConnection::close() {
    // m_forwards is left alone; its entries drop out of active_forwards() once their tunnels stop
    // running.
    if (m_ssh)
        m_ssh->close();
}

} // namespace orben
