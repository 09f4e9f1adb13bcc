// Tunnel listeners over the site's sshd: listening addresses, both directions of closing,
// refused channels, connections after close, and the errors of forward_port.
#include "tests/support/log_capture.h"
#include "site_test_ssh_support.h"

#include "client/connection/free_port.h"
#include "client/connection/hpcclient.h"
#include "client/connection/ssh/error.h"
#include "client/logging.h"

#include <QCoreApplication>
#include <optional>

#include <poll.h>

#include <future>

using namespace orben;
using namespace sitetest;

namespace {

std::optional<testlog::LogCapture> g_log; // for the whole run

// A target on the far side: serves every connection with f on a thread of its own, for
// the rest of the process (like the listeners under test).
int serve(std::function<void(int)> f) {
    auto* target = new Listener;
    std::thread([target, f] {
        for (;;) {
            const int fd = target->accept();
            if (fd < 0)
                return;
            std::thread([fd, f] {
                f(fd);
                ::close(fd);
            }).detach();
        }
    }).detach();
    return target->port;
}

// Returns on end of stream, on a read error or when sending fails, and serve then closes the
// socket.
void echo(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0 || !send_all(fd, QByteArray(buf, n)))
            return;
    }
}

// Whether fd reaches end of stream within a generous bound (a hang would be the fault).
bool ends(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1)
        return false;
    char c;
    // Only a clean end of stream gives 0. A byte still unread gives 1 and a reset gives -1, both
    // reported as false, so callers must first read everything they expect.
    return ::recv(fd, &c, 1, 0) == 0;
}

} // namespace

// The slots share one connection and one echo target and run in the order of their declaration.
// closeStopsListeners shuts that connection down, so new cases go before it.
class TestTunnel : public QObject {
    Q_OBJECT
    std::shared_ptr<SshSession> m_ssh;
    std::unique_ptr<HpcConnection> m_connection;
    int m_echo_port = 0;

private slots:
    void initTestCase() {
        g_log.emplace();
        m_ssh = connect_alice();
        m_connection = std::make_unique<HpcConnection>(m_ssh, ConnectionInfo{}, nullptr);
        m_echo_port = serve(echo);
    }

    void listeningAddress_data() {
        QTest::addColumn<bool>("listenAll");
        QTest::newRow("127.0.0.1 only") << false;
        QTest::newRow("all interfaces") << true;
    }
    void listeningAddress() {
        QFETCH(bool, listenAll);
        const int port = find_free_port();
        m_connection->forward_port(port, kWorkstation, m_echo_port, listenAll);
        QVERIFY(wait_listening("127.0.0.1", port));
        for (const char* address : {"127.0.0.1", kWorkstationAddress}) {
            const int fd = connect_to(address, port);
            const bool loopback = QByteArray(address) == "127.0.0.1";
            // Loopback must connect in both rows, the workstation's own address only when
            // listenAll is set: three successful connections and one refusal over the two rows.
            QCOMPARE(fd >= 0, loopback || listenAll);
            if (fd < 0)
                continue;
            const QByteArray data = pattern(300000, quint32(port));
            // Sending needs a thread of its own because the echo comes back while data is still
            // going out. Writing all 300000 bytes before reading any could fill the buffers in
            // both directions and block for good.
            std::thread writer([&] { send_all(fd, data); });
            QCOMPARE(sha256(recv_all(fd, data.size())), sha256(data));
            writer.join();
            ::close(fd);
        }
    }

    void farSideCloseEndsLocal() {
        // The handler returns right after sending, so serve closes the far socket. The three bytes
        // must still arrive before the local end of stream.
        const int target = serve([](int fd) { send_all(fd, "bye"); });
        const int port = find_free_port();
        m_connection->forward_port(port, kWorkstation, target);
        QVERIFY(wait_listening("127.0.0.1", port));
        const int fd = connect_to("127.0.0.1", port);
        QCOMPARE(recv_all(fd, 3), QByteArray("bye"));
        QVERIFY(ends(fd));
        ::close(fd);
    }

