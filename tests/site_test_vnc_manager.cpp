// The VNC manager on the site at DEBUG level: desktops created, connected to by their owner
// (vncpasswd) and by a user they are shared with (the session manager's OTP), shares read
// and withdrawn, and no one-time password, account password or secret in the log.
#include "tests/support/log_capture.h"
#include "client/connection/desktop/vnc_manager.h"
#include "client/connection/desktop/parsers.h"
#include "client/logging.h"
#include "site_test_cluster_support.h"
#include "vnc_login.h"

#include <optional>
#include <QTest>

using namespace orben;
using namespace cluster_site;

namespace {
std::optional<testlog::LogCapture> g_log; // while the test runs

struct Started {
    QString otp;
    int port = 0;
};
} // namespace

class SiteTestVncManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        ORBEN_REQUIRE_SITE();
        installation::reload();
        for (const char* user : {"alice", "bob"})
            prepare_account(user);
        set_loglevel(LogLevel::DEBUG);
        g_log.emplace();
    }
    void cleanupTestCase() { g_log.reset(); }

    void ownAndSharedDesktops() {
        ORBEN_REQUIRE_SITE();
        auto alice = log_in(PALLIX, site::ALICE);
        QList<Started> started;
        VncManager vnc(alice, [&](const QString& otp, int port) { started << Started{otp, port}; });
        for (const SessionPtr& s : vnc.sessions())
            (void)alice->cleanerExec(vnc_kill_command(s->display));
        vnc.refresh();
        QCOMPARE(vnc.sessions().size(), 0);

        QCOMPARE(vnc.create_session(1280, 1024), std::optional<QString>());
        QCOMPARE(started.size(), 1);
        QVERIFY(vnc_login("127.0.0.1", started[0].port, started[0].otp));
        const QList<SessionPtr> sessions = vnc.sessions();
        QCOMPARE(sessions.size(), 1);
        const VncSession& desktop = *sessions[0];
        QCOMPARE(desktop.geo, QString("1280x1024"));
        QCOMPARE(desktop.hostAddr, QString(PALLIX.login_address));

        // The owner reconnects with a new password from vncpasswd.
        vnc.connect_session(desktop);
        QCOMPARE(started.size(), 2);
        QVERIFY(started[1].otp != started[0].otp);
        QVERIFY(vnc_login("127.0.0.1", started[1].port, started[1].otp));

        // Shares: one row per user, the owner included; the service holds exactly bob.
        QList<UserShareInfo> rows = vnc.get_session_shares(desktop);
        QVERIFY(std::any_of(rows.begin(), rows.end(), [](const UserShareInfo& r) { return r.user == "alice"; }));
        for (UserShareInfo& r : rows)
            r.sharetype = r.user == "bob" ? ShareType::VIEW : ShareType::NONE;
        vnc.update_session_shares(desktop, rows);
        QCOMPARE(vnc.sessions()[0]->is_shared(), QString("Yes"));
        for (const UserShareInfo& r : vnc.get_session_shares(desktop))
            QCOMPARE(r.sharetype, r.user == "bob" ? ShareType::VIEW : ShareType::NONE);

        // Bob sees it with his own entry only and connects with the session manager's OTP.
        auto bob = log_in(PALLIX, site::BOB);
        QList<Started> bob_started;
        VncManager bob_vnc(bob, [&](const QString& otp, int port) { bob_started << Started{otp, port}; });
        const QList<SessionPtr> seen = bob_vnc.sessions();
        QCOMPARE(seen.size(), 1);
        const auto* shared = dynamic_cast<const SharedSession*>(seen[0].get());
        QVERIFY(shared);
        QCOMPARE(shared->shares, (QMap<QString, ShareType>{{uid_of("bob"), ShareType::VIEW}}));
        QCOMPARE(shared->owner.user, QString("alice"));
        bob_vnc.connect_session(*shared);
        QCOMPARE(bob_started.size(), 1);
        QVERIFY(vnc_login("127.0.0.1", bob_started[0].port, bob_started[0].otp));
        // A row that is not alice's own desktop cannot be killed from bob's manager.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, bob_vnc.kill_session(0));

        // Kill withdraws the shares first: bob no longer sees the desktop.
        vnc.kill_session(0);
        QCOMPARE(vnc.sessions().size(), 0);
        bob_vnc.refresh();
        QCOMPARE(bob_vnc.sessions().size(), 0);
        QCOMPARE(shares_file(PALLIX).trimmed(), QByteArray());

        // The log shows the work but none of the secrets.
        const QString log = g_log->joined();
        QVERIFY(log.contains("Parsing vncserver stderr output."));
        QVERIFY(log.contains("VNCPASSWD:vncpasswd -o -display '" + desktop.display + "'"));
        QVERIFY(log.contains("uid is " + uid_of("alice") + " disp is " + desktop.display));
        for (const Started& s : started + bob_started)
            QVERIFY2(!log.contains(s.otp), "a one-time password was logged");
        QVERIFY(!log.contains(site::ALICE.password));
        QVERIFY(!log.contains(site::BOB.password));
        alice->close();
        bob->close();
    }
};

QTEST_GUILESS_MAIN(SiteTestVncManager)
#include "site_test_vnc_manager.moc"
