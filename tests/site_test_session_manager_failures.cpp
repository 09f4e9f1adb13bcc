// The Pallix window on the simulated site when its session manager fails: a stand-in that
// never answers, the site's own service stopped (SIGSTOP), nothing listening (the login host's
// connection is refused) and a stand-in whose reply is no list. The window names the failure
// within the deadline, and the file transfer opens while a listing waits.
#include "client/logging.h"
#include "client/widgets/cluster/pallix.h"
#include "client/widgets/common/report.h"
#include "site_test_cluster_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace orben;
using namespace cluster_site;

namespace {

// The window's deadline for an operation; the session manager's own is 10 s per exchange.
constexpr int WINDOW_DEADLINE_MS = 30000;

// A session manager stand-in on the workstation address, where the login host reaches it:
// SILENT reads and never answers, GARBLED answers with half a list and closes.
class StandIn {
public:
    enum class Mode { SILENT, GARBLED };

    explicit StandIn(Mode mode) : m_mode(mode) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, site::WORKSTATION, &addr.sin_addr);
        socklen_t len = sizeof addr;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            qFatal("stand-in: cannot listen");
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~StandIn() {
        m_stop = true;
        m_thread.join();
        for (int fd : m_held)
            ::close(fd);
        ::close(m_listener);
    }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] int connections() const { return m_connections; }

private:
    void serve() {
        pollfd p{m_listener, POLLIN, 0};
        while (!m_stop) {
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            if (m_mode == Mode::SILENT) {
                m_held.push_back(fd); // read by nobody, answered never
                continue;
            }
            char buf[4096];
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 2000) > 0)
                (void)::read(fd, buf, sizeof buf);
            static const char reply[] = "[('alice', 'Alice";
            (void)::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    Mode m_mode;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
    std::vector<int> m_held;
};

// A port on the workstation address where nothing listens.
int refusing_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, site::WORKSTATION, &addr.sin_addr);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The site's Pallix session manager process.
QList<pid_t> pallix_service() { return pids_of("session_manager_service --address 10.1.20.151"); }

void signal_all(const QList<pid_t>& pids, int signal) {
    for (pid_t pid : pids)
        ::kill(pid, signal);
}

} // namespace

class SiteTestSessionManagerFailures : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        ORBEN_REQUIRE_SITE();
        set_loglevel(LogLevel::WARNING);
        installation::reload();
    }
    void cleanup() {
        signal_all(pallix_service(), SIGCONT); // a failed test must not leave it stopped
        ClusterWindow::set_file_transfer_opener({});
    }

    // The first listing of a new window meets the failing service: its status line names
    // the failure and what it left undone, with Copy details, within the window's deadline.
    void failureReachesTheWindow_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("status");
        QTest::newRow("silent") << "silent"
                                << "The session manager of Pallix did not answer (list of desktops not updated)";
        QTest::newRow("stopped") << "stopped"
                                 << "The session manager of Pallix did not answer (list of desktops not updated)";
        // Through the tunnel a refused connection is a connection closed before any reply.
        QTest::newRow("refused") << "refused"
                                 << "The session manager of Pallix closed the connection without a reply (list of "
                                    "desktops not updated)";
        QTest::newRow("garbled") << "garbled"
                                 << "The session manager of Pallix sent a reply that could not be read (list of "
                                    "desktops not updated)";
    }
    void failureReachesTheWindow() {
        ORBEN_REQUIRE_SITE();
        QFETCH(QString, how);
        QFETCH(QString, status);
        std::unique_ptr<StandIn> stand_in;
        if (how == "silent" || how == "garbled")
            stand_in = std::make_unique<StandIn>(how == "silent" ? StandIn::Mode::SILENT : StandIn::Mode::GARBLED);
        const int port = stand_in ? stand_in->port() : how == "refused" ? refusing_port() : 0;
        auto alice = port ? log_in(PALLIX, site::ALICE, site::WORKSTATION, port) : log_in(PALLIX, site::ALICE);
        if (how == "stopped") {
            QVERIFY(!pallix_service().isEmpty());
            signal_all(pallix_service(), SIGSTOP);
        }
        std::unique_ptr<SystemWindow> window(make_pallix(alice, nullptr));
        auto* w = static_cast<ClusterWindow*>(window.get());
        QVERIFY(w->busy());
        QTRY_COMPARE_WITH_TIMEOUT(w->status_text(), status, WINDOW_DEADLINE_MS);
        QVERIFY(!w->busy());
        QVERIFY(!status_failure_details(w->findChild<QLabel*>("label_status")).title.isEmpty()); // Copy details
        QVERIFY(w->findChild<QPushButton*>("pushButton_refresh")->isEnabled());
        signal_all(pallix_service(), SIGCONT);
        window->close();
    }

    // File Transfer opens while the listing waits on a silent session manager.
    void fileTransferWhileTheListingWaits() {
        ORBEN_REQUIRE_SITE();
        StandIn silent(StandIn::Mode::SILENT);
        auto alice = log_in(PALLIX, site::ALICE, site::WORKSTATION, silent.port());
        std::shared_ptr<SftpSession> given;
        ClusterWindow::set_file_transfer_opener(
            [&](std::shared_ptr<SftpSession> sftp, SystemWindow*, HpcConnection*, std::function<void()>) {
                given = sftp;
                return new QWidget;
            });
        const int before = silent.connections();
        std::unique_ptr<SystemWindow> window(make_pallix(alice, nullptr));
        auto* w = static_cast<ClusterWindow*>(window.get());
        QTRY_VERIFY(silent.connections() > before); // the listing waits on the service
        QVERIFY(w->busy());
        auto* transfer = w->findChild<QPushButton*>("btn_file_transfer_hpc");
        QVERIFY(transfer->isEnabled());
        transfer->click();
        QTRY_VERIFY_WITH_TIMEOUT(given != nullptr, 2000);
        QVERIFY(w->busy()); // the listing still waits
        QTRY_COMPARE(w->status_text(), QString("File transfer opened"));
        QTRY_COMPARE_WITH_TIMEOUT(
            w->status_text(), QString("The session manager of Pallix did not answer (list of desktops not updated)"),
            WINDOW_DEADLINE_MS);
        delete w->file_transfer_window();
        window->close();
    }
};

QTEST_MAIN(SiteTestSessionManagerFailures)
#include "site_test_session_manager_failures.moc"
