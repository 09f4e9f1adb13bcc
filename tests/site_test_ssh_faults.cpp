// The transport when the network misbehaves: a target that never answers, a
// server that stops, a link that goes dead, and what close() leaves behind.
#include "site_test_ssh_support.h"

#include "client/connection/free_port.h"
#include "client/connection/hpcclient.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/connection/ssh/channel.h"
#include "client/connection/ssh/error.h"
#include "client/connection/ssh/loop.h"
#include "tests/support/site.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>

using namespace orben;
using namespace sitetest;
using orben::test::site::session_processes;

namespace {

// Inside Pallix's network: the login host sends to this address's made-up
// hardware address, which nothing on the link has, so every packet to it is
// silently lost.
const QString kBlackHole = QStringLiteral("10.50.0.99");

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// How many connections the Pallix login host is trying to open to the black
// hole: each one is a channel open its sshd took and is still working on. -1
// when ss could not run.
int connects_to_black_hole() {
    QProcess p;
    p.start(QStringLiteral("ip"), {"netns", "exec", "pallix", "ss", "-Htn", "state", "syn-sent", "dst", kBlackHole});
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    return int(QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).size());
}

int descriptor_count() {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return int(std::distance(begin(fds), end(fds)));
}

int thread_count() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

qint64 exec_ms(SshSession& ssh) {
    QElapsedTimer t;
    t.start();
    if (ssh.exec("echo ok")->read_all() != "ok\n")
        return -1;
    return t.elapsed();
}

} // namespace

class TestSshFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(run(QStringLiteral("ip"), {"netns", "exec", "pallix", "ip", "neigh", "replace", kBlackHole, "lladdr",
                                           "02:00:00:00:00:99", "dev", "eth0", "nud", "permanent"}));
        // The same from here: the workstation sends to it over Pallix's link, where
        // nothing answers.
        QVERIFY(run(QStringLiteral("ip"), {"route", "replace", kBlackHole + "/32", "dev", "veth-pallix"}));
        QVERIFY(run(QStringLiteral("ip"), {"neigh", "replace", kBlackHole, "lladdr", "02:00:00:00:00:99", "dev",
                                           "veth-pallix", "nud", "permanent"}));
    }

    // An open that the server cannot complete (its connect to the target hangs)
    // delays no other request, and fails on its own deadline.
    void blackHoledForwardDoesNotDelayExec() {
        SshConnectOptions o = options();
        o.request_timeout = std::chrono::seconds(4);
        auto ssh = SshSession::connect(o);
        qint64 baseline = 0;
        for (int i = 0; i < 3; ++i)
            baseline = std::max(baseline, exec_ms(*ssh));
        QVERIFY(baseline >= 0);
        auto pending = std::async(std::launch::async, [&] {
            try {
                (void)ssh->direct_tcpip(kBlackHole, 80);
                return QStringLiteral("opened");
            } catch (const SshError& e) {
                return QString::fromUtf8(e.what());
            }
        });
        HpcConnection connection(ssh, ConnectionInfo{}, nullptr);
        const int port = find_free_port();
        connection.forward_port(port, kBlackHole, 80);
        const int local = connect_to("127.0.0.1", port); // its channel open hangs as well
        QVERIFY(local >= 0);
        // Both opens are out: the server is connecting for each, before either
        // could time out.
        QTRY_VERIFY_WITH_TIMEOUT(connects_to_black_hole() >= 2, int(o.request_timeout.count()));
        for (int i = 0; i < 5; ++i) {
            const qint64 ms = exec_ms(*ssh);
            QVERIFY2(ms >= 0 && ms <= baseline + 200, qPrintable(QStringLiteral("exec took %1 ms").arg(ms)));
        }
        QVERIFY(pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        QVERIFY2(pending.get().contains(QStringLiteral("in time")), "the open did not time out");
        QCOMPARE(recv_all(local),
                 QByteArray()); // the tunnel's connection is closed
        ::close(local);
        QCOMPARE(ssh->exec("echo still")->read_all(), QByteArray("still\n"));
    }

    // A stopped server: a request times out alone; after SIGCONT the transport
    // works again.
    void pausedServerTimesOutThenWorks() {
        SshConnectOptions o = options(kPallix, kBob, kBobPassword);
        o.request_timeout = std::chrono::seconds(1);
        auto ssh = SshSession::connect(o);
        auto stream = ssh->exec("head -c 50000000 /dev/zero");
        char buf[65536];
        QVERIFY(stream->read(buf, sizeof buf) > 0); // the transfer runs
        const QList<int> frozen = session_processes(kBob);
        QVERIFY(!frozen.isEmpty());
        for (int pid : frozen)
            ::kill(pid, SIGSTOP);
        QElapsedTimer t;
        t.start();
        QVERIFY_THROWS_EXCEPTION(SshError, (void)ssh->exec("true"));
        QVERIFY(t.elapsed() < 3000);
        QVERIFY(ssh->is_connected());
        for (int pid : frozen)
            ::kill(pid, SIGCONT);
        qint64 total = 0;
        for (qint64 n; (n = stream->read(buf, sizeof buf)) > 0;)
            total += n;
        QVERIFY(total > 0);
        QCOMPARE(ssh->exec("echo again")->read_all(), QByteArray("again\n"));
    }

    // An open that timed out is closed when the server confirms it later: its command is
    // never started.
    void lateConfirmationIsClosed() {
        SshConnectOptions o = options(kPallix, kBob, kBobPassword);
        o.request_timeout = std::chrono::seconds(1);
        auto ssh = SshSession::connect(o);
        QCOMPARE(ssh->exec("rm -f abandoned.mark; echo ready")->read_all(), QByteArray("ready\n"));
        const QList<int> frozen = session_processes(kBob);
        QVERIFY(!frozen.isEmpty());
        for (int pid : frozen)
            ::kill(pid, SIGSTOP);
        QVERIFY_THROWS_EXCEPTION(SshError, (void)ssh->exec("touch abandoned.mark"));
        for (int pid : frozen)
            ::kill(pid, SIGCONT);
        // The server answers the abandoned open first; this command starts after it.
        QCOMPARE(ssh->exec("sleep 1; test -e abandoned.mark && echo started || echo never")->read_all(),
                 QByteArray("never\n"));
    }

    // close() of a channel and of a tunnel returns while the server does not answer: the
    // transport awaits the server's closes. The tunnel's port is free at once.
    void closesDoNotWaitForTheServer() {
        auto ssh = SshSession::connect(options(kPallix, kBob, kBobPassword));
        auto channel = ssh->exec("sleep 60");
        Listener target;
        ForwardServer forward(find_free_port(), kWorkstation, target.port, false, ssh);
        forward.start();
        QVERIFY(wait_listening("127.0.0.1", forward.port()));
        const QList<int> frozen = session_processes(kBob);
        QVERIFY(!frozen.isEmpty());
        for (int pid : frozen)
            ::kill(pid, SIGSTOP);
        QElapsedTimer t;
        t.start();
        channel->close();
        forward.close();
        const qint64 ms = t.elapsed();
        ForwardServer again(forward.port(), kWorkstation, target.port, false, nullptr);
        for (int pid : frozen)
            ::kill(pid, SIGCONT);
        QCOMPARE(again.port(), forward.port());
        QVERIFY(channel->is_closed());
        // A second is what a wait for the stopped server would take.
        QVERIFY2(ms < 500, qPrintable(QStringLiteral("close took %1 ms").arg(ms)));
        QCOMPARE(ssh->exec("echo after")->read_all(), QByteArray("after\n"));
    }

    // The same during an SFTP download: the transfer times out, and after SIGCONT
    // the session either works or is cleanly closed, never half-broken; the
    // transport works.
    void pausedServerDuringSftpTransfer() {
        auto ssh = SshSession::connect(options(kPallix, kBob, kBobPassword));
        QCOMPARE(ssh->exec("head -c 64000000 /dev/urandom > paused.bin && echo ok")->read_all(), QByteArray("ok\n"));
        auto sftp = SftpSession::open(ssh);
        sftp->set_timeout(std::chrono::seconds(1));
        QTemporaryDir local;
        QList<int> frozen;
        try {
            sftp->get(QStringLiteral("paused.bin"), local.filePath("paused"), [&](quint64 done, quint64) {
                if (!frozen.isEmpty() || done == 0)
                    return;
                frozen = session_processes(kBob);
                for (int pid : frozen)
                    ::kill(pid, SIGSTOP);
            });
            QFAIL("the download finished while the server was stopped");
        } catch (const SftpError& e) {
            QVERIFY2(e.is_timeout(), e.what());
        }
        QVERIFY(!frozen.isEmpty());
        for (int pid : frozen)
            ::kill(pid, SIGCONT);
        if (sftp->is_open())
            QCOMPARE(sftp->stat(QStringLiteral("paused.bin")).size.value_or(0), quint64(64000000));
        else
            QVERIFY_THROWS_EXCEPTION(SftpError, (void)sftp->stat(QStringLiteral("paused.bin")));
        QCOMPARE(ssh->exec("rm paused.bin && echo fine")->read_all(), QByteArray("fine\n"));
    }

    // close() ends the transport's thread and every listener: nothing of the
    // connection stays, and its ports can be bound again at once.
    void closeLeavesNothing() {
        const int threads_before = thread_count();
        auto ssh = connect_alice();
        Listener target;
        HpcConnection connection(ssh, ConnectionInfo{}, nullptr);
        const int port = find_free_port();
        connection.forward_port(port, kWorkstation, target.port);
        QVERIFY(wait_listening("127.0.0.1", port));
        const int local = connect_to("127.0.0.1", port);
        QVERIFY(local >= 0);
        auto inner = ssh->exec("sleep 60");
        connection.close();
        QCOMPARE(thread_count(), threads_before);
        QCOMPARE(recv_all(local), QByteArray());
        ::close(local);
        ForwardServer again(port, kWorkstation, target.port, false, nullptr);
        QCOMPARE(again.port(), port);
        char c;
        QVERIFY_THROWS_EXCEPTION(SshClosedError, (void)inner->read(&c, 1));
    }

    // Connecting and closing, or failing to log in, leaves no descriptor behind:
    // the session socket goes with its transport.
    void connectionsLeaveNoDescriptors_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("cycles");
        QTest::newRow("connect and close") << kAlicePassword << 200;
        QTest::newRow("refused password") << QStringLiteral("not the password") << 10;
    }
    void connectionsLeaveNoDescriptors() {
        QFETCH(QString, password);
        QFETCH(int, cycles);
        const auto cycle = [&] {
            try {
                SshSession::connect(options(kPallix, kAlice, password))->close();
            } catch (const SshAuthenticationError&) {
                QVERIFY(password != kAlicePassword);
            }
        };
        cycle(); // the first connection may open what the process keeps (logs,
                 // random source)
        const int before = descriptor_count();
        for (int i = 0; i < cycles; ++i)
            cycle();
        QCOMPARE(descriptor_count(), before);
    }

    // A signal that interrupts the wait for the TCP connect does not pass an
    // unconnected socket on to the handshake: the connect goes on waiting and
    // times out as a connect.
    void interruptedConnectWaitsOn() {
        struct sigaction quiet {};
        quiet.sa_handler = [](int) {};
        struct sigaction before {};
        QCOMPARE(::sigaction(SIGUSR1, &quiet, &before), 0);
        SshConnectOptions o = options(kBlackHole);
        o.connect_timeout = std::chrono::seconds(2);
        std::atomic<pthread_t> connecting{};
        std::atomic<bool> started{false};
        auto attempt = std::async(std::launch::async, [&] {
            connecting = ::pthread_self();
            started = true;
            try {
                (void)SshSession::connect(o);
                return QStringLiteral("connected");
            } catch (const std::runtime_error& e) { // network and protocol errors alike
                return QString::fromUtf8(e.what());
            }
        });
        while (!started)
            std::this_thread::yield();
        while (attempt.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            ::pthread_kill(connecting, SIGUSR1);
        ::sigaction(SIGUSR1, &before, nullptr);
        QCOMPARE(attempt.get(), QStringLiteral("Connection to %1:22 timed out").arg(kBlackHole));
    }

    // Opens that race close() end with an error that says why (the target
    // refused, or the transport is closed), never with an empty one.
    void opensRacingCloseFailWithReason() {
        sshloop::OpenRequest request;
        request.kind = sshloop::OpenRequest::Kind::TCPIP;
        request.argument = "127.0.0.1";
        request.port = 1;
        for (int round = 0; round < 5; ++round) { // the race is narrow: a few rounds
            auto ssh = connect_alice();
            std::atomic<bool> go{false};
            std::vector<std::future<std::vector<std::shared_ptr<sshloop::ChannelShared>>>> openers;
            for (int i = 0; i < 4; ++i)
                openers.push_back(std::async(std::launch::async, [&] {
                    std::vector<std::shared_ptr<sshloop::ChannelShared>> opened;
                    while (!go)
                        std::this_thread::yield();
                    for (int after_close = 0; after_close < 2000 && opened.size() < 5000;)
                        if (opened.push_back(ssh->loop().open(request, std::chrono::seconds(5))); !ssh->is_connected())
                            ++after_close;
                    return opened;
                }));
            go = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ssh->close();
            for (auto& opener : openers)
                for (const auto& shared : opener.get()) {
                    std::lock_guard lock(shared->m);
                    QVERIFY(shared->open_done);
                    QVERIFY(!shared->open_error.isEmpty()); // nothing listens on the target port
                    QVERIFY(!shared->failed || !shared->failure.isEmpty());
                }
        }
    }

    // Last (it takes the link down): a dead link is found by the keep-alive,
    // reported once as lost, and every waiting call fails; close() meanwhile
    // returns within a second.
    void deadLinkIsReported() {
        auto ssh = connect_alice();
        auto other = connect_alice();
        HpcConnection connection(ssh, ConnectionInfo{}, nullptr);
        QSignalSpy lost(&connection, &HpcConnection::connection_lost);
        auto reader = std::async(std::launch::async, [channel = std::shared_ptr<SshChannel>(ssh->exec("sleep 300"))] {
            try {
                (void)channel->read_all();
                return QStringLiteral("ended");
            } catch (const SshClosedError& e) {
                return QStringLiteral("closed: ") + QString::fromUtf8(e.what());
            }
        });
        QVERIFY(run(QStringLiteral("ip"), {"link", "set", "veth-pallix", "down"}));
        QElapsedTimer t;
        t.start();
        other->close();
        QVERIFY2(t.elapsed() < 1000, qPrintable(QStringLiteral("close took %1 ms").arg(t.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 50000);
        QVERIFY(!lost.at(0).at(0).toString().isEmpty());
        QVERIFY(!ssh->is_connected());
        QVERIFY(reader.wait_for(std::chrono::seconds(1)) == std::future_status::ready);
        QVERIFY2(reader.get().startsWith(QStringLiteral("closed")), "the waiting read did not fail");
        t.restart();
        QVERIFY_THROWS_EXCEPTION(SshClosedError, (void)connection.cleanerExec(QStringLiteral("true")));
        QVERIFY(t.elapsed() < 1000);
        QCOMPARE(lost.count(), 1); // once: the transport's thread has ended
        run(QStringLiteral("ip"), {"link", "set", "veth-pallix", "up"});
        run(QStringLiteral("ip"), {"route", "replace", kPallix + "/32", "dev", "veth-pallix", "src", kWorkstation});
    }
};

SITE_TEST_MAIN(TestSshFaults)
#include "site_test_ssh_faults.moc"
