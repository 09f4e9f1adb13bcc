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

// The listing's rows, or CloudListError with the client's own words when it gave none.
// what names the listing in the error, e.g. "the project list".
QString CloudOperations::listed_output(const CommandResult& r, const QString& command, const QString& what) {
    if (!r.err.isEmpty())
        log().warning(command + QStringLiteral(" stderr: ") + r.err);
    const std::optional<QString> refusal = listing_refusal(r.out, r.err, r.exit_status);
    if (!refusal)
        return r.out;
    log().warning(QStringLiteral("%1 ended with exit status %2").arg(command).arg(r.exit_status));
    throw CloudListError(QStringLiteral("The cloud refused %1: %2").arg(what, *refusal).toStdString());
}

QStringList CloudOperations::get_projects() const {
    const CommandResult r =
        m_link->run(QStringLiteral("openstack project list -f csv"), openstack_env(m_link->login_info(), m_domain));
    return parse_project_list(
        listed_output(r, QStringLiteral("openstack project list"), QStringLiteral("the project list")));
}

QList<CloudInstance> CloudOperations::get_instances(const QString& project) const {
    OrderedEnv env = openstack_env(m_link->login_info(), m_domain);
    env.append({QStringLiteral("OS_PROJECT_NAME"), project});
    const CommandResult r = m_link->run(QStringLiteral("openstack server list -f csv"), env);
    return parse_instance_list(listed_output(r, QStringLiteral("openstack server list"),
                                             QStringLiteral("the instance list of %1").arg(project)));
}

std::optional<ConsoleTarget> CloudOperations::find_port_to_forward(const QString& id) {
    ConsoleProblem ignored;
    return find_console(id, ignored);
}

std::optional<ConsoleTarget> CloudOperations::find_console(const QString& id, ConsoleProblem& problem) {
    CommandResult list;
    try {
        list = m_link->read_console_list(m_ports.api);
    } catch (const std::exception& e) {
        log().exception(QStringLiteral("Unable to connect to 127.0.0.1:%1").arg(m_ports.api), e);
        problem = ConsoleProblem{ConsoleFailure::LIST_UNREADABLE, QString::fromUtf8(e.what())};
        return std::nullopt;
    }
    if (!list.err.isEmpty())
        log().warning(QStringLiteral("cat /tmp/servers.txt stderr:  %1").arg(list.err));
    problem = ConsoleProblem{ConsoleFailure::NOT_LISTED, list.err};
    const std::optional<ConsoleLine> line = find_console_line(list.out, id);
    if (!line)
        return std::nullopt;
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

std::optional<ConsoleProblem> CloudOperations::forward_uuid(const QString& id) {
    if (m_pfspice.count(id)) {
        log().debug(QStringLiteral("%1 already in dict").arg(id));
        return std::nullopt;
    }
    ConsoleProblem problem;
    const std::optional<ConsoleTarget> target = find_console(id, problem);
    if (!target) {
        log().error(QStringLiteral("Unable to forward port."));
        return problem;
    }
    // Recorded only once the forward stands, so that a failed forward is tried afresh
    // on the next Connect instead of handing the viewer a port nobody listens on.
    try {
        m_link->forward(target->local_port, target->node_address, target->remote_port);
    } catch (const std::exception& e) {
        log().exception(QStringLiteral("Unable to forward port."), e);
        return ConsoleProblem{ConsoleFailure::NOT_FORWARDED, QString::fromUtf8(e.what())};
    }
    m_pfspice[id] = target->local_port;
    return std::nullopt;
}

QString console_problem_text(const QString& instance, const ConsoleProblem& problem, const QString& support) {
    const QString head = QStringLiteral("The console of %1 cannot be reached: ").arg(instance);
    switch (problem.failure) {
    case ConsoleFailure::LIST_UNREADABLE:
        return head + QStringLiteral("the cloud controller did not hand out its console list. Press Connect "
                                     "again in a minute; if it keeps failing, ask %1 for help.")
                          .arg(support);
    case ConsoleFailure::NOT_FORWARDED:
        return head + QStringLiteral("it could not be forwarded through the connection to Tessik. Press Connect "
                                     "again; if it keeps failing, close this window and log in again.");
    case ConsoleFailure::NOT_LISTED:
        break;
    }
    return head + QStringLiteral("the instance's console is not answering. An instance that was just started or "
                                 "moved gets its console within a minute: press Connect again then. If it stays "
                                 "unreachable, restart the instance in the Web Interface or ask %1 for help.")
                      .arg(support);
}

} // namespace orben
