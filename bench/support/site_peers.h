#pragma once
// The two sides of every benchmark on the simulated site: the client's transport and the
// OpenSSH client, both logged in to the same sshd before anything is timed, and both asked
// which cipher and MAC they negotiated.
#include "bench/support/report.h"

#include <QString>
#include <QStringList>

#include <sys/resource.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace orben {
class SshSession;
}

namespace orben::bench {

inline const QString kUser = QStringLiteral("alice");
inline const QString kLoginHost = QStringLiteral("10.1.20.10"); // the name its host key is known by
inline constexpr const char* kWorkstation = "10.50.0.2";        // where the login host reaches us

// The delayed paths to the same sshd (tests/site/etc/delayed-links): packet-level lines, on
// which both ends' own TCP sees the round trip as on a wide-area line, and the TCP relays,
// which end each TCP connection in the middle and so shape what crosses them (AES-GCM pulls
// through the 10 ms relay at a fraction of what it does over the line). The lines and the
// 50 ms relay need `run-site --delayed-links`.
enum class LinkKind { line, relay };
struct DelayedPath {
    LinkKind kind;
    int rtt_ms;
    QString host;
};
inline const std::vector<DelayedPath> kDelayedPaths{{LinkKind::line, 10, QStringLiteral("10.1.20.12")},
                                                    {LinkKind::line, 50, QStringLiteral("10.1.20.13")},
                                                    {LinkKind::relay, 10, QStringLiteral("10.1.20.11")},
                                                    {LinkKind::relay, 50, QStringLiteral("10.1.20.14")}};
// The address of one delayed path; throws for a round trip the site has no path for.
QString delayed_host(LinkKind kind, int rtt_ms);
// "direct", "line10", "relay50", ... for a login host address.
QString path_name(const QString& host);
// Throws, saying how to start the site, when nothing accepts on host:22.
void require_path(const QString& host);
// Round-trip time to host:22 in ms: the median of a few TCP connects.
double connect_rtt_ms(const QString& host);
// The login host addresses a benchmark runs its cases on: direct, then the delayed paths
// that args ask for (--link, --rtt), each checked to be there.
std::vector<QString> hosts_of(const BenchArgs& args);

struct Negotiated {
    QString cipher; // server -> client
    QString mac;    // "<implicit>" for AEAD ciphers
};

// A connected and authenticated client transport, with what it negotiated (read from the
// transport's DEBUG record of the handshake).
// One line with both sides' cipher and MAC, marked when the ciphers differ.
void print_negotiated(const Negotiated& client, const Negotiated& openssh);

struct ClientSide {
    std::shared_ptr<SshSession> ssh;
    Negotiated negotiated;
};
ClientSide connect_client(const QString& host);

// An OpenSSH ControlMaster (`ssh -M -S sock -N -v`), logged in through sshpass (the
// password in its environment, never on a command line). Forwards and sftp sessions then
// ride on it without a login of their own.
class OpenSshMaster {
public:
    // cipher: what OpenSSH must use (`ssh -c`); empty: its default order.
    explicit OpenSshMaster(const QString& host, const QString& cipher = {});
    ~OpenSshMaster(); // ends the master and waits for it
    OpenSshMaster(const OpenSshMaster&) = delete;
    OpenSshMaster& operator=(const OpenSshMaster&) = delete;

    [[nodiscard]] const Negotiated& negotiated() const { return m_negotiated; }
    // The ssh process that carries the data (sshpass's child).
    [[nodiscard]] pid_t ssh_pid() const { return m_ssh_pid; }
    [[nodiscard]] const std::string& socket() const { return m_socket; }
    [[nodiscard]] const QString& host() const { return m_host; }
    // `ssh -O forward -L 127.0.0.1:local:target:port`; throws on failure.
    void forward(int local_port, const char* target, int port) const;

private:
    QString m_host;
    std::string m_dir, m_socket, m_log;
    pid_t m_sshpass_pid = -1;
    pid_t m_ssh_pid = -1;
    Negotiated m_negotiated;
};

// Runs argv with stdin from in_file (or /dev/null), stdout and stderr to /dev/null, and
// waits; returns the exit status and fills usage with the process's CPU and that of the
// children it waited for. extra_env ("NAME=value") is added to the child's environment
// only (sshpass -e takes the password from there).
int run_and_wait(const std::vector<std::string>& argv, rusage* usage, const std::string& in_file = {},
                 const std::vector<std::string>& extra_env = {});

// Options every OpenSSH command of the benchmarks shares (the site's host keys, password
// login only).
std::vector<std::string> ssh_common_options();

// One `sftp` session on master's connection running command from a batch file written to
// batch, with options added; the wall-clock seconds and the CPU seconds of sftp and of the
// master's ssh meanwhile. False when sftp failed.
bool openssh_sftp(const OpenSshMaster& master, const std::string& batch, const std::vector<std::string>& options,
                  const std::string& command, double* seconds, double* cpu);

// What an expert sets for `sftp`: AES-GCM, 256 requests in flight of 255 KiB each
// (`-B 262144` breaks OpenSSH 9.2's uploads).
inline const QString kExpertCipher = QStringLiteral("aes128-gcm@openssh.com");
inline const std::vector<std::string> kExpertSftpOptions{"-R", "256", "-B", "261120"};

} // namespace orben::bench
