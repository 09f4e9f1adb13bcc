// The cluster windows on the simulated site, with the real vncserver stand-in (TigerVNC Xvnc),
// the real viewer under Xvfb, the session managers and sshd: create, list, share, connect as
// another user, unshare, kill, the desktop limit, displays 3 and 30, the terminal login and
// a port forward.
#include "client/connection/desktop/txt_manager.h"
#include "client/connection/desktop/vnc_manager.h"
#include "client/connection/desktop/parsers.h"
#include "client/connection/free_port.h"
#include "client/logging.h"
#include "client/version.h"
#include "client/widgets/dialogs/forward_port.h"
#include "client/widgets/cluster/pallix.h"
#include "client/widgets/dialogs/share_vnc.h"
#include "client/widgets/cluster/zorvin.h"
#include "site_test_cluster_support.h"
#include "site_test_connect_support.h"
#include "tests/support/message_answers.h"
#include "tests/support/screenshot.h"
#include "vnc_login.h"

#include <QCheckBox>
#include <QRegularExpression>
#include <QDeadlineTimer>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace orben;
using namespace cluster_site;
namespace site = orben::test::site;

namespace {

// The limit for one window operation. finish uses it, and so does the wait for the new listing
// after a share.
constexpr int OPERATION_TIMEOUT_MS = 60000;

// Gives null when there is no child of that name and type; zorvinWindowAndClosing uses this to
// show that a button does not exist at all.
template <class T>
T* child(QWidget* w, const char* name) {
    return w->findChild<T*>(QString::fromLatin1(name));
}

QPushButton* button(QWidget* w, const char* name) { return child<QPushButton>(w, name); }

QTableWidget* table(QWidget* w) { return child<QTableWidget>(w, "tableWidget_vnc_sessions"); }

// Column texts of the table, one "owner display geometry shared" per row.
QStringList rows(QWidget* w) {
    QStringList out;
    QTableWidget* t = table(w);
    // Column 3 is left out, so a row reads like "alice login1-pallix:1 1024x768 No".
    for (int r = 0; r < t->rowCount(); ++r)
        out << QStringList{t->item(r, 0)->text(), t->item(r, 1)->text(), t->item(r, 2)->text(), t->item(r, 4)->text()}
                   .join(' ');
    return out;
}

// Clearing first leaves the given row as the only selected one.
void select_row(QWidget* w, int row) {
    table(w)->clearSelection();
    table(w)->selectRow(row);
}

// Lines of shares.txt that name the display.
QList<QByteArray> share_lines(const Cluster& c, const QString& display) {
    QList<QByteArray> out;
    // Each line starts with the owner's uid, so the display is the word at index 1. It is compared
    // as a whole, which keeps :3 apart from :30. For the empty piece after the last newline,
    // value(1) gives an empty array instead of failing.
    for (const QByteArray& line : shares_file(c).split('\n'))
        if (line.split(' ').value(1) == display.toUtf8())
            out << line;
    return out;
}

// Every Xvnc of the user on the Pallix host, by display.
QStringList desktops_of(HpcConnection& c) {
    QStringList out;
    // The listing holds other processes of the user as well; p.process is set only for lines that
    // parse as an Xvnc. The sort below lets a test compare the result with a fixed list.
    for (const QString& line : process_lines_of_uid(c.cleanerExec(OWNED_LISTING_COMMAND), c.uid()))
        if (const XvncLine p = parse_xvnc_line(line); p.process)
            out << p.process->display;
    out.sort();
    return out;
}

// Desktops outlive the test that made them, so tests that count or list desktops call this first.
// The output of the kill commands is not looked at.
void kill_all_desktops(HpcConnection& c) {
    for (const QString& d : desktops_of(c))
        (void)c.cleanerExec(vnc_kill_command(d));
}

// The Xvnc log of alice's desktop: one "Server default pixel format" line per client that
// passed the authentication.
QByteArray desktop_log(const QString& display) {
    // A missing file gives empty bytes, so a count over it is 0 and a QTRY check goes on waiting
    // until the log appears.
    QFile f("/home/alice/.vnc/" + display + ".log");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The object names along the focus chain from the resolution box, the ones of names only.
QStringList focus_order(QWidget* w, const QStringList& names) {
    QStringList out;
    QWidget* first = child<QWidget>(w, "comboBox_resolution");
    QWidget* at = first;
    // The focus chain is a ring, so the walk ends when it is back at the first widget. Widgets
    // whose names were not asked for are passed over, which leaves others free to stand between
    // the listed ones.
    do {
        if (names.contains(at->objectName()) && !out.contains(at->objectName()))
            out << at->objectName();
        at = at->nextInFocusChain();
    } while (at && at != first);
    return out;
}

// Runs after every test function through cleanup, so that a viewer left behind does not disturb
// the pixel and process counts of the next one.
void stop_viewers() {
    for (pid_t pid : pids_of("xtigervncviewer"))
        ::kill(pid, SIGTERM);
}

} // namespace

class SiteTestCluster : public QObject {
    Q_OBJECT
    std::unique_ptr<Xvfb> m_x;

