// The portable socket layer (client/platform/socket.h) and the transport's wake-up, on real
// loopback sockets.
#include "client/connection/ssh/wakeup.h"
#include "client/platform/socket.h"
#if !defined(_WIN32)
#include "client/connection/ssh/wakeup_posix.h"
#endif

#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#if defined(__linux__)
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

using namespace orben;

namespace {

constexpr int kWaitMs = 10000; // only a broken socket layer waits this long

// A listener on 127.0.0.1 at a port the system picks.
sock::socket_t listener(int* port) {
    const sock::socket_t s = sock::open_tcp();
    if (s == sock::kNoSocket || !sock::bind_port(s, 0, false, true) || !sock::listen_on(s, 4))
        return sock::kNoSocket;
    *port = sock::local_port(s);
    return s;
}

// Waits for events on s; the ready events, 0 at the timeout.
short wait_for(sock::socket_t s, short events, int timeout_ms = kWaitMs) {
    sock::PollEntry entry{s, events, 0};
    return sock::poll_sockets(&entry, 1, timeout_ms) > 0 ? entry.revents : short(0);
}

struct Pair {
    sock::socket_t client = sock::kNoSocket;
    sock::socket_t server = sock::kNoSocket;
    ~Pair() {
        sock::close_socket(client);
        sock::close_socket(server);
    }
};

// A connected pair through a non-blocking connect; empty on failure (the test then fails).
void connect_pair(Pair& pair) {
    int port = 0;
    const sock::socket_t l = listener(&port);
    QVERIFY(l != sock::kNoSocket);
    const sock::Resolved loopback = sock::resolve("127.0.0.1", port, true);
    QVERIFY2(!loopback.addresses.empty(), loopback.error.c_str());
    pair.client = sock::open_tcp();
    QVERIFY(pair.client != sock::kNoSocket);
    const sock::ConnectStart start = sock::start_connect(pair.client, loopback.addresses.front());
    QVERIFY(start != sock::ConnectStart::FAILED);
    if (start == sock::ConnectStart::IN_PROGRESS)
        QVERIFY(wait_for(pair.client, sock::kPollOut) & sock::kPollOut);
    QCOMPARE(sock::connect_error(pair.client), 0);
    QVERIFY(wait_for(l, sock::kPollIn) & sock::kPollIn);
    sock::Address peer;
    pair.server = sock::accept_connection(l, &peer);
    sock::close_socket(l);
    QVERIFY(pair.server != sock::kNoSocket);
    QCOMPARE(sock::port_of(peer), sock::local_port(pair.client));
    QCOMPARE(QString::fromStdString(sock::numeric_host(peer)), QStringLiteral("127.0.0.1"));
}

#if defined(__linux__)
long proc_number(const char* path, int index) {
    std::ifstream in(path);
    long value = 0;
    for (int i = 0; i <= index; ++i)
        if (!(in >> value))
            return 0;
    return value;
}

int option(sock::socket_t s, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    return ::getsockopt(s, level, name, &value, &size) == 0 ? value : -1;
}
#endif

} // namespace

class TestPlatformSocket : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
#if defined(_WIN32)
        sock::init_sockets();
#else
        // Not init_sockets(): SIGPIPE stays deadly, so a send that raised it would end the test.
        std::signal(SIGPIPE, SIG_DFL);
