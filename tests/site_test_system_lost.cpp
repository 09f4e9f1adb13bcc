// A system's link dropped on the site (the login host's network goes down): every open
// window of that system says "Connection to <System> lost: <reason>" within the transport's
// detection time, its file transfer window stays, waiting for a new connection, the login
// window is told once per window, Close then returns at once (and leaves the transfer window
// waiting), and a window of another system carries on.
#include "client/connection/hpcclient.h"
#include "client/logging.h"
#include "client/widgets/cluster/pallix.h"
#include "client/widgets/cluster/zorvin.h"
#include "client/app/file_transfer_opener.h"
#include "client/file_transfer/window/dialog.h"
#include "site_test_cluster_support.h"
#include "tests/support/message_answers.h"
#include "tests/support/site.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace orben;
using namespace cluster_site;
namespace site = orben::test::site;

namespace {

// The keep-alive finds a dead link in about 45 s; this leaves room for a loaded machine.
constexpr int DETECTION_BOUND_MS = 60000;

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The link between the workstation and the Pallix login host, inside this test's own site.
bool pallix_link(bool up) {
    if (!up)
        return run(QStringLiteral("ip"), {"link", "set", "veth-pallix", "down"});
    return run(QStringLiteral("ip"), {"link", "set", "veth-pallix", "up"}) &&
           run(QStringLiteral("ip"), {"route", "replace", PALLIX.login_address + "/32", "dev", "veth-pallix", "src",
                                      QString::fromLatin1(site::WORKSTATION)});
}

bool idle(ClusterWindow* w) {
    QElapsedTimer t;
    t.start();
    while (w->busy() && t.elapsed() < 60000)
        QTest::qWait(20);
    return !w->busy();
}

QString status_label(ClusterWindow* w) { return w->findChild<QLabel*>(QStringLiteral("label_status"))->text(); }

} // namespace

