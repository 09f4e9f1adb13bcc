// The cluster window on a scripted cluster: which actions each selection offers, the status
// line after every operation, deadlines and Cancel, a silent session manager, the automatic
// listing, the lost connection, the Created and Shared cells, and the window on a small screen.
#include "client/connection/desktop/txt_manager.h"
#include "client/connection/session_manager/session_manager.h"
#include "client/logging.h"
#include "client/widgets/cluster/pallix.h"
#include "client/widgets/cluster/session_table.h"
#include "client/widgets/common/report.h"
#include "client/widgets/cluster/zorvin.h"
#include "client/widgets/dialogs/forward_port.h"
#include "client/widgets/dialogs/share_vnc.h"
#include "tests/support/message_answers.h"
#include "tests/support/screenshot.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

using namespace orben;

namespace {

// The share maps are keyed by these uids, and the expected tooltips of sharedTooltip_data spell
// them out: "1001" is the logged-in user, "1002" the other one. A uid changed here has to be
// changed in those rows as well.
const UserInfo ALICE{"alice", "Alice A", "1001"};
const UserInfo BOB{"bob", "Bob B", "1002"};

// Name and uid match ALICE, so the desktops made by own() belong to the user of the window. The
// two ports come back in the status line that automaticListing expects: SSH port 10022 and web
// port 10080.
ConnectionInfo alice_info() {
    return ConnectionInfo{
        LoginInfo{"alice", "not-a-real-password"}, "1001", "login1-pallix", "10.1.20.5", 10080, 10022};
}

// A cluster whose listings come from a table. A held listing waits until released; a
// failing one throws as a dead network would.
class ScriptedVnc : public VncManager {
public:
    // The base constructor runs before the scripted part of the object exists, so a listing
    // started there would reach VncManager's own refresh() and not the one below. LATER is passed
    // for that reason.
    explicit ScriptedVnc(std::shared_ptr<HpcConnection> c) : VncManager(std::move(c), {}, Listing::LATER) {}

