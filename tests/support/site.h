#pragma once
// What tests running inside the simulated site (tests/site/run-site) need to know about it:
// its addresses, accounts and files, and small helpers (wait for a port, steer a site
// program through its control files, run a command on a site host with OpenSSH, fetch a
// URL). The values mirror tests/site/etc/ and tests/site/README.md; site_test_site checks
// that they agree.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

namespace orben::test::site {

// --- Accounts (tests/site/etc/accounts) ------------------------------------------------------

struct Account {
    const char* name;
    const char* password;
    bool expired; // password expired with chage -d 0: login works, then a change is forced
};

inline constexpr Account ALICE{"alice", "Wonderland-2026!", false};
inline constexpr Account BOB{"bob", "b0b's pa$$ \"word\"", false}; // blanks, quotes, $
inline constexpr Account CAROL{"carol", "Carol_Tessik_77", false};
inline constexpr Account ERIN{"erin", "Expired-Erin-1", true};
inline constexpr Account FRANK{"frank", "Expired-Frank-2", true};

const QList<Account>& accounts();

// --- Hosts and addresses --------------------------------------------------------------------

struct Host {
    const char* name;     // site name of the host
    const char* address;  // sshd on port 22
    const char* hostname; // what `hostname` prints there
};

inline constexpr Host PALLIX{"pallix", "10.1.20.10", "login1-pallix"};
inline constexpr Host ZORVIN{"zorvin", "10.168.160.10", "login1-zorvin"};
inline constexpr Host TESSIK{"tessik", "10.1.30.10", "login1-tessik"};
inline constexpr Host CONTROLLER{"controller", "192.168.101.200", "tessik-controller"};

// Every sshd host; the first three are the login hosts (also packet listener addresses).
const QList<Host>& hosts();
const QList<Host>& login_hosts();

// The workstation: source address of the client's traffic to the login hosts (each login
// host lives in a network namespace of its own behind a veth pair), and the address the
// address-echo services report unless a test sets another (control file echo.address).
inline constexpr const char* WORKSTATION = "10.50.0.2";
// delay_relay: 5 ms each way in front of PALLIX's sshd (host key: PALLIX's).
inline constexpr const char* PALLIX_DELAYED = "10.1.20.11";
inline constexpr const char* SESSION_MANAGER_PALLIX = "10.1.20.151"; // also Tessik users
inline constexpr const char* SESSION_MANAGER_ZORVIN = "10.168.160.21";
inline constexpr const char* CLOUD_CONTROLLER = "192.168.101.200";
inline constexpr const char* IDENTITY_ENDPOINT = "192.168.101.182";
inline constexpr const char* COMPUTE_NODE = "192.168.101.7";
inline constexpr const char* COMPUTE_NODE_2 = "192.168.101.8";
inline constexpr const char* NTP_SERVER = "10.99.0.123";
inline constexpr const char* ECHO_PAGE = "10.99.0.80";   // http  /ip.php
inline constexpr const char* ECHO_HTTPS = "10.99.0.81";  // https /
inline constexpr const char* ECHO_PLAIN = "10.99.0.82";  // http  /plain
inline constexpr const char* UPDATE_HOST = "10.99.0.90"; // http /VERSION

inline constexpr quint16 SSH_PORT = 22;
inline constexpr quint16 NTP_PORT = 123;
inline constexpr quint16 PACKET_LISTENER_PORT = 62201;
inline constexpr quint16 SESSION_MANAGER_PORT = 20001;

// Every address of the site: the site network's loopback and the login hosts.
const QStringList& all_addresses();

// --- The running site -----------------------------------------------------------------------

// True inside run-site (ORBEN_SITE_DIR is set).
bool inside();
// The run's state directory: service logs, known_hosts, control/.
QString site_dir();
// $ORBEN_SITE_DIR/<name>.log, e.g. log_path("packet_listener-10.1.20.10").
QString log_path(const QString& name);
// A known_hosts file with every site host's keys.
QString known_hosts();
// The certificate of the HTTPS echo host (also in the site's system trust store).
QString https_ca_file();
// Directory of the built site programs (run-site's --bin).
QString bin_dir();

// Control files steer site programs while they run (tests/site/README.md lists them).
void set_control(const QString& name, const QByteArray& content);
void clear_control(const QString& name);

// The server-side processes of user's SSH sessions ("sshd: user@..."), found by command line.
QList<int> session_processes(const QString& user);

// Waits until a TCP connect to address:port succeeds; false after the timeout.
bool wait_for_tcp_port(const QString& address, quint16 port, std::chrono::milliseconds timeout);
// Waits until a UDP socket is bound to address:port in the site network or on a login host.
bool wait_for_udp_port(const QString& address, quint16 port, std::chrono::milliseconds timeout);
// Waits until the file contains the text; false after the timeout.
bool wait_for_file_text(const QString& path, const QByteArray& text, std::chrono::milliseconds timeout);

// --- Talking to site hosts with standard tools ----------------------------------------------

struct CommandResult {
    int exit_code = -1; // -1: could not run or timed out
    QByteArray out;
    QByteArray err;
};

// Runs command on address as account with OpenSSH (sshpass; the password travels in the
// environment, never on a command line), password authentication only, host key checked
// against known_hosts(). stdin_data is written to the command's standard input.
CommandResult ssh_run(const Account& account, const QString& address, const QString& command,
                      const QByteArray& stdin_data = {}, const QString& host_key_alias = {});

struct HttpResult {
    long status = 0; // 0: no HTTP answer
    QByteArray body;
    QString error; // libcurl's error text when status is 0
};

// GET with libcurl, 2-second connect timeout; ca_file empty = the system trust store.
HttpResult http_get(const QString& url, const QString& ca_file = {});

} // namespace orben::test::site

// First line of every site test function that needs the site.
#define ORBEN_REQUIRE_SITE()                                                                                           \
    do {                                                                                                               \
        if (!orben::test::site::inside())                                                                              \
            QSKIP("not inside the simulated site: run through tests/site/run-site");                                   \
    } while (false)
