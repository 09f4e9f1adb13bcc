// Throughput of the client's SSH tunnels and SFTP against the OpenSSH tools, on the same
// sshd of the simulated site, directly and through the delaying relay (10 ms round trip).
// Run inside the site:
//   tests/site/run-site --bin build/tests/site -- build/bench/bench_tunnel
// Prints MiB/s of both and the ratio client / OpenSSH for every case.
#include "client/connection/hpcclient.h"
#include "client/connection/ssh/sftp.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace orben;
using Clock = std::chrono::steady_clock;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("Wonderland-2026!");
const QString kLoginHost = QStringLiteral("10.1.20.10"); // the name its host key is known by
const char* const kWorkstation = "10.50.0.2";

int listen_any(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, kWorkstation, &a.sin_addr); // where the login host reaches us
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 256);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

int connect_local(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The far end: every connection receives `bytes` bytes, then the server closes.
int start_source(qint64 bytes) {
    int port = 0;
    const int fd = listen_any(&port);
    std::thread([fd, bytes] {
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0)
                return;
            std::thread([c, bytes] {
                static const QByteArray block(65536, 'x');
                qint64 left = bytes;
                while (left > 0) {
                    const ssize_t n = ::send(c, block.constData(), size_t(std::min<qint64>(left, block.size())), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    left -= n;
                }
                ::close(c);
            }).detach();
        }
    }).detach();
    return port;
}

qint64 drain(int fd) {
    char buf[65536];
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return total;
        total += n;
    }
}

// Seconds to pull `each` bytes through `parallel` connections to the local port at once.
double pull(int local_port, int parallel, qint64 each) {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    std::atomic<qint64> moved{0};
    for (int i = 0; i < parallel; ++i)
        threads.emplace_back([&] {
            const int fd = connect_local(local_port);
            moved += drain(fd);
            ::close(fd);
        });
    for (auto& t : threads)
        t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (moved != qint64(parallel) * each)
        fprintf(stderr, "warning: moved %lld of %lld bytes\n", (long long)moved.load(), (long long)parallel * each);
    return secs;
}

bool wait_port(int port) {
    for (int i = 0; i < 1000; ++i) {
        const int fd = connect_local(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

QProcessEnvironment ssh_env() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SSHPASS"), kPassword); // sshpass -e: never on a command line
    return env;
}

QStringList ssh_options(const QString& host) {
    return {"-o", "UserKnownHostsFile=" + qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS"), "-o",
            "StrictHostKeyChecking=yes", "-o", "HostKeyAlias=" + kLoginHost, "-o", "PubkeyAuthentication=no",
            "-o", "BatchMode=no", "-o", "LogLevel=ERROR", "-l", kUser, host};
}

struct Result {
    double ours = 0, openssh = 0; // MiB/s
};

void print(const char* what, const QString& via, const Result& r) {
    printf("%-34s %-8s client %8.1f MiB/s   OpenSSH %8.1f MiB/s   ratio %5.2f\n", what, qPrintable(via), r.ours,
           r.openssh, r.openssh > 0 ? r.ours / r.openssh : 0.0);
    fflush(stdout);
}

Result tunnel_case(const QString& host, int parallel, qint64 each, int rounds) {
    const int source = start_source(each);
    const double mib = double(parallel) * double(each) / (1024.0 * 1024.0);
    Result r;

    SshConnectOptions o;
    o.host = host;
    o.username = kUser;
    o.password = kPassword;
    o.known_hosts_host = kLoginHost;
    o.known_hosts_port = 22;
    o.known_hosts_file = qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS");
    auto ssh = SshSession::connect(o);
    HpcConnection connection(ssh, ConnectionInfo{}, nullptr);
    const int ours_port = find_free_port();
    connection.forward_port(ours_port, QString::fromLatin1(kWorkstation), source);
    wait_port(ours_port);

    const int their_port = find_free_port();
    QProcess ssh_l;
    ssh_l.setProcessEnvironment(ssh_env());
    ssh_l.start(QStringLiteral("sshpass"),
                QStringList{"-e", "ssh", "-N", "-o", "ExitOnForwardFailure=yes", "-L",
                            QStringLiteral("127.0.0.1:%1:%2:%3").arg(their_port).arg(kWorkstation).arg(source)} +
                    ssh_options(host));
    wait_port(their_port);

    for (int i = 0; i < rounds; ++i) {
        r.ours = std::max(r.ours, mib / pull(ours_port, parallel, each));
        r.openssh = std::max(r.openssh, mib / pull(their_port, parallel, each));
    }
    ssh_l.kill();
    ssh_l.waitForFinished();
    connection.close();
    return r;
}

Result sftp_case(const QString& host, bool upload, qint64 bytes, int rounds) {
    QTemporaryDir dir;
    const QString local = dir.filePath("data");
    {
        QFile f(local);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, 'y');
        for (qint64 i = 0; i < bytes / block.size(); ++i)
            f.write(block);
    }
    const QString remote = QStringLiteral("bench-sftp.bin");
    SshConnectOptions o;
    o.host = host;
    o.username = kUser;
    o.password = kPassword;
    o.known_hosts_host = kLoginHost;
    o.known_hosts_port = 22;
    o.known_hosts_file = qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS");
    auto ssh = SshSession::connect(o);
    auto sftp = ssh->sftp();
    sftp->chdir(QStringLiteral("."));
    sftp->put(local, remote);
    const double mib = double(bytes) / (1024.0 * 1024.0);
    Result r;
    // sftp -b would force BatchMode (no password); commands on stdin work with sshpass.
    const QByteArray command =
        upload ? ("put " + local + " " + remote + "\n").toUtf8() : ("get " + remote + " " + local + ".b\n").toUtf8();
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (upload)
            sftp->put(local, remote);
        else
            sftp->get(remote, local + ".a");
        r.ours = std::max(r.ours, mib / std::chrono::duration<double>(Clock::now() - start).count());
        QProcess p;
        p.setProcessEnvironment(ssh_env());
        start = Clock::now();
        p.start(QStringLiteral("sshpass"), QStringList{"-e", "sftp", "-q"} +
                                               ssh_options(host).mid(0, ssh_options(host).size() - 3) +
                                               QStringList{kUser + "@" + host});
        p.write(command + "bye\n");
        p.closeWriteChannel();
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            fprintf(stderr, "sftp failed: %s\n", p.readAllStandardError().constData());
        r.openssh = std::max(r.openssh, mib / std::chrono::duration<double>(Clock::now() - start).count());
    }
    sftp->unlink(remote);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("ORBEN_SITE_DIR")) {
        fprintf(stderr, "run inside the simulated site: tests/site/run-site -- %s\n", argv[0]);
        return 77;
    }
    const int rounds = 3;
    for (const auto& [host, via] : {std::pair{QStringLiteral("10.1.20.10"), QStringLiteral("direct")},
                                    std::pair{QStringLiteral("10.1.20.11"), QStringLiteral("10ms-rtt")}}) {
        print("tunnel, 1 connection, 256 MiB", via, tunnel_case(host, 1, 256LL << 20, rounds));
        print("tunnel, 32 connections x 8 MiB", via, tunnel_case(host, 32, 8LL << 20, rounds));
        print("sftp upload 128 MiB", via, sftp_case(host, true, 128LL << 20, rounds));
        print("sftp download 128 MiB", via, sftp_case(host, false, 128LL << 20, rounds));
    }
    return 0;
}
