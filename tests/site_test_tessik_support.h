#pragma once
// A Tessik login of the simulated site as the connect sequence leaves it, and the switch that
// takes the identity endpoint away from the login host, for the cloud window's site tests and
// the pictures of its messages.
#include "client/connection/free_port.h"
#include "client/connection/hpcclient.h"
#include "tests/support/site.h"

#include <QProcess>

#include <memory>

namespace tessik_site {

namespace site = orben::test::site;

// Adds or removes ("add", "del") an unreachable route to the identity endpoint on the Tessik
// login host, where the OpenStack client runs: the endpoint is down for it.
inline bool route_to_identity(const char* change) {
    QProcess ip;
    ip.start("ip", {"netns", "exec", "tessik", "ip", "route", change, "unreachable", "192.168.101.182/32"});
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

// carol on Tessik: SSH with the password, the login host's uid, name and address, and the
// forward to its SSH service. openstack_password is what the window's cloud commands use
// (the account's own unless the cloud is to refuse them).
inline std::shared_ptr<orben::HpcConnection> log_in(const QString& openstack_password) {
    using namespace orben;
    SshConnectOptions o;
    o.host = QString::fromLatin1(site::TESSIK.address);
    o.username = QString::fromLatin1(site::CAROL.name);
    o.password = QString::fromLatin1(site::CAROL.password);
    o.known_hosts_file = site::known_hosts();
    std::shared_ptr<SshSession> ssh = SshSession::connect(o);
    HpcConnection probe(ssh, ConnectionInfo{}, nullptr);
    ConnectionInfo info;
    info.login_info = LoginInfo{o.username, openstack_password};
    info.uid = probe.cleanerExec("id -u");
    info.loginName = probe.cleanerExec("hostname");
    info.loginAddr = probe.cleanerExec("hostname -i | awk -F' ' '{print $1}'");
    info.ssh_local_port = find_free_port();
    make_tunnel(info.ssh_local_port, "127.0.0.1", 22, ssh)->start();
    return std::make_shared<HpcConnection>(ssh, info, nullptr);
}

} // namespace tessik_site
