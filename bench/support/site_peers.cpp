/*
 * Logs both SSH clients in to the simulated site over a chosen path and runs OpenSSH commands as
 * child processes whose CPU time can be counted. hosts_of() turns the arguments into addresses and
 * probes the delayed ones before any case runs. connect_client() reads the negotiated algorithms
 * from the client's own log, and OpenSshMaster reads them from the log of its ssh process. An
 * OpenSshMaster must outlive the forwards and sftp sessions that use its control socket. Commands
 * go through Exec, spawn() and run_and_wait(), except that the master is spawned without waiting
 * and reaped in its destructor.
 */
#include "bench/support/site_peers.h"

#include "bench/support/measure.h"

#include "client/connection/ssh/session.h"
#include "client/logging.h"
#include "tests/support/site.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QRegularExpression>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orben::bench {

QString delayed_host(LinkKind kind, int rtt_ms) {
    for (const DelayedPath& p : kDelayedPaths)
        if (p.kind == kind && p.rtt_ms == rtt_ms)
            return p.host;
    throw std::runtime_error("the site has no delayed path with a round trip of " + std::to_string(rtt_ms) + " ms");
}

// The reverse lookup of delayed_host(): the 50 ms relay gives "relay50". An address that is not in
// the table counts as "direct".
QString path_name(const QString& host) {
    for (const DelayedPath& p : kDelayedPaths)
        if (p.host == host)
            return QString::fromLatin1(p.kind == LinkKind::line ? "line%1" : "relay%1").arg(p.rtt_ms);
    return QStringLiteral("direct");
}

namespace {

// Seconds for one TCP connect to host:22; negative when refused or unreachable.
double connect_seconds(const QString& host) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(22);
    if (inet_pton(AF_INET, host.toLatin1().constData(), &sa.sin_addr) != 1)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Bounded: an address nobody holds must not hang the benchmark.
    const timeval timeout{5, 0};
    // On Linux the send timeout also limits a blocking connect(), here to 5 s.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const auto start = Clock::now();
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    const double seconds = seconds_since(start);
    ::close(fd);
    return ok ? seconds : -1;
}

} // namespace

void require_path(const QString& host) {
    if (connect_seconds(host) < 0)
        throw std::runtime_error("nothing accepts on " + host.toStdString() + ":22 (" + path_name(host).toStdString() +
                                 "); the delayed lines and the 50 ms relay need tests/site/run-site --delayed-links");
}

// With round trips 10 and 50 and no --link relay this gives direct, line10 and line50, in that
// order. The direct host is not probed here, and the first delayed path that does not answer
// throws.
std::vector<QString> hosts_of(const BenchArgs& args) {
    std::vector<QString> hosts{kLoginHost};
    for (const int rtt : args.rtt_ms) {
        hosts.push_back(delayed_host(args.link_relay ? LinkKind::relay : LinkKind::line, rtt));
        require_path(hosts.back());
    }
    return hosts;
}

// connect() returns once the handshake's reply is in, about one round trip, and the median of five
// keeps a single slow attempt out. A failed attempt enters as -1000 ms, so call this for a host
// that accepts connections.
double connect_rtt_ms(const QString& host) {
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i)
        ms.push_back(connect_seconds(host) * 1e3);
    return stats_of(ms).median;
}

// Only differing ciphers are marked; differing MACs are printed without a remark.
void print_negotiated(const Negotiated& client, const Negotiated& openssh) {
    printf("negotiated: client cipher %s MAC %s | OpenSSH cipher %s MAC %s%s\n", qPrintable(client.cipher),
           qPrintable(client.mac), qPrintable(openssh.cipher), qPrintable(openssh.mac),
           client.cipher == openssh.cipher ? "" : "   (DIFFERENT CIPHERS)");
    fflush(stdout);
}