    void localCloseEndsFarSide() {
        // Shared with the handler, whose detached threads can outlive this test.
        auto seen = std::make_shared<std::promise<QByteArray>>();
        const int target = serve([seen](int fd) {
            QByteArray got;
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 20000) == 1) {
                char buf[256];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                // The probe connects and leaves without sending a byte. Counting it would fulfil
                // the promise with empty data, and a promise can be set only once.
                if (n == 0 && got.isEmpty())
                    return; // wait_listening's probe
                if (n <= 0) {
                    seen->set_value(n == 0 ? got : QByteArray("error"));
                    return;
                }
                got.append(buf, n);
            }
        });
        const int port = find_free_port();
        m_connection->forward_port(port, kWorkstation, target);
        QVERIFY(wait_listening("127.0.0.1", port));
        auto result = seen->get_future();
        const int fd = connect_to("127.0.0.1", port);
        send_all(fd, "last words");
        ::close(fd);
        QVERIFY(result.wait_for(std::chrono::seconds(20)) == std::future_status::ready); // else: no end of stream
        QCOMPARE(result.get(), QByteArray("last words"));
    }

    void refusedChannelClosesLocal() {
        const int port = find_free_port();
        m_connection->forward_port(port, QStringLiteral("127.0.0.1"), 1); // nothing listens there
        QVERIFY(wait_listening("127.0.0.1", port));
        for (int i = 0; i < 2; ++i) { // and the listener goes on accepting
            const int fd = connect_to("127.0.0.1", port);
            // The local side accepts before the far side has been tried, so connecting succeeds
            // and the refusal shows only as an end of stream.
            QVERIFY(fd >= 0);
            QVERIFY(ends(fd));
            ::close(fd);
        }
        QVERIFY(g_log->joined().contains(QStringLiteral("Error in Handler.handle()")));
    }

    void forwardPortErrors() {
        // Holds its port for the whole test, so forward_port has to fail while binding and report
        // it to the caller as a system_error, not later from the listener thread.
        Listener busy("0.0.0.0");
        try {
            m_connection->forward_port(busy.port, kWorkstation, m_echo_port);
            QFAIL("forwarded a busy port");
        } catch (const std::system_error& e) {
            QCOMPARE(e.code().value(), EADDRINUSE);
        }
        // The local port is free here, so the empty host name is the only thing left to fail.
        QVERIFY_THROWS_EXCEPTION(ResolveError, m_connection->forward_port(find_free_port(), QString(), m_echo_port));
    }

    void makeTunnelStartsOnRequest() {
        const int port = find_free_port();
        auto tunnel = m_connection->make_tunnel(port, kWorkstation, m_echo_port);
        QCOMPARE(connect_to("127.0.0.1", port), -1); // not started yet
        tunnel->start();
        tunnel.reset(); // the listener does not depend on the object
        QVERIFY(wait_listening("127.0.0.1", port));
        // Without a request for all interfaces the tunnel listens on loopback only, just like
        // forward_port by default.
        QCOMPARE(connect_to(kWorkstationAddress, port), -1);
        const int fd = connect_to("127.0.0.1", port);
        send_all(fd, "ping");
        QCOMPARE(recv_all(fd, 4), QByteArray("ping"));
        ::close(fd);
    }

    // Last: closes the connection for good.
    void closeStopsListeners() {
        const int port = find_free_port();
        m_connection->forward_port(port, kWorkstation, m_echo_port);
        QVERIFY(wait_listening("127.0.0.1", port));
        // One byte is sent and echoed first, so this tunnel is known to be running through to the
        // far side when the connection closes.
        const int before = connect_to("127.0.0.1", port);
        send_all(before, "x");
        QCOMPARE(recv_all(before, 1), QByteArray("x"));
        m_connection->close();
        QVERIFY(ends(before)); // a running tunnel ends with the transport
        ::close(before);
        QCOMPARE(connect_to("127.0.0.1", port), -1);                          // the listener is gone...
        // Constructing a server on the same port succeeds only if the old listener has given it
        // up. No data is sent through it.
        ForwardServer again(port, kWorkstation, m_echo_port, false, nullptr); // ...and its port free
        QCOMPARE(again.port(), port);
        QVERIFY(!m_connection->get_sftpclient());
        const int late = find_free_port();
        // After the close this call does not throw as it does for a busy port. It only leaves a
        // warning in the log, whereas running a command, below, does throw.
        m_connection->forward_port(late, kWorkstation, m_echo_port);
        QVERIFY(g_log->joined().contains(
            QStringLiteral("WARNING - Could not forwards %1:%2:%3").arg(late).arg(kWorkstation).arg(m_echo_port)));
        QVERIFY_THROWS_EXCEPTION(SshError, (void)m_connection->cleanerExec(QStringLiteral("true")));
    }
};

SITE_TEST_MAIN(TestTunnel)
#include "site_test_tunnel.moc"