class SiteTestSystemLost : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        ORBEN_REQUIRE_SITE();
        set_loglevel(LogLevel::WARNING);
        installation::reload();
        for (const char* user : {"alice", "bob"})
            prepare_account(user);
    }

    void lossReachesEveryWindowOfTheSystem() {
        ORBEN_REQUIRE_SITE();
        test::MessageAnswers answers;
        // Two Pallix windows (alice and bob) and, as a control, a Zorvin window.
        auto alice = log_in(PALLIX, site::ALICE);
        auto bob = log_in(PALLIX, site::BOB);
        auto other = log_in(ZORVIN, site::ALICE);
        std::unique_ptr<SystemWindow> alice_window(make_pallix(alice, nullptr));
        std::unique_ptr<SystemWindow> bob_window(make_pallix(bob, nullptr));
        std::unique_ptr<SystemWindow> other_window(make_zorvin(other, nullptr));
        auto* a = static_cast<ClusterWindow*>(alice_window.get());
        auto* b = static_cast<ClusterWindow*>(bob_window.get());
        auto* z = static_cast<ClusterWindow*>(other_window.get());
        for (ClusterWindow* w : {a, b, z}) {
            w->show();
            QVERIFY(idle(w));
            QVERIFY2(!w->lost(), qPrintable(w->status_text()));
        }

        // alice's real file transfer window on her Pallix connection.
        QPointer<QWidget> transfer;
        ClusterWindow::set_file_transfer_opener([&](std::shared_ptr<SftpSession> sftp, SystemWindow* owner,
                                                    HpcConnection* connection, std::function<void()> on_close) {
            transfer = open_transfer_window(std::move(sftp), owner, connection, std::move(on_close));
            return transfer.data();
        });
        a->findChild<QPushButton*>(QStringLiteral("btn_file_transfer_hpc"))->click();
        // It opens on the window's tools lane, which busy() does not count.
        QTRY_VERIFY2_WITH_TIMEOUT(transfer, qPrintable(a->status_text()), 30000);
        ClusterWindow::set_file_transfer_opener({});
        QTRY_VERIFY_WITH_TIMEOUT(transfer->isVisible(), 10000);

        QSignalSpy alice_lost(alice_window.get(), &SystemWindow::lost_signal);
        QSignalSpy bob_lost(bob_window.get(), &SystemWindow::lost_signal);
        QSignalSpy other_lost(other_window.get(), &SystemWindow::lost_signal);
        QVERIFY(pallix_link(false));
        QElapsedTimer since_drop;
        since_drop.start();
        QTRY_VERIFY_WITH_TIMEOUT(alice_lost.size() == 1 && bob_lost.size() == 1, DETECTION_BOUND_MS);
        const qint64 detected_ms = since_drop.elapsed();
        qInfo("both Pallix windows reported the loss %lld ms after the link went down", detected_ms);

        for (auto [w, spy] : {std::pair{a, &alice_lost}, std::pair{b, &bob_lost}}) {
            const QString text = w->status_text();
            QVERIFY2(text.startsWith(QStringLiteral("Connection to Pallix lost: ")), qPrintable(text));
            QVERIFY2(text.size() > QStringLiteral("Connection to Pallix lost: ").size(), "no reason given");
            QVERIFY2(status_label(w).contains(QStringLiteral("Connection to Pallix lost: ")),
                     qPrintable(status_label(w)));
            QCOMPARE(spy->at(0).at(0).toString(), text);
            QVERIFY(w->lost());
            QVERIFY(w->isVisible()); // it stays to show why
            QVERIFY(!w->findChild<QPushButton*>(QStringLiteral("pushButton_refresh"))->isEnabled());
            QCOMPARE(w->findChild<QPushButton*>(QStringLiteral("pushButton_disconnect"))->text(), QString("Close"));
        }
        auto* waiting = qobject_cast<FileTransferDialog*>(transfer.data());
        QVERIFY(waiting);
        QTRY_VERIFY_WITH_TIMEOUT(waiting->waiting_for_connection(), 5000);
        QVERIFY(waiting->isVisible());

        // Told once per window, and the other system is untouched.
        QTest::qWait(500);
        QCOMPARE(alice_lost.size(), 1);
        QCOMPARE(bob_lost.size(), 1);
        QCOMPARE(other_lost.size(), 0);
        QVERIFY2(!z->lost(), qPrintable(z->status_text()));
        QCOMPARE(other->cleanerExec(QStringLiteral("echo alive")), QString("alive"));

        // Close asks nothing (nothing is left to disconnect) and returns at once.
        for (ClusterWindow* w : {a, b}) {
            QSignalSpy closed(w, &SystemWindow::close_signal);
            QElapsedTimer t;
            t.start();
            w->findChild<QPushButton*>(QStringLiteral("pushButton_disconnect"))->click();
            QVERIFY2(t.elapsed() < 2000, qPrintable(QStringLiteral("Close took %1 ms").arg(t.elapsed())));
            QVERIFY(!w->isVisible());
            QCOMPARE(closed.size(), 1);
        }
        QVERIFY(transfer && transfer->isVisible()); // still waiting for alice's next login
        transfer->close();
        QTRY_VERIFY(!transfer);
        QCOMPARE(answers.shown().size(), 0);
        QVERIFY(pallix_link(true));
        other_window->close();
    }

    // A loss before any window listened (the server gone between the connect and the window):
    // the connection keeps it, and the window built afterwards says so and tells the login
    // window.
    void lossBeforeTheWindowAttached() {
        auto bob = log_in(PALLIX, site::BOB);
        QVERIFY(!bob->is_lost());
        const QList<int> server = site::session_processes(QString::fromLatin1(site::BOB.name));
        QVERIFY(!server.isEmpty());
        for (int pid : server)
            ::kill(pid, SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(bob->is_lost(), 10000);
        std::unique_ptr<SystemWindow> window(make_pallix(bob, nullptr));
        QSignalSpy lost(window.get(), &SystemWindow::lost_signal);
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 5000);
        QVERIFY2(lost.first().first().toString().startsWith("Connection to Pallix lost: "),
                 qPrintable(lost.first().first().toString()));
        auto* cluster = static_cast<ClusterWindow*>(window.get());
        QVERIFY(cluster->status_text().startsWith("Connection to Pallix lost: "));
        QTest::qWait(200); // the signal, arriving late, is not heard twice
        QCOMPARE(lost.size(), 1);
    }

    void cleanupTestCase() { pallix_link(true); }
};

QTEST_MAIN(SiteTestSystemLost)
#include "site_test_system_lost.moc"