ClientSide connect_client(const QString& host) {
    SshConnectOptions o;
    o.host = host;
    o.username = kUser;
    o.password = QString::fromLatin1(test::site::ALICE.password);
    // The delayed addresses lead to the same sshd, whose key is recorded under the direct address,
    // so the key is looked up there whichever path is used.
    o.known_hosts_host = kLoginHost;
    o.known_hosts_port = 22;
    o.known_hosts_file = qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS");
    // The transport records the negotiated algorithms at DEBUG during the handshake only;
    // the transfers afterwards run at the quiet level.
    set_loglevel(LogLevel::DEBUG);
    ClientSide side;
    side.ssh = SshSession::connect(o);
    set_loglevel(LogLevel::ERROR);
    static const QRegularExpression re(QStringLiteral("Negotiated with .*cipher ([^ ]+) / [^,]+, MAC ([^ ]+) /"));
    const QStringList lines = recent_log_lines();
    // Searched from the newest line back, so that an earlier connection in the same process is not
    // mistaken for this one. Without a match, negotiated stays empty.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const auto m = re.match(*it);
        if (m.hasMatch()) {
            side.negotiated = {m.captured(1), m.captured(2)};
            break;
        }
    }
    return side;
}

// Option and value are separate arguments, to be placed before the destination. HostKeyAlias makes
// the delayed addresses match the one recorded host key, and strict checking makes an unknown key
// fail instead of prompting.
std::vector<std::string> ssh_common_options() {
    return {"-o", "UserKnownHostsFile=" + qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS").toStdString(),
            "-o", "StrictHostKeyChecking=yes",
            "-o", "HostKeyAlias=" + kLoginHost.toStdString(),
            "-o", "PubkeyAuthentication=no",
            "-o", "PreferredAuthentications=password,keyboard-interactive"};
}