#endif
    }

    void nonblocking_connect_and_accept() {
        Pair pair;
        connect_pair(pair);
        if (QTest::currentTestFailed())
            return;
        // Accepted sockets are non-blocking too: nothing to read is "would block", not a wait.
        char byte = 0;
        QCOMPARE(sock::recv_some(pair.server, &byte, 1), std::int64_t(-1));
        QVERIFY(sock::is_would_block(sock::last_socket_error()));
    }

    void second_bind_refused_data() {
        QTest::addColumn<bool>("first_all");
        QTest::addColumn<bool>("second_all");
        QTest::newRow("loopback, loopback") << false << false;
        QTest::newRow("loopback, all") << false << true;
        QTest::newRow("all, loopback") << true << false;
        QTest::newRow("all, all") << true << true;
    }
    void second_bind_refused() {
        QFETCH(bool, first_all);
        QFETCH(bool, second_all);
        const sock::socket_t first = sock::open_tcp();
        QVERIFY(sock::bind_port(first, 0, first_all, true));
        QVERIFY(sock::listen_on(first, 4));
        const sock::socket_t second = sock::open_tcp();
        const bool bound = sock::bind_port(second, sock::local_port(first), second_all, true);
        sock::close_socket(second);
        sock::close_socket(first);
        QVERIFY2(!bound, "a second socket took the port of a listening tunnel");
    }

    void send_to_closed_peer_fails() {
        Pair pair;
        connect_pair(pair);
        if (QTest::currentTestFailed())
            return;
        sock::close_socket(std::exchange(pair.server, sock::kNoSocket));
        // The first sends may still be taken; once the peer's reset is in, a send fails.
        const QByteArray chunk(64 * 1024, 'x');
        std::int64_t n = 0;
        for (int i = 0; i < 1000 && n >= 0; ++i) {
            n = sock::send_some(pair.client, chunk.constData(), std::size_t(chunk.size()));
            if (n < 0 && sock::is_would_block(sock::last_socket_error())) {
                wait_for(pair.client, sock::kPollOut, 100);
                n = 0;
            }
        }
        QCOMPARE(n, std::int64_t(-1));
        QVERIFY(!sock::socket_error_text(sock::last_socket_error()).empty());
    }

    void poll_wakes_on_data() {
        Pair pair;
        connect_pair(pair);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(wait_for(pair.server, sock::kPollIn, 0), short(0));
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            (void)sock::send_some(pair.client, "hi", 2);
        });
        const short ready = wait_for(pair.server, sock::kPollIn);
        writer.join();
        QVERIFY(ready & sock::kPollIn);
        char buffer[4] = {};
        QCOMPARE(sock::recv_some(pair.server, buffer, sizeof buffer), std::int64_t(2));
        QCOMPARE(QByteArray(buffer, 2), QByteArray("hi"));
        sock::shutdown_send(pair.client); // the end of stream wakes the reader as well
        QVERIFY(wait_for(pair.server, sock::kPollIn) & (sock::kPollIn | sock::kPollHup));
        QCOMPARE(sock::recv_some(pair.server, buffer, sizeof buffer), std::int64_t(0));
    }

    void wakeup_wakes_poll() {
        sshloop::Wakeup wakeup;
        QCOMPARE(wait_for(wakeup.fd(), sock::kPollIn, 0), short(0));
        std::thread signaller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            wakeup.signal();
            wakeup.signal(); // two signals before a drain: one wake, drained at once
        });
        const short ready = wait_for(wakeup.fd(), sock::kPollIn);
        signaller.join();
        QVERIFY(ready & sock::kPollIn);
        wakeup.drain();
        QCOMPARE(wait_for(wakeup.fd(), sock::kPollIn, 0), short(0));
    }

#if !defined(_WIN32)
    void pipe_wakeup_wakes_poll() {
        int read_fd = -1, write_fd = -1;
        sshloop::pipe_wakeup::open(read_fd, write_fd);
        QCOMPARE(wait_for(read_fd, sock::kPollIn, 0), short(0));
        for (int i = 0; i < 100000; ++i) // more than a pipe holds: a full pipe never blocks
            sshloop::pipe_wakeup::signal(write_fd);
        QVERIFY(wait_for(read_fd, sock::kPollIn) & sock::kPollIn);
        sshloop::pipe_wakeup::drain(read_fd);
        QCOMPARE(wait_for(read_fd, sock::kPollIn, 0), short(0));
        sshloop::pipe_wakeup::close(read_fd, write_fd);
    }
#endif

#if defined(__linux__)
    // The send buffer grows past what the kernel's own tuning reaches only where the kernel
    // lets a program ask for more, and then with the bound on unsent data.
    void widened_send_buffer_only_where_allowed() {
        const long tuned_up_to = proc_number("/proc/sys/net/ipv4/tcp_wmem", 2);
        const long allowed = proc_number("/proc/sys/net/core/wmem_max", 0);
        if (tuned_up_to <= 0 || allowed <= 0)
            QSKIP("no /proc/sys values for TCP send buffers here");
        const sock::socket_t s = sock::open_tcp();
        QVERIFY(s != sock::kNoSocket);
        const int before = option(s, SOL_SOCKET, SO_SNDBUF);
        sock::widen_send_buffer(s);
        const int after = option(s, SOL_SOCKET, SO_SNDBUF);
        const int unsent_bound = option(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT);
        sock::close_socket(s);
        const long asked = std::min(allowed, 4L << 20);
        if (2 * asked > tuned_up_to) {
            QCOMPARE(long(after), 2 * asked); // the kernel doubles what it is given
            QCOMPARE(unsent_bound, 256 * 1024);
        } else {
            QCOMPARE(after, before); // left to the kernel's tuning
        }
    }
#endif

    void close_if_same_spares_a_reused_number() {
        const sock::socket_t first = sock::open_tcp();
        QVERIFY(sock::bind_port(first, 0, false, false));
        const sock::SocketId id = sock::socket_id(first);
        QVERIFY(id.known());
        sock::close_socket(first);
        const sock::socket_t second = sock::open_tcp(); // often gets the same number
        QVERIFY(sock::bind_port(second, 0, false, false));
        sock::close_if_same(second, id);
        QVERIFY(sock::local_port(second) != 0); // still open
        sock::close_socket(second);
    }
};

QTEST_GUILESS_MAIN(TestPlatformSocket)
#include "test_platform_socket.moc"
