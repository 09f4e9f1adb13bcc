#include "client/cloud/link.h"

#include "client/connection/free_port.h"
#include "client/connection/hpcclient.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThread>

#include <chrono>
#include <stdexcept>

namespace orben {
namespace {

// The tunnel listener binds on a thread of its own after forward_port has returned; callers
// here use the port at once (the console lookup right after start-up, the viewer right after
// its forward), so wait until it accepts, for a few seconds at most. The probe is an empty
// connection, which the tunnel carries and closes like any other.
void wait_until_listening(int port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        QTcpSocket probe;
        probe.setProxy(QNetworkProxy::NoProxy);
        probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        if (probe.waitForConnected(200)) {
            probe.abort();
            return;
        }
        QThread::msleep(10);
    }
}

CommandResult read_streams(ExecStreams& streams) {
    streams.in.close(); // the command reads nothing beyond its variables
    CommandResult result;
    result.out = QString::fromUtf8(streams.out.readAll()).trimmed();
    result.err = QString::fromUtf8(streams.err.readAll()).trimmed();
    // Both streams have ended, so the command has too: its status tells a refusal that
    // printed nothing from an empty answer.
    result.exit_status = streams.channel->exit_status();
    streams.channel->close();
    return result;
}

class HpcCloudLink : public CloudLink {
public:
    HpcCloudLink(std::shared_ptr<HpcConnection> ssh, CloudLinkOptions options)
        : m_ssh(std::move(ssh)), m_login(m_ssh->login_info()), m_options(std::move(options)) {}

    LoginInfo login_info() const override { return m_login; }

    CommandResult run(const QString& command, const OrderedEnv& env) override {
        CommandEnvironment variables;
        for (const auto& [name, value] : env)
            variables.emplace_back(name, value);
        ExecStreams streams = m_ssh->cleanExec(command, variables);
        return read_streams(streams);
    }

    void forward(int local_port, const QString& host, int port) override {
        m_ssh->forward_port(local_port, host, port, false);
        wait_until_listening(local_port);
    }

    int free_port() override { return find_free_port(); }

    CommandResult read_console_list(int api_port) override {
        SshConnectOptions o;
        o.host = QStringLiteral("127.0.0.1");
        o.port = api_port;
        o.username = m_login.username;
        o.password = m_login.passwd;
        // The key is the controller's, whatever local port the forward got this time.
        o.known_hosts_host = CLOUD_CONTROLLER;
        o.known_hosts_port = CONTROLLER_SSH_PORT;
        o.known_hosts_file = m_options.known_hosts_file;
        o.confirm_unknown_host = m_options.confirm_unknown_host;
        const std::shared_ptr<SshSession> controller = SshSession::connect(o);
        // Read once, then closed: the connection is not reused.
        struct Closer {
            SshSession& s;
            ~Closer() { s.close(); }
        } closer{*controller};
        ExecStreams streams = clean_exec(*controller, QStringLiteral("cat /tmp/servers.txt"));
        return read_streams(streams);
    }

private:
    std::shared_ptr<HpcConnection> m_ssh;
    LoginInfo m_login;
    CloudLinkOptions m_options;
};

} // namespace

std::shared_ptr<CloudLink> make_hpc_cloud_link(std::shared_ptr<HpcConnection> ssh, CloudLinkOptions options) {
    if (!ssh)
        throw std::invalid_argument("make_hpc_cloud_link: no connection");
    return std::make_shared<HpcCloudLink>(std::move(ssh), std::move(options));
}

} // namespace orben
