#pragma once
// Shared pieces of the SSH transport's site tests: the site's addresses and accounts, a
// connect helper, small local TCP servers and digests.
#include "client/connection/ssh/session.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#if defined(__SANITIZE_THREAD__)
// The tests start ssh-keygen and sshd with QProcess while threads run; ThreadSanitizer
// would otherwise end the process at the next thread start after such a fork.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
// Qt is not built with ThreadSanitizer, so the hand-over inside QtTest's watchdog thread
// (a QWaitCondition torn down after the watchdog has finished) is invisible to it.
extern "C" const char* __tsan_default_suppressions() {
    return "race:QWaitCondition::~QWaitCondition\nrace:QTest::qRun\n";
}
#endif

namespace sitetest {

inline const QString kPallix = QStringLiteral("10.1.20.10");
inline const QString kTessik = QStringLiteral("10.1.30.10");
inline const QString kRelay = QStringLiteral("10.1.20.11");
// The test's own (workstation) address, which the login hosts reach: targets of tunnels
// and direct-tcpip channels listen here. 127.0.0.1 on a login host is that host's own.
inline const QString kWorkstation = QStringLiteral("10.50.0.2");
inline constexpr const char* kWorkstationAddress = "10.50.0.2";
inline const QString kAlice = QStringLiteral("alice");
inline const QString kAlicePassword = QStringLiteral("Wonderland-2026!");
inline const QString kBob = QStringLiteral("bob");
inline const QString kBobPassword = QStringLiteral("b0b's pa$$ \"word\"");

inline bool on_site() { return qEnvironmentVariableIsSet("ORBEN_SITE_DIR"); }
inline QString site_dir() { return qEnvironmentVariable("ORBEN_SITE_DIR"); }
inline QString site_known_hosts() { return qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS"); }

inline orben::SshConnectOptions options(const QString& host = kPallix, const QString& user = kAlice,
                                        const QString& password = kAlicePassword) {
    orben::SshConnectOptions o;
    o.host = host;
    o.username = user;
    o.password = password;
    o.known_hosts_file = site_known_hosts();
    return o;
}

inline std::shared_ptr<orben::SshSession> connect_alice(const QString& host = kPallix) {
    return orben::SshSession::connect(options(host));
}

inline QByteArray sha256(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

inline QByteArray pattern(qsizetype size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = char(x >> 24);
    }
    return data;
}

// A TCP listener (port chosen by the system), by default where login hosts reach it.
struct Listener {
    int fd = -1;
    int port = 0;
    explicit Listener(const char* address = kWorkstationAddress) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 256) != 0)
            qFatal("listener bind failed");
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// Connects to address:port; -1 on failure.
inline int connect_to(const char* address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::send(fd, p, size_t(left), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// Reads until end of stream (or until limit bytes).
inline QByteArray recv_all(int fd, qsizetype limit = -1) {
    QByteArray all;
    char buf[65536];
    while (limit < 0 || all.size() < limit) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        all.append(buf, n);
    }
    return all;
}

// Waits until a port accepts on address (a listener thread has started).
inline bool wait_listening(const char* address, int port) {
    for (int i = 0; i < 500; ++i) {
        const int fd = connect_to(address, port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        QTest::qWait(10);
    }
    return false;
}

} // namespace sitetest

// Site tests run only inside run-site; elsewhere they say so and pass as skipped.
#define SITE_TEST_MAIN(TestClass)                                                                                      \
    int main(int argc, char** argv) {                                                                                  \
        if (!sitetest::on_site()) {                                                                                    \
            fprintf(stderr, "not inside the simulated site (run through tests/site/run-site)\n");                      \
            return 77;                                                                                                 \
        }                                                                                                              \
        QCoreApplication app(argc, argv);                                                                              \
        TestClass t;                                                                                                   \
        return QTest::qExec(&t, argc, argv);                                                                           \
    }
