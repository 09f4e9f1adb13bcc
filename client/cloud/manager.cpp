/*
 * Opens the tunnels of a cloud login, lists projects and instances by running the OpenStack client
 * on the login host, and finds and forwards an instance's console. make_cloud_forwards has to come
 * first, because the console list is later read through its api port. On a Connect, forward_uuid
 * asks find_port_to_forward for the target, opens the forward and records the local port in
 * m_pfspice. A failed lookup or forward is logged and leaves that map unchanged.
 */
#include "client/cloud/manager.h"

#include "client/logging.h"

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("spice")); }

// The port is known to be free just at the moment of asking, so the forward follows at once. An
// exception from it passes to the caller.
int forward_free_port(CloudLink& link, int remote_port) {
    const int port = link.free_port();
    link.forward(port, CLOUD_CONTROLLER, remote_port);
    return port;
}

} // namespace

OrderedEnv openstack_env(const LoginInfo& login, const QString& domain) {
    return OrderedEnv{
        {QStringLiteral("OS_USERNAME"), login.username},
        {QStringLiteral("OS_PASSWORD"), login.passwd},
        {QStringLiteral("OS_AUTH_URL"), IDENTITY_ENDPOINT},
        {QStringLiteral("OS_USER_DOMAIN_NAME"), domain},
        {QStringLiteral("OS_IDENTITY_API_VERSION"), QStringLiteral("3")},
        {QStringLiteral("OS_PROJECT_DOMAIN_NAME"), domain},
    };
}

LocalPorts make_cloud_forwards(CloudLink& link) {
    LocalPorts ports;
    ports.api = forward_free_port(link, CONTROLLER_SSH_PORT); // ml_fwd_api
    ports.web = forward_free_port(link, CONTROLLER_WEB_PORT); // ml_fwd_web
    // This forward alone may fail without ending the set-up: its local port is fixed and can be
    // busy, whereas the two above ask for a free one.
    try {                                                     // ml_fwd_spice
        link.forward(CONSOLE_PROXY_PORT, CLOUD_CONTROLLER, CONSOLE_PROXY_PORT);
    } catch (const std::exception& e) {
        log().warning(QStringLiteral("Unable to forward local port %1 to %2:%1: %3")
                          .arg(CONSOLE_PROXY_PORT)
                          .arg(CLOUD_CONTROLLER, QString::fromUtf8(e.what())));
    }
    return ports;
}

CloudOperations::CloudOperations(std::shared_ptr<CloudLink> link, LocalPorts ports, QString domain)
    : m_link(std::move(link)), m_ports(ports), m_domain(std::move(domain)) {}

QStringList CloudOperations::get_projects() const {
    const CommandResult r =
        m_link->run(QStringLiteral("openstack project list -f csv"), openstack_env(m_link->login_info(), m_domain));
    // Text on standard error does not count as failure: it is logged, and standard output is
    // parsed all the same.
    if (!r.err.isEmpty())
        log().warning(QStringLiteral("openstack project list stderr: ") + r.err);
    return parse_project_list(r.out);
}

QList<CloudInstance> CloudOperations::get_instances(const QString& project) const {
    OrderedEnv env = openstack_env(m_link->login_info(), m_domain);
    // The shared variables name no project, so the one whose servers are wanted is added to this
    // call's own list.
    env.append({QStringLiteral("OS_PROJECT_NAME"), project});
    const CommandResult r = m_link->run(QStringLiteral("openstack server list -f csv"), env);
    if (!r.err.isEmpty())
        log().warning(QStringLiteral("openstack server list stderr: ") + r.err);
    return parse_instance_list(r.out);
}

std::optional<ConsoleTarget> CloudOperations::find_port_to_forward(const QString& id) {
    CommandResult list;
    try {
        list = m_link->read_console_list(m_ports.api);
    } catch (const std::exception& e) {
        log().exception(QStringLiteral("Unable to connect to 127.0.0.1:%1").arg(m_ports.api), e);
        return std::nullopt;
    }
    if (!list.err.isEmpty())
        log().warning(QStringLiteral("cat /tmp/servers.txt stderr:  %1").arg(list.err));
    const std::optional<ConsoleLine> line = find_console_line(list.out, id);
    if (!line)
        return std::nullopt;
    // An unknown ID has already returned, so a local port is asked for when there is a line to use
    // it. parse_portinfo can still refuse the line, and the empty result then goes back to the
    // caller.
    const int local_port = m_link->free_port();
    const std::optional<ConsoleTarget> target = parse_portinfo(line->node, line->port_field, local_port);
    if (target) {
        log().debug(QStringLiteral("localport: %1").arg(target->local_port));
        log().debug(QStringLiteral("nodenumber: %1").arg(line->node));
        log().debug(QStringLiteral("remoteport: %1").arg(target->remote_port));
        log().debug(QStringLiteral("connect: %1").arg(spice_uri(target->local_port)));
    }
    return target;
}

void CloudOperations::forward_uuid(const QString& id) {
    // The map has no lock, so this test and the insertion at the end rely on the calls staying on
    // one thread.
    if (m_pfspice.count(id)) {
        log().debug(QStringLiteral("%1 already in dict").arg(id));
        return;
    }
    const std::optional<ConsoleTarget> target = find_port_to_forward(id);
    if (!target) {
        log().error(QStringLiteral("Unable to forward port."));
        return;
    }
    // Recorded only once the forward stands, so that a failed forward is tried afresh
    // on the next Connect instead of handing the viewer a port nobody listens on.
    try {
        m_link->forward(target->local_port, target->node_address, target->remote_port);
    } catch (const std::exception& e) {
        log().exception(QStringLiteral("Unable to forward port."), e);
        return;
    }
    m_pfspice[id] = target->local_port;
}

} // namespace orben