    // Runs one window operation to its end.
    static bool finish(ClusterWindow* w) {
        // qWait keeps the event loop running, so the window can receive the results it waits for;
        // a plain sleep would hold them up. The result is false if the window is still busy after
        // 60 seconds, so callers wrap the call in QVERIFY.
        QDeadlineTimer deadline(OPERATION_TIMEOUT_MS);
        while (w->busy() && !deadline.hasExpired())
            QTest::qWait(20);
        return !w->busy();
    }

private slots:
    void initTestCase() {
        ORBEN_REQUIRE_SITE();
        set_loglevel(LogLevel::WARNING);
        installation::reload();
        for (const char* user : {"alice", "bob", "carol"})
            prepare_account(user);
        // Held as a member so that the screen stays up for all tests; the viewers they start draw
        // on it and grab reads it.
        m_x = std::make_unique<Xvfb>();
        QVERIFY(m_x->running());
    }
    void cleanup() { stop_viewers(); }

    // Create, list, share view-only with two users, connect as the second, unshare, kill.
    void desktopThroughTheWindows() {
        ORBEN_REQUIRE_SITE();
        auto alice = log_in(PALLIX, site::ALICE);
        kill_all_desktops(*alice);
        test::MessageAnswers answers;
        std::unique_ptr<SystemWindow> window(make_pallix(alice, nullptr));
        auto* w = static_cast<ClusterWindow*>(window.get());
        QVERIFY(finish(w));
        QCOMPARE(rows(w), QStringList{});
        QCOMPARE(window->windowTitle(), "Pallix Client " + program_version());
        const QStringList order = {
            "comboBox_resolution",      "spinBox_width",      "spinBox_height",        "pushButton_create",
            "tableWidget_vnc_sessions", "pushButton_connect", "pushButton_share",      "pushButton_unshare",
            "pushButton_kill",          "pushButton_refresh", "pushButton_text_login", "btn_file_transfer_hpc"};
        QCOMPARE(focus_order(w, order), order);
        QCOMPARE(child<QLabel>(w, "label")->text(), QString("Pallix"));
        // Sized from its content inside the available area: it scrolls only when the content
        // is taller than the area.
        const QRect area = window->screen()->availableGeometry();
        QVERIFY(area.contains(window->frameGeometry()));
        auto* scroll = child<QScrollArea>(w, "scrollArea");
        QVERIFY(!scroll->verticalScrollBar()->isVisible() || window->frameGeometry().height() == area.height());
        QCOMPARE(child<QLabel>(w, "label_status")->text(), QString("Connection Established"));
        QVERIFY(child<QLabel>(w, "label_status")
                    ->toolTip()
                    .startsWith(QString("SSH Port: %1, Web Port: 10080").arg(alice->sshLocalPort())));

        // Create: the viewer logs in through the tunnel with the one-time password and shows
        // the desktop's own colour.
        child<QComboBox>(w, "comboBox_resolution")->setCurrentText("1024 x 768");
        button(w, "pushButton_create")->click();
        QVERIFY(w->busy());
        QVERIFY(!button(w, "pushButton_create")->isEnabled());
        QVERIFY(finish(w));
        QCOMPARE(answers.shown().size(), 0);
        const QStringList listed = rows(w);
        QCOMPARE(listed.size(), 1);
        const QString display = listed[0].section(' ', 1, 1);
        QVERIFY2(display.startsWith("login1-pallix:"), qPrintable(listed[0]));
        QCOMPARE(listed[0], "alice " + display + " 1024x768 No");
        QCOMPARE(w->status_text(), "Desktop " + display + " created");
        QTRY_VERIFY_WITH_TIMEOUT(pixels_near(m_x->grab(), DESKTOP_COLOUR) > 10000, 30000);
        if (const QString dir = qEnvironmentVariable("ORBEN_SCREENSHOT_DIR"); !dir.isEmpty())
            m_x->grab().save(dir + "/cluster_viewer.png");

        // Share view-only with bob and carol through the share dialog.
        select_row(w, 0);
        QVERIFY(button(w, "pushButton_share")->isEnabled());
        test::on_next_modal([](QWidget* modal) {
            auto* dialog = qobject_cast<ShareDialog*>(modal);
            QVERIFY(dialog);
            QTableWidget* t = dialog->table();
            for (int r = 0; r < t->rowCount(); ++r)
                if (t->item(r, 0)->text() == "bob" || t->item(r, 0)->text() == "carol")
                    t->selectionModel()->select(t->model()->index(r, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
            child<QPushButton>(dialog, "btn_view")->click();
            child<QPushButton>(dialog, "btn_apply")->click();
        });
        button(w, "pushButton_share")->click();
        QVERIFY(finish(w));
        QTRY_VERIFY_WITH_TIMEOUT(!w->busy() && rows(w).value(0).endsWith(" Yes"), OPERATION_TIMEOUT_MS);
        const QList<QByteArray> shared = share_lines(PALLIX, display);
        QCOMPARE(shared.size(), 1);
        const QList<QByteArray> fields = shared[0].split(' ');
        QCOMPARE(fields.mid(6), (QList<QByteArray>{uid_of("bob").toUtf8(), "V", uid_of("carol").toUtf8(), "V"}));
        QCOMPARE(w->status_text(), QString("Shared with bob, carol (view only)"));
        QCOMPARE(table(w)->item(0, 4)->toolTip(), QString("Shared with bob (view only), carol (view only)"));
        test::save_screenshot(*w, "cluster_window");

        // Bob sees alice's desktop, may connect but not share or kill it, and connects with
        // the one-time password the session manager gives him.
        auto bob = log_in(PALLIX, site::BOB);
        std::unique_ptr<SystemWindow> bob_window(make_pallix(bob, nullptr));
        auto* bw = static_cast<ClusterWindow*>(bob_window.get());
        QVERIFY(finish(bw));
        QCOMPARE(rows(bw), QStringList{"alice " + display + " 1024x768 Yes"});
        select_row(bw, 0);
        QVERIFY(!button(bw, "pushButton_share")->isEnabled());
        QVERIFY(!button(bw, "pushButton_unshare")->isEnabled());
        QVERIFY(!button(bw, "pushButton_kill")->isEnabled());
        QVERIFY(button(bw, "pushButton_connect")->isEnabled());
        QVERIFY(button(bw, "pushButton_refresh")->isEnabled());
        const int viewers = int(pids_of("xtigervncviewer").size());
        button(bw, "pushButton_connect")->click();
        QVERIFY(finish(bw));
        const QList<QByteArray> issued = otp_log(PALLIX).trimmed().split('\n');
        const QList<QByteArray> last = issued.last().split(' ');
        QCOMPARE(last.value(0), display.toUtf8());
        QCOMPARE(last.value(1), uid_of("bob").toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(int(pids_of("xtigervncviewer").size()), viewers + 1, 20000);
        // Xvnc's log: bob's viewer got past the authentication too (alice's was first).
        QTRY_COMPARE_WITH_TIMEOUT(desktop_log(display).count("VNCSConnST:  Server default pixel format"), 2, 20000);
        for (const QByteArray& secret :
             {last.value(2), QByteArray(site::ALICE.password), QByteArray(site::BOB.password)})
            QCOMPARE(command_lines_with(secret), QList<QByteArray>{});

        // Unshare: the service no longer lists the desktop.
        select_row(w, 0);
        button(w, "pushButton_unshare")->click();
        QVERIFY(finish(w));
        QCOMPARE(share_lines(PALLIX, display), QList<QByteArray>{});
        QCOMPARE(rows(w), QStringList{"alice " + display + " 1024x768 No"});
        QCOMPARE(w->status_text(), "Desktop " + display + " is not shared any more");

        // Share again, then kill: "no" and Esc kill nothing; "yes" withdraws the shares first.
        VncManager& vnc = w->vnc_manager();
        vnc.update_session_shares(*vnc.sessions()[0], {{"bob", "", ShareType::VIEW}});
        QCOMPARE(share_lines(PALLIX, display).size(), 1);
        w->handle_refresh();
        QVERIFY(finish(w));
        answers.answer("no");
        answers.answer_button(QMessageBox::NoButton);
        select_row(w, 0);
        button(w, "pushButton_kill")->click();
        button(w, "pushButton_kill")->click();
        QVERIFY(!w->busy());
        QCOMPARE(desktops_of(*alice), QStringList{display});
        answers.answer("yes");
        button(w, "pushButton_kill")->click();
        QVERIFY(finish(w));
        QCOMPARE(answers.shown().last().title, QString("Kill VNC Session"));
        QCOMPARE(answers.shown().last().text,
                 "Kill the desktop " + display + " (1024x768)?<br>You will lose any unsaved data.  Continue?");
        QCOMPARE(w->status_text(), "Desktop " + display + " killed");
        QCOMPARE(answers.shown().last().default_key, std::optional<QString>("no"));
        QCOMPARE(share_lines(PALLIX, display), QList<QByteArray>{});
        QCOMPARE(desktops_of(*alice), QStringList{});
        QCOMPARE(rows(w), QStringList{});
        bob_window->close();
        window->close();
    }

    // The window on the connection the real connect sequence made: it lists, creates a
    // desktop the viewer shows, and kills it.
    void windowFromTheConnectSequence() {
        ORBEN_REQUIRE_SITE();
        // The other tests get their connection from log_in; this one takes the one the connect
        // sequence hands to the program, so the window is tried on what a user would really have.
        const connecttest::ConnectRun run =
            connecttest::run_connect(PALLIX.login_address, site::ALICE.name, site::ALICE.password,
                                     ConnectionEvent::CONNECTED_PALLIX, site::known_hosts());
        QCOMPARE(run.code(), int(ConnectionEvent::CONNECTED_PALLIX));
        const std::shared_ptr<HpcConnection> alice = run.connection();
        QVERIFY(alice);
        kill_all_desktops(*alice);
        test::MessageAnswers answers;
        std::unique_ptr<SystemWindow> window(make_pallix(alice, nullptr));
        auto* w = static_cast<ClusterWindow*>(window.get());
        QVERIFY(finish(w));
        // No viewer of an earlier test is left on the screen.
        QTRY_COMPARE_WITH_TIMEOUT(pixels_near(m_x->grab(), DESKTOP_COLOUR), 0, 20000);
        button(w, "pushButton_create")->click();
        QVERIFY(finish(w));
        QCOMPARE(answers.shown().size(), 0);
        QCOMPARE(rows(w).size(), 1);
        // loginName here is the name of the login host, not of the user: the display reads like
        // "login1-pallix:1".
        QVERIFY2(rows(w)[0].section(' ', 1, 1).startsWith(alice->loginName() + ":"), qPrintable(rows(w)[0]));
        QTRY_VERIFY_WITH_TIMEOUT(pixels_near(m_x->grab(), DESKTOP_COLOUR) > 10000, 30000);
        answers.answer("yes");
        select_row(w, 0);
        button(w, "pushButton_kill")->click();
        QVERIFY(finish(w));
        QCOMPARE(rows(w), QStringList{});
        QCOMPARE(desktops_of(*alice), QStringList{});
        window->close();
    }

    // Four desktops are the limit; the fifth Create only shows the message.
    void fifthDesktopRefused() {
        ORBEN_REQUIRE_SITE();
        auto alice = log_in(PALLIX, site::ALICE);
        kill_all_desktops(*alice);
        int viewers_started = 0;
        // The callback takes the place of the viewer and only counts, so no viewer opens. At the
        // end the count must be 4, which shows that the refused fifth click did not start one.
        auto vnc = std::make_shared<VncManager>(alice, [&](const QString&, int) { ++viewers_started; });
        auto txt = std::make_shared<TxtManager>(alice->login_info(), alice->sshLocalPort(), QString());
        // Built directly instead of with make_pallix so that the window uses the VncManager with
        // the counting callback.
        Pallix w(alice, txt, vnc, nullptr);
        QVERIFY(finish(&w));
        test::MessageAnswers answers;
        for (int i = 0; i < 4; ++i) {
            button(&w, "pushButton_create")->click();
            QVERIFY(finish(&w));
        }
        QCOMPARE(rows(&w).size(), 4);
        QCOMPARE(answers.shown().size(), 0);
        answers.answer("ok");
        button(&w, "pushButton_create")->click();
        QVERIFY(finish(&w));
        QCOMPARE(answers.shown().size(), 1);
        QCOMPARE(answers.shown()[0].text, QString("Users may only have 4 VNC sessions open at once."));
        QCOMPARE(answers.shown()[0].icon, QMessageBox::Warning);
        // The refusal must come before anything is started on the host, so the host is asked as
        // well as the table.
        QCOMPARE(desktops_of(*alice).size(), 4);
        QCOMPARE(viewers_started, 4);
        // With no row selected Kill is not offered: nothing asks, nothing dies.
        table(&w)->clearSelection();
        QVERIFY(!button(&w, "pushButton_kill")->isEnabled());
        // click does nothing on a disabled button, so the number of shown messages stays at 1.
        button(&w, "pushButton_kill")->click();
        QCOMPARE(answers.shown().size(), 1);
        QCOMPARE(desktops_of(*alice).size(), 4);
        kill_all_desktops(*alice);
        w.close();
    }

    // Displays 3 and 30 on one host: the port lookup and the tunnels keep them apart, and an
    // own desktop connects with a password from vncpasswd.
    void displays3And30() {
        ORBEN_REQUIRE_SITE();
        auto alice = log_in(PALLIX, site::ALICE);
        kill_all_desktops(*alice);
        // Both displays begin with the digit 3. A lookup that matched only the start of the number
        // could take :30 for :3 and give 5930 where 5903 is right.
        for (const char* n : {":30", ":3"})
            QVERIFY(!alice->cleanerExec(QString("vncserver -geometry 800x600 %1 2>&1; echo started").arg(n)).isEmpty());
        QCOMPARE(rfbport_from_listing(alice->cleanerExec(port_lookup_command("3"))), 5903);
        QCOMPARE(rfbport_from_listing(alice->cleanerExec(port_lookup_command("30"))), 5930);
        struct Started {
            QString otp;
            int port = 0;
        };
        QList<Started> started;
        // The callback keeps the password and the local tunnel port of each connection instead of
        // opening a viewer, so that vnc_login can try them in any combination.
        VncManager vnc(alice, [&](const QString& otp, int port) { started << Started{otp, port}; });
        const QList<SessionPtr> sessions = vnc.sessions();
        QCOMPARE(sessions.size(), 2);
        for (const SessionPtr& s : sessions) {
            // An RFB port is 5900 plus the display number: 5903 for :3 and 5930 for :30.
            QCOMPARE(s->hostPort, 5900 + display_number(s->display).toInt());
            vnc.connect_session(*s);
        }
        QCOMPARE(started.size(), 2);
        // Each password opens the desktop its tunnel leads to, and only that one.
        QVERIFY(vnc_login("127.0.0.1", started[0].port, started[0].otp));
        QVERIFY(vnc_login("127.0.0.1", started[1].port, started[1].otp));
        QVERIFY(!vnc_login("127.0.0.1", started[0].port, started[1].otp));
        kill_all_desktops(*alice);
    }

    // Text login: xterm with sshpass and ssh through the SSH forward, no host-key question,
    // the password on no command line.
    void textLogin() {
        ORBEN_REQUIRE_SITE();
        auto alice = log_in(PALLIX, site::ALICE);
        std::unique_ptr<SystemWindow> window(make_pallix(alice, nullptr));
        auto* w = static_cast<ClusterWindow*>(window.get());
        QVERIFY(finish(w));
        // Terminals that were open before are remembered, so that only those started by this test
        // are ended below.
        const QList<pid_t> before = pids_of("xterm");
        const QString log = site::log_path("sshd-pallix");
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Only what sshd writes after this point counts; the login at the top of the test has its
        // own line earlier in the log.
        const qint64 start = f.size();
        button(w, "pushButton_text_login")->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.seek(start) &&
                                     QString::fromUtf8(f.readAll())
                                         .contains(QRegularExpression("Accepted \\S+ for alice from 127\\.0\\.0\\.1 ")),
                                 30000);
        // Has to run before the terminals are ended, while their command lines still exist.
        QCOMPARE(command_lines_with(site::ALICE.password), QList<QByteArray>{});
        for (pid_t pid : pids_of("xterm"))
            if (!before.contains(pid))
                ::kill(pid, SIGTERM);
        window->close();
    }

    // A forward from the dialog reaches the dashboard; a busy local port is refused.
    void forwardPort() {
        ORBEN_REQUIRE_SITE();
        auto alice = log_in(PALLIX, site::ALICE);
        std::unique_ptr<SystemWindow> window(make_pallix(alice, nullptr));
        auto* w = static_cast<ClusterWindow*>(window.get());
        QVERIFY(finish(w));
        const int port = find_free_port();
        test::on_next_modal([port](QWidget* modal) {
            QVERIFY(qobject_cast<ForwardPortDialog*>(modal));
            child<QLineEdit>(modal, "lineEdit_local_port")->setText(QString::number(port));
            child<QLineEdit>(modal, "lineEdit_remote_host")->setText(site::CLOUD_CONTROLLER);
            child<QLineEdit>(modal, "lineEdit_remote_port")->setText("80");
            test::save_screenshot(*modal, "forward_port_dialog");
            child<QPushButton>(modal, "pushButton_forward")->click();
        });
        button(w, "pushButton_forward_port")->click();
        // Waiting for the listener keeps the request below from failing only because the forward
        // is not up yet.
        QVERIFY(site::wait_for_tcp_port("127.0.0.1", quint16(port), std::chrono::seconds(10)));
        QCOMPARE(site::http_get(QString("http://127.0.0.1:%1/dashboard/auth/login/").arg(port)).status, 200L);
        // The forward is reported and listed, and Stop takes it off the list.
        const QString arrow = QString::fromUtf8("\u2192");
        QCOMPARE(w->status_text(),
                 QString("Forward 127.0.0.1:%1 %2 %3:80 active").arg(port).arg(arrow, QString(site::CLOUD_CONTROLLER)));
        auto* forwards = child<QTableWidget>(w, "tableWidget_forwards");
        QCOMPARE(forwards->rowCount(), 1);
        QCOMPARE(forwards->item(0, 0)->text(), QString("127.0.0.1:%1").arg(port));
        QCOMPARE(forwards->item(0, 1)->text(), QString(site::CLOUD_CONTROLLER) + ":80");
        // Stop stays disabled until a forward is selected, so it cannot be clicked without a
        // target.
        QVERIFY(!button(w, "pushButton_stop_forward")->isEnabled());
        forwards->selectRow(0);
        test::save_screenshot(*w, "cluster_forwards");
        button(w, "pushButton_stop_forward")->click();
        QCOMPARE(forwards->rowCount(), 0);
        QCOMPARE(
            w->status_text(),
            QString("Forward 127.0.0.1:%1 %2 %3:80 stopped").arg(port).arg(arrow, QString(site::CLOUD_CONTROLLER)));
        // The table alone could be emptied while the forward went on; the connection itself must
        // have none left.
        QCOMPARE(alice->active_forwards().size(), 0);

        QTcpServer busy;
        // Holds a port picked by the system on every address, so the forward cannot bind the same
        // port.
        QVERIFY(busy.listen(QHostAddress::Any));
        test::MessageAnswers answers;
        answers.answer("ok");
        test::on_next_modal([&busy](QWidget* modal) {
            child<QLineEdit>(modal, "lineEdit_local_port")->setText(QString::number(busy.serverPort()));
            child<QLineEdit>(modal, "lineEdit_remote_host")->setText(site::CLOUD_CONTROLLER);
            child<QLineEdit>(modal, "lineEdit_remote_port")->setText("80");
            child<QPushButton>(modal, "pushButton_forward")->click();
        });
        button(w, "pushButton_forward_port")->click();
        QCOMPARE(answers.shown().size(), 1);
        // The text up to the first line break is fixed; the system's own reason follows it and is
        // checked separately.
        QCOMPARE(answers.shown()[0].text.section("<br>", 0, 0), QString("Error opening local port:"));
        QVERIFY2(answers.shown()[0].text.contains("Address already in use"), qPrintable(answers.shown()[0].text));
        window->close();
    }

    // Listen All Addresses: the forward takes connections on the workstation's own address
    // only when ticked.
    void forwardListenAll_data() {
        QTest::addColumn<bool>("listen_all");
        QTest::newRow("loopback only") << false;
        QTest::newRow("every address") << true;
    }
    void forwardListenAll() {
        ORBEN_REQUIRE_SITE();
        QFETCH(bool, listen_all);
        auto alice = log_in(PALLIX, site::ALICE);
        const int port = find_free_port();
        ForwardPortDialog d(nullptr, alice, nullptr);
        child<QLineEdit>(&d, "lineEdit_local_port")->setText(QString::number(port));
        child<QLineEdit>(&d, "lineEdit_remote_host")->setText(site::CLOUD_CONTROLLER);
        child<QLineEdit>(&d, "lineEdit_remote_port")->setText("80");
        child<QCheckBox>(&d, "listenall")->setChecked(listen_all);
        d.handle_forward();
        QTRY_VERIFY_WITH_TIMEOUT(!d.looking_up(), 10000); // the lookup runs in the background
        QVERIFY(d.forwarded());
        QVERIFY(site::wait_for_tcp_port("127.0.0.1", quint16(port), std::chrono::seconds(10)));
        QTcpSocket s;
        s.connectToHost(site::WORKSTATION, quint16(port));
        QCOMPARE(s.waitForConnected(5000), listen_all);
        alice->close();
    }

    // While the window is shown it lists again by itself: a desktop started behind its
    // back (here with OpenSSH's own tools, as from a terminal) appears without a click.
    void automaticListingFindsANewDesktop() {
        ORBEN_REQUIRE_SITE();
        auto alice = log_in(PALLIX, site::ALICE);
        kill_all_desktops(*alice);
        ClusterWindow::set_auto_refresh_interval(std::chrono::milliseconds(500));
        std::unique_ptr<SystemWindow> window(make_pallix(alice, nullptr));
        auto* w = static_cast<ClusterWindow*>(window.get());
        QVERIFY(finish(w));
        QCOMPARE(rows(w), QStringList{});
        QVERIFY(!alice->cleanerExec("vncserver -geometry 800x600 :7 2>&1; echo started").isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(rows(w).size(), 1, 30000);
        QVERIFY2(rows(w)[0].startsWith("alice login1-pallix:7 800x600"), qPrintable(rows(w)[0]));
        // The listing in the background leaves the status line to the last outcome.
        QCOMPARE(w->status_text(), QString("Connection Established"));
        ClusterWindow::set_auto_refresh_interval({});
        kill_all_desktops(*alice);
        window->close();
    }

    // Zorvin: its title, heading and questions, no sharing; Disconnect asks, the title bar
    // does not; close_signal once; the connection goes down.
    void zorvinWindowAndClosing_data() {
        QTest::addColumn<bool>("by_button");
        QTest::newRow("disconnect button") << true;
        QTest::newRow("title bar") << false;
    }
    void zorvinWindowAndClosing() {
        ORBEN_REQUIRE_SITE();
        QFETCH(bool, by_button);
        auto alice = log_in(ZORVIN, site::ALICE);
        std::unique_ptr<SystemWindow> window(make_zorvin(alice, nullptr));
        auto* w = static_cast<ClusterWindow*>(window.get());
        QVERIFY(finish(w));
        QCOMPARE(window->windowTitle(), "Zorvin Client " + program_version());
        QCOMPARE(child<QLabel>(w, "label")->text(), QString("ZORVIN"));
        QCOMPARE(child<QLabel>(w, "label")->textFormat(), Qt::RichText);
        // button gives null here, so Share must be absent altogether and not merely disabled.
        QVERIFY(!button(w, "pushButton_share"));
        QVERIFY(!button(w, "pushButton_unshare"));
        const QStringList order = {
            "comboBox_resolution",      "spinBox_width",        "spinBox_height",  "pushButton_create",
            "tableWidget_vnc_sessions", "pushButton_connect",   "pushButton_kill", "pushButton_refresh",
            "pushButton_text_login",    "btn_file_transfer_hpc"};
        QCOMPARE(focus_order(w, order), order);
        // The spy is set up before any close so that it counts every close_signal from the start.
        QSignalSpy closed(window.get(), &SystemWindow::close_signal);
        test::MessageAnswers answers;
        if (by_button) {
            answers.answer("no");
            button(w, "pushButton_disconnect")->click();
            QVERIFY(window->isVisible());
            QCOMPARE(closed.size(), 0);
            QCOMPARE(answers.shown()[0].title, QString("Closing ZORVIN Connection"));
            QCOMPARE(answers.shown()[0].text, QString("Are you sure you want to disconnect?"));
            answers.answer("yes");
            button(w, "pushButton_disconnect")->click();
        } else {
            window->close();
        }
        QVERIFY(!window->isVisible());
        QCOMPARE(closed.size(), 1);
        // The button asked twice, once for "no" and once for "yes"; closing by the title bar asked
        // nothing.
        QCOMPARE(answers.shown().size(), by_button ? 2 : 0);
        // A command on the closed connection must throw, which shows that the window took the
        // connection down and did not just hide.
        QVERIFY_THROWS_EXCEPTION(std::exception, (void)alice->cleanerExec("true"));
        // Closing a window that is already closed must not send the signal again, or its receiver
        // would handle the same end twice.
        window->close();
        QCOMPARE(closed.size(), 1);
    }

    // One file transfer window at a time: the button is disabled while one is open.
    void fileTransferButton() {
        ORBEN_REQUIRE_SITE();
        auto alice = log_in(PALLIX, site::ALICE);
        std::unique_ptr<SystemWindow> window(make_pallix(alice, nullptr));
        auto* w = static_cast<ClusterWindow*>(window.get());
        QVERIFY(finish(w));
        std::function<void()> close_transfer;
        std::shared_ptr<SftpSession> given;
        ClusterWindow::set_file_transfer_opener(
            [&](std::shared_ptr<SftpSession> sftp, SystemWindow*, HpcConnection*, std::function<void()> on_close) {
                given = sftp;
                close_transfer = on_close;
                return new QWidget;
            });
        button(w, "btn_file_transfer_hpc")->click();
        QTRY_VERIFY(given); // the SFTP session is opened off the GUI thread
        QVERIFY(!button(w, "btn_file_transfer_hpc")->isEnabled());
        delete w->file_transfer_window();
        close_transfer();
        QVERIFY(button(w, "btn_file_transfer_hpc")->isEnabled());
        ClusterWindow::set_file_transfer_opener({});
        window->close();
    }
};

QTEST_MAIN(SiteTestCluster)
#include "site_test_cluster.moc"