    // A listing counts itself, waits while held, throws if a failure is set, and copies desktops
    // to m_listed as its last step. A listing that throws therefore leaves sessions() on the
    // previous good result, which is what the table has to keep showing.
    void refresh() override {
        std::unique_lock lock(m_mutex);
        ++refreshes;
        max_parallel = std::max(max_parallel.load(), ++m_running);
        // The time is taken before the wait, so failure_gaps() measures from start to start of the
        // failed listings, however long one of them was held.
        if (failing)
            failures << std::chrono::steady_clock::now();
        // Waiting gives up m_mutex. That lets hold() and release() in from the test's thread, and
        // also a second refresh(), which would raise m_running to 2 and leave that mark in
        // max_parallel.
        m_cv.wait(lock, [&] { return !held; });
        // The count drops before the throws below, so a failed listing does not stay counted as
        // running.
        --m_running;
        if (failing)
            throw std::runtime_error("Network is unreachable");
        // Tested after the network failure: with both set, the listing fails with "Network is
        // unreachable".
        if (manager_failing)
            throw SessionManagerError(*manager_failing, "the session manager failed");
        m_listed = desktops;
    }
    // A desktop made behind the window's back.
    void add(SessionPtr desktop) {
        // Changes desktops but not m_listed, so the new desktop stays out of sessions() until a
        // refresh() succeeds.
        std::lock_guard lock(m_mutex);
        desktops << std::move(desktop);
    }
    // The gaps between the failed listings so far, in milliseconds.
    QList<qint64> failure_gaps() const {
        std::lock_guard lock(m_mutex);
        QList<qint64> gaps;
        // Starts at 1 because a gap needs a predecessor: three failures give two gaps, while one
        // failure or none gives an empty list.
        for (qsizetype i = 1; i < failures.size(); ++i)
            gaps << std::chrono::duration_cast<std::chrono::milliseconds>(failures[i] - failures[i - 1]).count();
        return gaps;
    }
    QList<SessionPtr> sessions() const override {
        // Returns a copy of the last good listing, not of desktops. The lock is needed because a
        // listing can replace m_listed on another thread while the window reads.
        std::lock_guard lock(m_mutex);
        return m_listed;
    }
    UserMap users() const override { return user_map({ALICE, BOB}); }
    QMap<QString, ShareType> shares_of(const QString& display) const override {
        // value() gives an empty map for a display that was not shared and adds no entry for it,
        // which also keeps the method const.
        std::lock_guard lock(m_mutex);
        return shares.value(display);
    }
    // The desktop is added and its name stored in *display before a set manager failure is thrown.
    // The caller thus knows the name of a desktop that exists although the list was not updated;
    // m_listed still lacks it until the next good listing.
    std::optional<QString> create_session(int w, int h, QString* display) override {
        std::lock_guard lock(m_mutex);
        // The number is the count of desktops plus one: with login1-pallix:1 present the new one
        // is login1-pallix:2. The tests rely on these names in their expected status texts.
        const QString made = QStringLiteral("login1-pallix:%1").arg(desktops.size() + 1);
        desktops << std::make_shared<OwnedSession>(ALICE, made, QStringLiteral("%1x%2").arg(w).arg(h), "13:05",
                                                   "10.1.20.5", 5901, false);
        *display = made;
        if (manager_failing) // made, but the listing after it failed
            throw ListingAfterChangeFailed(SessionManagerError(*manager_failing, "the session manager failed"));
        m_listed = desktops;
        return std::nullopt;
    }
    // A false result leads to the status "no one-time password for it" in statusTellsTheOutcome.
    bool connect_session(const VncSession&) override { return otp_available; }
    // Removes by display name and updates m_listed at once, so sessions() shows the desktop gone
    // without another refresh().
    void kill_session(const VncSession& s) override {
        std::lock_guard lock(m_mutex);
        desktops.removeIf([&](const SessionPtr& d) { return d->display == s.display; });
        m_listed = desktops;
    }
    // The order of the rows matters: statusTellsTheOutcome picks row 1 of the dialog to share with
    // bob.
    QList<UserShareInfo> get_session_shares(const VncSession&) const override {
        if (manager_failing)
            throw SessionManagerError(*manager_failing, "the session manager failed");
        return {{"alice", "Alice A", ShareType::NONE}, {"bob", "Bob B", ShareType::NONE}};
    }
    // Rows with VIEW go into a new map keyed by uid, which replaces the old one as a whole. Bob
    // set to VIEW gives {"1002": VIEW} and marks the desktop as shared; rows that are all NONE
    // give an empty map, and the desktop counts as not shared again.
    void update_session_shares(const VncSession& s, const QList<UserShareInfo>& rows) override {
        std::lock_guard lock(m_mutex);
        QMap<QString, ShareType> map;
        for (const UserShareInfo& r : rows)
            if (r.sharetype == ShareType::VIEW)
                map.insert(r.user == "bob" ? BOB.uid : ALICE.uid, ShareType::VIEW);
        shares[s.display] = map;
        // The desktop object is replaced, not changed, because lists returned earlier by
        // sessions() point to the same object and may still be in use. Display, size, time and
        // address carry over; the last argument is the new shared mark.
        for (SessionPtr& d : desktops)
            if (d->display == s.display)
                d = std::make_shared<OwnedSession>(ALICE, d->display, d->geo, d->created, d->hostAddr, d->hostPort,
                                                   !map.isEmpty());
        m_listed = desktops;
    }

    void hold() {
        std::lock_guard lock(m_mutex);
        held = true;
    }
    void release() {
        {
            // held is changed under the mutex that guards the wait condition. Without it a listing
            // could see held as true, miss the notification that follows, and sleep on.
            std::lock_guard lock(m_mutex);
            held = false;
        }
        // Sent after the lock is gone, so a woken listing can take the mutex at once. It goes to
        // all waiters because more than one listing may be held.
        m_cv.notify_all();
    }

