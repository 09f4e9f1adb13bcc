#pragma once
// The cloud work behind the cloud window, without widgets: the three start-up forwards to
// the controller, the project and instance lists from the OpenStack client on the login
// host, and the console lookup and forward of an instance. It reaches the cloud only through
// a CloudLink, which the cloud login's SSH connection provides (cloud_link.h).
#include "client/cloud/lists.h"
#include "client/config.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace orben {

// The cloud controller and the fixed ports of the cloud side.
inline const QString CLOUD_CONTROLLER = QStringLiteral("192.168.101.200");
inline constexpr int CONTROLLER_SSH_PORT = 22;
inline constexpr int CONTROLLER_WEB_PORT = 80;
inline constexpr int CONSOLE_PROXY_PORT = 6082; // also the local port of its forward
inline const QString IDENTITY_ENDPOINT = QStringLiteral("http://192.168.101.182:5000/v3");

// The local ends of the forwards to the controller's SSH service and its dashboard.
struct LocalPorts {
    int api = 0;
    int web = 0;
};

// Environment variables in the order they are handed to a remote command.
using OrderedEnv = QList<QPair<QString, QString>>;

struct CommandResult {
    QString out;         // standard output, UTF-8, trimmed
    QString err;         // standard error, UTF-8, trimmed
    int exit_status = 0; // -1: ended by a signal or reported none
};

// The cloud answered a listing with an error instead of a list. The text is the sentence the
// user reads: "The cloud refused the project list: " and the OpenStack client's own words.
class CloudListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why an instance's console could not be forwarded.
enum class ConsoleFailure {
    LIST_UNREADABLE, // the controller's console list could not be read
    NOT_LISTED,      // the list holds no console for the instance
    NOT_FORWARDED,   // the forward to the console could not be set up
};
struct ConsoleProblem {
    ConsoleFailure failure = ConsoleFailure::NOT_LISTED;
    QString detail; // the error behind it, for the log and the details; may be empty
};

// What the user reads: that the console of instance (its name as listed) cannot be reached,
// why in plain words, and what to try; support names whom to ask.
QString console_problem_text(const QString& instance, const ConsoleProblem& problem, const QString& support);

// What the cloud operations need of the cloud login's connection. All of it may be called
// from several threads at once.
class CloudLink {
public:
    virtual ~CloudLink() = default;
    virtual LoginInfo login_info() const = 0;
    // Runs command on the login host; the environment reaches it through standard input.
    virtual CommandResult run(const QString& command, const OrderedEnv& env) = 0;
    // Forwards 127.0.0.1:local_port through the connection to host:port. Throws when the
    // local port cannot be bound or the host not resolved.
    virtual void forward(int local_port, const QString& host, int port) = 0;
    // A local TCP port nobody holds at the moment.
    virtual int free_port() = 0;
    // "cat /tmp/servers.txt" on the controller over a connection of its own to 127.0.0.1 at
    // api_port (the forward to the controller's SSH service), with the host key checked
    // under the controller's address and port 22. Throws on any failure.
    virtual CommandResult read_console_list(int api_port) = 0;
};

// The OpenStack client's variables for the login (user and project domain: domain).
OrderedEnv openstack_env(const LoginInfo& login, const QString& domain);

// Sets up the three forwards of a cloud login, in this order: a free port to the
// controller's SSH service (api), a free port to its dashboard (web), and local port 6082 to
// its console proxy. A busy port 6082 (another program, or the forward of an earlier cloud
// login in this run) is logged and the manager goes on without it.
LocalPorts make_cloud_forwards(CloudLink& link);

class CloudOperations {
public:
    // domain: the directory domain name of users and projects.
    CloudOperations(std::shared_ptr<CloudLink> link, LocalPorts ports, QString domain);

    // Project names in the order listed; an empty list only when the cloud answered with
    // none. Raises CloudListError when the cloud refused the listing, SshError when the
    // command could not run. Any thread.
    QStringList get_projects() const;
    // The project's instances in the order listed; raises as get_projects. Any thread.
    QList<CloudInstance> get_instances(const QString& project) const;

    // Where the instance's console listens, with a free local port for its forward; nothing
    // when the list cannot be read or holds no (well-formed) line for the ID.
    std::optional<ConsoleTarget> find_port_to_forward(const QString& id);
    // Looks up and forwards the instance's console once; a second call reuses the forward.
    // On success pfspice() holds the local port and nothing is returned; otherwise why not.
    // One caller at a time.
    std::optional<ConsoleProblem> forward_uuid(const QString& id);
    const std::map<QString, int>& pfspice() const { return m_pfspice; }

    const LocalPorts& local_port() const { return m_ports; }
    LoginInfo login_info() const { return m_link->login_info(); }
    CloudLink& link() const { return *m_link; }

private:
    static QString listed_output(const CommandResult& r, const QString& command, const QString& what);
    // find_port_to_forward, with the reason when nothing is found.
    std::optional<ConsoleTarget> find_console(const QString& id, ConsoleProblem& problem);

    std::shared_ptr<CloudLink> m_link;
    LocalPorts m_ports;
    QString m_domain;
    std::map<QString, int> m_pfspice; // instance ID -> local console port; only grows
};

} // namespace orben