namespace {

// argv and environment prepared before fork, so the child only calls what is safe there.
struct Exec {
    // argv and envp point into these strings, so both vectors must be complete before the pointers
    // are taken and must not change afterwards. A copied Exec would still point into its source.
    std::vector<std::string> args, env;
    std::vector<char*> argv, envp;
    Exec(const std::vector<std::string>& a, const std::vector<std::string>& extra_env) : args(a) {
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        for (auto& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

pid_t spawn(const Exec& e, int in, int out, int err) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The duplicates do not inherit close-on-exec, so descriptors 0 to 2 survive the exec
        // while the O_CLOEXEC originals close.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvpe(e.argv[0], e.argv.data(), e.envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. The caller sees
        // 127 when the program could not be started.
        _exit(127);
    }
    return pid;
}

// The mode matters only with O_CREAT, which the master's log uses.
int open_or_null(const std::string& path, int flags) {
    return ::open(path.empty() ? "/dev/null" : path.c_str(), flags | O_CLOEXEC, 0600);
}

} // namespace

// wait4 reports the usage of this one child, not a total over all children so far. The result is
// -1 if the fork or the wait failed or a signal ended the child, so only 0 means success.
int run_and_wait(const std::vector<std::string>& argv, rusage* usage, const std::string& in_file,
                 const std::vector<std::string>& extra_env) {
    const Exec e(argv, extra_env);
    const int in = open_or_null(in_file, O_RDONLY);
    const int null = open_or_null({}, O_WRONLY);
    const pid_t pid = spawn(e, in, null, null);
    ::close(in);
    ::close(null);
    if (pid < 0)
        return -1;
    int status = 0;
    rusage local{};
    if (wait4(pid, &status, 0, usage ? usage : &local) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

OpenSshMaster::OpenSshMaster(const QString& host, const QString& cipher) : m_host(host) {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char dir[] = "/tmp/bench-ssh-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("mkdtemp failed");
    m_dir = dir;
    m_socket = m_dir + "/master.sock";
    m_log = m_dir + "/master.log";
    // -v writes the key exchange lines that are parsed from the log below. ControlPersist=no keeps
    // ssh from moving to the background, so it remains the child of sshpass that first_child()
    // looks up.
    std::vector<std::string> argv{"sshpass", "-e", "ssh", "-M", "-S", m_socket, "-N", "-v", "-o", "ControlPersist=no"};
    if (!cipher.isEmpty())
        argv.insert(argv.end(), {"-c", cipher.toStdString()});
    for (auto& o : ssh_common_options())
        argv.push_back(o);
    argv.insert(argv.end(), {"-l", kUser.toStdString(), host.toStdString()});
    // sshpass -e reads the password from its environment: never on a command line.
    const Exec e(argv, {std::string("SSHPASS=") + test::site::ALICE.password});
    const int in = open_or_null({}, O_RDONLY);
    const int log = open_or_null(m_log, O_WRONLY | O_CREAT | O_TRUNC);
    m_sshpass_pid = spawn(e, in, log, log);
    ::close(in);
    ::close(log);

    std::vector<std::string> check{"ssh", "-S", m_socket, "-O", "check", "-l", kUser.toStdString(), host.toStdString()};
    bool up = false;
    // Up to 300 pauses of 50 ms, so at least 15 s before giving up. The socket file is tested
    // first, which saves starting an ssh on each pass before it exists; the check then proves that
    // the master answers.
    for (int i = 0; i < 300 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        up = access(m_socket.c_str(), F_OK) == 0 && run_and_wait(check, nullptr) == 0;
    }
    if (!up)
        throw std::runtime_error("the OpenSSH master did not come up; see " + m_log);
    // Looked up only now, because a master that answers means sshpass has already started its ssh.
    m_ssh_pid = first_child(m_sshpass_pid);

    std::ifstream f(m_log);
    std::string line;
    static const QRegularExpression re(QStringLiteral("kex: server->client cipher: (\\S+) MAC: (\\S+)"));
    // The loop reads to the end of the log, so the last matching line wins.
    while (std::getline(f, line)) {
        const auto m = re.match(QString::fromStdString(line));
        if (m.hasMatch())
            m_negotiated = {m.captured(1), m.captured(2)};
    }
}

// Asks the master to exit, then polls for up to 100 times 20 ms, about 2 s, for sshpass to end.
// After that it sends SIGTERM and waits without a limit, so the child is reaped either way.
OpenSshMaster::~OpenSshMaster() {
    run_and_wait({"ssh", "-S", m_socket, "-O", "exit", "-l", kUser.toStdString(), m_host.toStdString()}, nullptr);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_sshpass_pid, &status, WNOHANG) == m_sshpass_pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(m_sshpass_pid, SIGTERM);
    waitpid(m_sshpass_pid, &status, 0);
}

// The ssh started here only passes the request to the master and exits. The master holds the
// listening port, so the forward outlasts this call.
void OpenSshMaster::forward(int local_port, const char* target, int port) const {
    const std::string forward_arg =
        "127.0.0.1:" + std::to_string(local_port) + ":" + target + ":" + std::to_string(port);
    if (run_and_wait({"ssh", "-S", m_socket, "-O", "forward", "-L", forward_arg, "-l", kUser.toStdString(),
                      m_host.toStdString()},
                     nullptr) != 0)
        throw std::runtime_error("ssh -O forward failed for " + forward_arg);
}

namespace {
double rusage_seconds(const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
} // namespace

bool openssh_sftp(const OpenSshMaster& master, const std::string& batch, const std::vector<std::string>& options,
                  const std::string& command, double* seconds, double* cpu) {
    // The temporary stream closes at the end of the statement, so the batch file is complete
    // before sftp opens it.
    std::ofstream(batch) << command << "\n";
    std::vector<std::string> argv{
        "sftp", "-q", "-b", batch, "-o", "ControlPath=" + master.socket(), "-o", "ControlMaster=no"};
    // ssh keeps the first value it gets for an option, so an -o from the caller wins over the
    // common ones but not over the control settings above.
    argv.insert(argv.end(), options.begin(), options.end());
    for (auto& o : ssh_common_options())
        argv.push_back(o);
    argv.push_back(kUser.toStdString() + "@" + master.host().toStdString());
    rusage usage{};
    // The master encrypts and carries the data, so its CPU time must count too. It has used CPU
    // before this session, hence the difference: 0.3 s for sftp and a master going from 2.0 to 2.9
    // s give 1.2 s. The first reading comes before the clock starts, so it is not timed.
    const double master0 = pid_cpu_seconds(master.ssh_pid());
    const auto start = Clock::now();
    const int rc = run_and_wait(argv, &usage);
    *seconds = seconds_since(start);
    *cpu = rusage_seconds(usage) + pid_cpu_seconds(master.ssh_pid()) - master0;
    return rc == 0;
}

} // namespace orben::bench