    // Set by the test before the window works on them.
    QList<SessionPtr> desktops;
    // Display name to uid to kind of share.
    QMap<QString, QMap<QString, ShareType>> shares;
    // Atomic because automaticListing switches it while the window's own listings may be running
    // on another thread.
    std::atomic<bool> failing{false};
    std::optional<SessionManagerError::Kind> manager_failing; // set while the window is idle
    std::atomic<bool> otp_available{true};
    std::atomic<int> refreshes{0};
    std::atomic<int> max_parallel{0};

private:
    // Mutable so that the const readers, such as sessions(), can lock it too.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool held = false;
    int m_running = 0;
    QList<std::chrono::steady_clock::time_point> failures;
    // What the last successful listing or change left for the window to read, as opposed to
    // desktops, the state of the cluster now. The two differ after add() or a failed listing.
    QList<SessionPtr> m_listed;
};

// The caller gives the name and the shared mark; the rest is fixed. Here the mark is set without
// an entry in ScriptedVnc::shares, which is enough for tests that look at the buttons alone.
SessionPtr own(const QString& display, bool shared = false) {
    return std::make_shared<OwnedSession>(ALICE, display, "1024x768", "13:05", "10.1.20.5", 5901, shared);
}
// A desktop of bob's that alice may view, so the window should offer Connect for it and nothing
// that belongs to its owner.
SessionPtr bobs(const QString& display) {
    return std::make_shared<SharedSession>(BOB, display, "800x600", "09:00", "10.1.20.5", 5902,
                                           QMap<QString, ShareType>{{ALICE.uid, ShareType::VIEW}});
}

template <class T>
T* child(QWidget* w, const char* name) {
    // Searches the whole tree below the widget by object name and yields null if there is no such
    // child of that type. zorvinHasNoSharing depends on the null.
    return w->findChild<T*>(QString::fromLatin1(name));
}
QPushButton* button(QWidget* w, const char* name) { return child<QPushButton>(w, name); }

// "Connect Share Unshare Kill" with the enabled ones named, the rest as "-".
QString offered(QWidget* w) {
    // The name after the underscore is kept, so an own desktop that is not shared reads "connect
    // share - kill". The four buttons must exist, so this is not for a Zorvin window, which has no
    // Share and Unshare.
    QStringList out;
    for (const char* name : {"pushButton_connect", "pushButton_share", "pushButton_unshare", "pushButton_kill"})
        out << (button(w, name)->isEnabled() ? QString::fromLatin1(name).section('_', 1) : QStringLiteral("-"));
    return out.join(' ');
}

} // namespace

// Each test builds its window over a ScriptedVnc, sets the script, clicks real buttons found by
// object name, and lets the event loop run until the window is idle before it reads status line
// and table. Most go through make_window(); silentSessionManagerLeavesTheWindowResponsive and
// zorvinHasNoSharing build their own. m_window is declared last, so it is destroyed before the
// connection and the manager it works on.
class TestClusterWindow : public QObject {
    Q_OBJECT
    std::shared_ptr<HpcConnection> m_conn;
    std::shared_ptr<ScriptedVnc> m_vnc;
    std::unique_ptr<ClusterWindow> m_window;

    // Builds a Pallix window and returns it once its first listing is over, so a test starts from
    // an idle window with a filled table. The fixture keeps ownership; the pointer is good until
    // cleanup() or another call.
    ClusterWindow* make_window(QList<SessionPtr> desktops = {}) {
        m_conn = std::make_shared<HpcConnection>(nullptr, alice_info(), nullptr);
        m_vnc = std::make_shared<ScriptedVnc>(m_conn);
        // Has to come before the window is built, since the window starts its first listing on its
        // own and reads this list on another thread.
        m_vnc->desktops = std::move(desktops);
        auto txt = std::make_shared<TxtManager>(m_conn->login_info(), m_conn->sshLocalPort(), QString());
        m_window = std::make_unique<Pallix>(m_conn, txt, m_vnc, nullptr);
        // QTRY_VERIFY leaves the enclosing function with a plain return, which a function
        // returning a pointer does not allow; the lambda takes that return. After a timeout the
        // failure is recorded and the window is still handed back.
        [&] { QTRY_VERIFY(!m_window->busy()); }();
        return m_window.get();
    }
    void select(int row) {
        QTableWidget* t = child<QTableWidget>(m_window.get(), "tableWidget_vnc_sessions");
        t->clearSelection();
        t->selectRow(row);
    }
    // Waits (generously) for the running operation to end.
    bool finish() {
        // Events must be processed here, since the window learns on this thread that an operation
        // has ended. The 10 s bound turns a stuck operation into false instead of a hang, and an
        // already idle window gives true at once.
        QDeadlineTimer deadline(10000);
        while (m_window->busy() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return !m_window->busy();
    }

private slots:
    void initTestCase() { set_loglevel(LogLevel::ERROR); }
    // Runs after every test and data row, also after a failed one. The deadline and the refresh
    // interval are static and outlive the window, so the 300 ms or 30 ms of one test would
    // otherwise apply to the next. The window goes first, while its own settings still hold.
    void cleanup() {
        m_window.reset();
        BackgroundOperations::set_default_deadline({});
        ClusterWindow::set_auto_refresh_interval({});
    }

    // Connect, Share, Unshare and Kill only where they apply.
    void actionsFollowTheSelection_data() {
        // The row is an index into the three desktops listed in the test below, and -1 selects
        // nothing. The actions are in the order of offered(): connect, share, unshare, kill.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("actions");
        QTest::newRow("nothing selected") << -1 << "- - - -";
        QTest::newRow("own, not shared") << 0 << "connect share - kill";
        QTest::newRow("own, shared") << 1 << "connect share unshare kill";
        QTest::newRow("another user's") << 2 << "connect - - -";
    }
    void actionsFollowTheSelection() {
        QFETCH(int, row);
        ClusterWindow* w = make_window({own("login1-pallix:1"), own("login1-pallix:2", true), bobs("login1-pallix:7")});
        if (row >= 0)
            select(row);
        QTEST(offered(w), "actions");
        QVERIFY(button(w, "pushButton_create")->isEnabled());
        QVERIFY(button(w, "pushButton_refresh")->isEnabled());
    }

    // Long owner names and displays are cut in the middle: both ends stay readable.
    void sessionNamesElideInTheMiddle() {
        ClusterWindow* w = make_window({own("login1-pallix:1")});
        QCOMPARE(child<QTableWidget>(w, "tableWidget_vnc_sessions")->textElideMode(), Qt::ElideMiddle);
        QVERIFY(finish());
    }

    // Every operation leaves its outcome in the status line.
    void statusTellsTheOutcome() {
        // The steps build on each other: the desktop created first becomes row 1, and that same
        // desktop is shared, unshared, refused a connection and killed. A step added in between
        // must leave the row and its selection in place.
        ClusterWindow* w = make_window({own("login1-pallix:1")});
        test::MessageAnswers answers;
        button(w, "pushButton_create")->click();
        QVERIFY(finish());
        QCOMPARE(w->status_text(), QString("Desktop login1-pallix:2 created"));

        select(1);
        // Registered before the click, because the dialog opens as a result of it and has to be
        // operated from inside its own event loop.
        test::on_next_modal([](QWidget* modal) {
            auto* dialog = qobject_cast<ShareDialog*>(modal);
            QVERIFY(dialog);
            dialog->table()->selectRow(1); // bob
            child<QPushButton>(dialog, "btn_view")->click();
            child<QPushButton>(dialog, "btn_apply")->click();
        });
        button(w, "pushButton_share")->click();
        // Sharing reads the shares and later writes them. If the window were idle for a moment
        // between the two, finish() alone would return too early, so the final text is awaited
        // first.
        QTRY_COMPARE(w->status_text(), QString("Shared with bob (view only)"));
        QVERIFY(finish());
        auto* table = child<QTableWidget>(w, "tableWidget_vnc_sessions");
        QCOMPARE(table->item(1, 4)->text(), QString("Yes"));
        QCOMPARE(table->item(1, 4)->toolTip(), QString("Shared with bob (view only)"));
        // The shared desktop is still the selected one, so Unshare applies to it.
        QVERIFY(button(w, "pushButton_unshare")->isEnabled());
        button(w, "pushButton_unshare")->click();
        QVERIFY(finish());
        QCOMPARE(w->status_text(), QString("Desktop login1-pallix:2 is not shared any more"));

        m_vnc->otp_available = false;
        button(w, "pushButton_connect")->click();
        QVERIFY(finish());
        QCOMPARE(w->status_text(), QString("Unable to connect to login1-pallix:2: no one-time password for it"));

        // Read before the kill, because the row is gone afterwards while the question's text must
        // contain the size.
        const QString geometry = table->item(1, 2)->text();
        answers.answer("yes");
        button(w, "pushButton_kill")->click();
        QVERIFY(finish());
        QCOMPARE(answers.shown().last().title, QString("Kill VNC Session"));
        QCOMPARE(answers.shown().last().text,
                 "Kill the desktop login1-pallix:2 (" + geometry + ")?<br>You will lose any unsaved data.  Continue?");
        QCOMPARE(w->status_text(), QString("Desktop login1-pallix:2 killed"));

        button(w, "pushButton_refresh")->click();
        QVERIFY(finish());
        QCOMPARE(w->status_text(), QString("Desktop list updated: 1 desktop"));
    }

    // The network goes down during Refresh: within its deadline the window says so and
    // gives every button back; Cancel does the same at once.
    void refreshOnADeadNetwork_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("status");
        QTest::newRow("no answer") << "hold"
                                   << "Listing VNC sessions timed out after 0.3 s";
        QTest::newRow("cancelled") << "cancel"
                                   << "Listing VNC sessions canceled";
        QTest::newRow("error") << "fail"
                               << "Listing VNC sessions failed: Network is unreachable";
    }
    void refreshOnADeadNetwork() {
        QFETCH(QString, how);
        ClusterWindow* w = make_window({own("login1-pallix:1")});
        // Set after make_window(), so the first listing runs under the normal deadline and only
        // the refresh under test is cut short. 300 ms is the "0.3 s" of the expected text.
        BackgroundOperations::set_default_deadline(std::chrono::milliseconds(300));
        select(0);
        if (how == "fail")
            m_vnc->failing = true;
        else
            m_vnc->hold();
        button(w, "pushButton_refresh")->click();
        // A failing listing can be over before these lines run, so the state in between is checked
        // for the held ones alone.
        if (how != "fail") {
            QVERIFY(w->busy());
            QCOMPARE(w->status_text(), QString("Listing VNC sessions ..."));
            QCOMPARE(offered(w), QString("- - - -"));
            QVERIFY(!button(w, "pushButton_refresh")->isEnabled());
            QVERIFY(button(w, "pushButton_cancel")->isVisibleTo(w));
        }
        if (how == "cancel")
            button(w, "pushButton_cancel")->click();
        QVERIFY(finish());
        QTEST(w->status_text(), "status");
        QVERIFY(button(w, "pushButton_refresh")->isEnabled());
        QVERIFY(button(w, "pushButton_create")->isEnabled());
        QCOMPARE(offered(w), QString("connect share - kill")); // the selection is kept
        QVERIFY(!button(w, "pushButton_cancel")->isVisibleTo(w));
        // The window has given up on the listing, but the thread inside refresh() still waits on
        // the condition variable. This lets it end.
        m_vnc->release();
    }

    // A session manager that takes connections and never answers: the window stays
    // responsive, and its deadline ends the wait.
    void silentSessionManagerLeavesTheWindowResponsive() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket*> held; // accepted and left unanswered
        connect(&silent, &QTcpServer::newConnection, this, [&] { held << silent.nextPendingConnection(); });
        auto manager =
            std::make_shared<SessionManager>(Configuration{}, "1001", silent.serverPort(), QByteArray(64, 'k'));
        // Longer than the 400 ms deadline below, so it is the window's deadline and not the reply
        // timeout that ends the wait.
        manager->setReplyTimeout(1500); // the abandoned listing ends soon after the test
        auto conn = std::make_shared<HpcConnection>(nullptr, alice_info(), manager);
        BackgroundOperations::set_default_deadline(std::chrono::milliseconds(400));
        auto vnc = std::make_shared<VncManager>(conn, VncManager::ViewerStarter{}, VncManager::Listing::LATER);
        auto txt = std::make_shared<TxtManager>(conn->login_info(), 10022, QString());
        Pallix w(conn, txt, vnc, nullptr);
        QVERIFY(w.busy());
        // The window's listing waits on the service: the user list and the desktop list are
        // asked for together.
        QTRY_COMPARE(held.size(), 2);
        bool ticked = false;
        // This timer can fire only if the GUI thread gets back to its event loop. The busy() check
        // after it shows that the listing was still waiting at that moment.
        QTimer::singleShot(10, &w, [&] { ticked = true; });
        QTRY_VERIFY(ticked); // the GUI thread runs meanwhile
        QVERIFY(w.busy());
        QTRY_VERIFY(!w.busy());
        QCOMPARE(w.status_text(), QString("Listing VNC sessions timed out after 0.4 s"));
        QVERIFY(button(&w, "pushButton_refresh")->isEnabled());
    }

    // A failing session manager is named with what it left undone; the table keeps the last
    // listing, marked with its time; the share dialog does not open on a failed read.
    void failingSessionManager() {
        ClusterWindow* w = make_window({own("login1-pallix:1")});
        auto* table = child<QTableWidget>(w, "tableWidget_vnc_sessions");
        QCOMPARE(table->rowCount(), 1);
        // The cluster now has two desktops while the last good listing has one. A row count of 2
        // after the failed refresh would mean that the table took over data from a listing that
        // did not succeed.
        m_vnc->add(own("login1-pallix:2"));
        m_vnc->manager_failing = SessionManagerError::Kind::NO_ANSWER;
        button(w, "pushButton_refresh")->click();
        QVERIFY(finish());
        QCOMPARE(w->status_text(),
                 QString("The session manager of Pallix did not answer (list of desktops not updated)"));
        QVERIFY(!status_failure_details(child<QLabel>(w, "label_status")).title.isEmpty());
        QCOMPARE(table->rowCount(), 1); // the last good listing
        QVERIFY2(table->toolTip().startsWith("The desktops as of "), qPrintable(table->toolTip()));

        m_vnc->manager_failing = SessionManagerError::Kind::UNREADABLE;
        select(0);
        bool dialog_opened = false;
        // Nothing should open here. If a dialog did, this would note it and close it, so that the
        // test fails on the flag and does not hang.
        test::on_next_modal([&](QWidget* modal) {
            dialog_opened = true;
            modal->close();
        });
        button(w, "pushButton_share")->click();
        QVERIFY(finish());
        QCOMPARE(w->status_text(), QString("The session manager of Pallix sent a reply that could not be read "
                                           "(shares of login1-pallix:1 not read)"));
        QVERIFY(!dialog_opened);

        // Two desktops exist by now, so the new one is login1-pallix:3. It is created before the
        // listing fails, and the status has to tell both.
        m_vnc->manager_failing = SessionManagerError::Kind::CLOSED;
        button(w, "pushButton_create")->click();
        QVERIFY(finish());
        QCOMPARE(w->status_text(), QString("Desktop login1-pallix:3 created, but the session manager of Pallix "
                                           "closed the connection without a reply (list of desktops not updated)"));

        m_vnc->manager_failing.reset();
        button(w, "pushButton_refresh")->click();
        QVERIFY(finish());
        // One from the start, one from add() and the one created during the failure make three.
        QCOMPARE(w->status_text(), QString("Desktop list updated: 3 desktops"));
        QCOMPARE(table->toolTip(), QString());
    }

    // File transfer has a lane of its own: it opens (here: says why it cannot) while a
    // listing waits.
    void fileTransferWhileAListingWaits() {
        ClusterWindow* w = make_window({own("login1-pallix:1")});
        m_vnc->hold();
        button(w, "pushButton_refresh")->click();
        QVERIFY(w->busy());
        QVERIFY(button(w, "btn_file_transfer_hpc")->isEnabled());
        button(w, "btn_file_transfer_hpc")->click();
        QTRY_COMPARE(w->status_text(), QString("File transfer is not available: the connection is closed"));
        // Still busy: the message about file transfer did not end the held listing, whose own
        // outcome replaces that text after release().
        QVERIFY(w->busy());
        m_vnc->release();
        QVERIFY(finish());
        QCOMPARE(w->status_text(), QString("Desktop list updated: 1 desktop"));
    }

    // While shown the window lists by itself, never alongside another listing, and picks up
    // what changed behind its back; failures back off.
    void automaticListing() {
        // Set before the window is built and shown, so that its automatic listing works with 30 ms
        // from the start.
        ClusterWindow::set_auto_refresh_interval(std::chrono::milliseconds(30));
        ClusterWindow* w = make_window({own("login1-pallix:1")});
        w->show();
        auto* table = child<QTableWidget>(w, "tableWidget_vnc_sessions");
        m_vnc->add(own("login1-pallix:2"));
        QTRY_COMPARE(table->rowCount(), 2);
        // The second row came from an automatic listing, yet the line still tells of the
        // connection: a successful listing in the background does not overwrite the status.
        QCOMPARE(w->status_text(), QString("Connection Established (SSH Port: 10022, Web Port: 10080)"));
        for (int i = 0; i < 5; ++i) {
            button(w, "pushButton_refresh")->click();
            QVERIFY(finish());
        }
        const int before = m_vnc->refreshes;
        QTRY_VERIFY(m_vnc->refreshes >= before + 3);
        QCOMPARE(m_vnc->max_parallel, 1);

        // Failing: the tries come less and less often (2, 4, 8 periods apart).
        m_vnc->failing = true;
        QTRY_VERIFY(w->status_text().startsWith("Automatic refresh: Listing VNC sessions failed"));
        QTRY_VERIFY_WITH_TIMEOUT(m_vnc->failure_gaps().size() >= 2, 10000);
        const QList<qint64> gaps = m_vnc->failure_gaps();
        // With a period of 30 ms the first gap should be 2 x 30 = 60 ms and the second 4 x 30 =
        // 120 ms. Allowing 5 ms for timer tolerance, the limits are 55 and 115. There is no upper
        // limit, since a loaded machine may be late.
        QVERIFY2(gaps[0] >= 2 * 30 - 5 && gaps[1] >= 4 * 30 - 5,
                 qPrintable(QString("%1 %2").arg(gaps[0]).arg(gaps[1])));
        m_vnc->failing = false;
        // The next try may be several periods away after the failures, hence the longer wait. This
        // success is announced, unlike the earlier ones, because it replaces a failure in the
        // status line.
        QTRY_VERIFY2_WITH_TIMEOUT(w->status_text().startsWith("Desktop list updated"), qPrintable(w->status_text()),
                                  5000);
        QCOMPARE(m_vnc->max_parallel.load(), 1);

        // Hidden, it stops.
        QVERIFY(w->auto_refresh_pending());
        w->hide();
        QVERIFY(!w->auto_refresh_pending());
        // A listing asked for by hand still works in a hidden window, but must not start the
        // automatic ones again.
        button(w, "pushButton_refresh")->click();
        QVERIFY(finish());
        QVERIFY(!w->auto_refresh_pending());
    }

    // The lost connection is said, the open dialog closes, the login window is told.
    void lostConnection() {
        ClusterWindow* w = make_window({own("login1-pallix:1")});
        w->show();
        QSignalSpy lost(w, &SystemWindow::lost_signal);
        QSignalSpy closed(w, &SystemWindow::close_signal);
        bool dialog_open = false;
        // click() below does not return while the dialog is open, so the loss is signalled from
        // inside the dialog's event loop. The type check makes sure that it was the port dialog
        // that was interrupted.
        test::on_next_modal([&](QWidget* modal) {
            dialog_open = qobject_cast<ForwardPortDialog*>(modal) != nullptr;
            Q_EMIT m_conn->connection_lost("no answer to keep-alives");
        });
        button(w, "pushButton_forward_port")->click(); // returns when the loss closed it
        QVERIFY(dialog_open);
        QCOMPARE(w->status_text(), QString("Connection to Pallix lost: no answer to keep-alives"));
        QCOMPARE(lost.size(), 1);
        QCOMPARE(closed.size(), 0); // it stays, marked, until closed
        QVERIFY(w->isVisible());
        for (const char* name : {"pushButton_create", "pushButton_refresh", "pushButton_text_login",
                                 "pushButton_forward_port", "btn_file_transfer_hpc"})
            QVERIFY2(!button(w, name)->isEnabled(), name);
        QCOMPARE(button(w, "pushButton_disconnect")->text(), QString("Close"));
        test::save_screenshot(*w, "cluster_connection_lost");
        test::MessageAnswers answers;
        button(w, "pushButton_disconnect")->click(); // no question: nothing to disconnect
        QVERIFY(!w->isVisible());
        QCOMPARE(answers.shown().size(), 0);
        QCOMPARE(closed.size(), 1);
    }

    void zorvinHasNoSharing() {
        auto conn = std::make_shared<HpcConnection>(nullptr, alice_info(), nullptr);
        auto vnc = std::make_shared<ScriptedVnc>(conn);
        // Declared after the connection and the manager, so it is destroyed before them. Waiting
        // for idle at the end lets the first listing finish while they exist.
        Zorvin w(conn, std::make_shared<TxtManager>(conn->login_info(), 10022, QString()), vnc, nullptr);
        QVERIFY(!button(&w, "pushButton_share"));
        QVERIFY(!button(&w, "pushButton_unshare"));
        QCOMPARE(w.objectName(), QString("Zorvin"));
        QCOMPARE(w.description().close_title, QString("Closing ZORVIN Connection"));
        QTRY_VERIFY(!w.busy());
    }

    // The window fits the screen; the first desktop size is the screen's in device pixels.
    void fitsTheScreen() {
        ClusterWindow* w = make_window();
        w->show();
        // The frame around the window is known once it is on the screen; before that,
        // frameGeometry() could leave it out and the height check would pass too easily.
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QScreen* screen = w->screen();
        const QRect area = screen->availableGeometry();
        QVERIFY2(w->frameGeometry().height() <= area.height(),
                 qPrintable(QString::number(w->frameGeometry().height())));
        QVERIFY(w->frameGeometry().width() <= area.width());
        // availableGeometry() is in logical pixels. At a ratio of 2, an area of 1280x720 is
        // 2560x1440 device pixels, the size a desktop needs to fill it.
        QCOMPARE(screen_area_in_pixels(screen), area.size() * screen->devicePixelRatio());
        QCOMPARE(child<QComboBox>(w, "comboBox_resolution")->itemText(0),
                 resolution_choices(screen_area_in_pixels(screen)).first());
    }

    void createdText_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("shown");
        QTest::newRow("earlier today") << "09:15"
                                       << "09:15";
        // The test fixes the present at 18 December 2026, 14:00. A bare 09:15 has passed today and
        // stays as it is, while 23:40 is still to come today and so must mean the 17th.
        QTest::newRow("yesterday evening") << "23:40"
                                           << "Dec 17 23:40";
        QTest::newRow("days ago") << "Dec15"
                                  << "Dec 15";
        QTest::newRow("a year") << "2025"
                                << "2025";
    }
    void createdText() {
        QFETCH(QString, start);
        QTEST(created_text(start, QDateTime(QDate(2026, 12, 18), QTime(14, 0))), "shown");
    }

    void sharedTooltip_data() {
        QTest::addColumn<bool>("mine");
        QTest::addColumn<QString>("shares"); // "uid=Type,..."
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("not shared") << true << ""
                                    << "Not shared";
        QTest::newRow("with bob") << true << "1002=V"
                                  << "Shared with bob (view only)";
        // 1002 is in the user map and appears as bob; 1999 is not and falls back to its number.
        // QMap sorts by key, which fixes the order of the two in the text.
        QTest::newRow("unknown uid") << true << "1002=V,1999=F"
                                     << "Shared with bob (view only), uid 1999 (full control)";
        QTest::newRow("with me") << false << "1001=V"
                                 << "Shared with you (view only)";
    }
    void sharedTooltip() {
        QFETCH(bool, mine);
        QFETCH(QString, shares);
        QMap<QString, ShareType> map;
        // Empty parts are skipped because splitting "" yields one empty string, which would enter
        // the map as a share with an empty uid and spoil the "Not shared" row.
        for (const QString& pair : shares.split(',', Qt::SkipEmptyParts))
            map.insert(pair.section('=', 0, 0), pair.endsWith('V') ? ShareType::VIEW : ShareType::FULL);
        const SessionPtr s = mine ? own("login1-pallix:1") : bobs("login1-pallix:7");
        QTEST(shared_tooltip(*s, map, user_map({ALICE, BOB}), ALICE.uid), "tooltip");
    }
};

// Creates a QApplication, which widgets require, and runs the private slots of the class as tests.
QTEST_MAIN(TestClusterWindow)
#include "test_cluster_window.moc"
