// The cloud window on a Tessik login of the simulated site: projects and instances from the
// OpenStack stand-in, Connect starting the viewer stand-in through the console forward,
// the install hint without a viewer, the dashboard address when no browser starts, file
// transfer, superseded refreshes, refused listings, and closing.
#include "tests/support/log_capture.h"
#include "client/connection/free_port.h"
#include "client/connection/hpcclient.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/logging.h"
#include "client/widgets/cloud/spice.h"
#include "client/widgets/cloud/tessik.h"
#include "client/widgets/common/report.h"
#include "tests/support/message_answers.h"
#include "tests/support/screenshot.h"
#include "tests/support/site.h"
#include "site_test_tessik_support.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

using namespace orben;
namespace site = orben::test::site;

namespace {

// The bare id is the key of pfspice() and the form found in the log. Column 2 of the instance list
// shows it inside double quotes, so a comparison with a row has to add them.
const QString kWebOne = QStringLiteral("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a01");
const QString kLostVm = QStringLiteral("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a04");

std::optional<testlog::LogCapture> g_log; // while a test case runs

using tessik_site::log_in;
using tessik_site::route_to_identity;

// Compares column 0 of the top-level rows exactly and returns the first match, or nullptr when no
// row has the name. The caller has to check for null or have confirmed the row beforehand.
QTreeWidgetItem* row_named(QTreeWidget* tree, const QString& name) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name)
            return tree->topLevelItem(i);
    return nullptr;
}

// Keeps the row order, so a comparison checks the sequence as well as the contents. The
// "Loading..." row of a running refresh is returned like any other, which makes a QTRY_COMPARE on
// the result wait until the real rows are in.
QStringList names(QTreeWidget* tree) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}

// Stands in for the file transfer window: tells its opener when it closes.
class FakeTransferWindow : public QWidget {
public:
    explicit FakeTransferWindow(std::function<void()> on_close) : m_on_close(std::move(on_close)) {}

protected:
    // The callback runs inside close(), before that call returns. With WA_DeleteOnClose the widget
    // is only scheduled for deletion afterwards, so it still exists while its opener is being
    // told.
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (m_on_close)
            m_on_close();
    }

private:
    std::function<void()> m_on_close;
};

} // namespace

// The slots run in the order of their declaration and share one window and one connection. The
// first slot makes the window and the last one closes it for good, so new cases belong between
// them. Forwards opened by one slot are still there in the next, and some later checks count on
// that. Each slot that uses the window checks m_window first, so a failed creation shows as a test
// failure and not as a null access.
class SiteTestTessik : public QObject {
    Q_OBJECT

    QWidget m_login_window;
    // The test keeps this reference of its own so that the last case can still question the
    // connection after the window has closed it.
    std::shared_ptr<HpcConnection> m_conn;
    // Null until projectsListedAndInstancesShown has run. The test owns the window and deletes it
    // in cleanupTestCase.
    Tessik* m_window = nullptr;
    QTemporaryDir m_dir;
    QByteArray m_path;

    // A file that cannot be opened gives an empty list. The record is not emptied between tests,
    // so counts taken from it cover all viewer starts of the run so far.
    QStringList viewer_records() {
        QFile f(m_dir.filePath("viewer.record"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QPushButton* button(const char* name) { return m_window->findChild<QPushButton*>(QString::fromLatin1(name)); }

    // Clears the old selection first, so exactly one row ends up selected. A missing row is
    // recorded as a failure, but QVERIFY2 returns from this helper only and the calling test goes
    // on.
    void select(const QString& instance) {
        QTreeWidgetItem* row = row_named(m_window->instancelist(), instance);
        QVERIFY2(row, qPrintable(instance));
        m_window->instancelist()->clearSelection();
        row->setSelected(true);
    }

private slots:
    void initTestCase() {
        ORBEN_REQUIRE_SITE();
        g_log.emplace();
        // The viewer stand-in comes first on the search path and records into this run's file.
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(QString(ORBEN_SOURCE_DIR) + "/tests/site/bin") + ":" + m_path);
        qputenv("ORBEN_VIEWER_RECORD", QFile::encodeName(m_dir.filePath("viewer.record")));
        m_conn = log_in(QString::fromLatin1(site::CAROL.password));
    }

    // Runs before each test and each data row, so a log count or a "not in the log" check covers
    // the current case only.
    void init() { g_log->clear(); }

    void cleanupTestCase() {
        qputenv("PATH", m_path);
        // The window goes while the log capture is still active, and the capture is ended after
        // it.
        delete m_window;
        g_log.reset();
        for (const QString& line : testlog::all_lines())
            QVERIFY2(!line.contains(QString::fromLatin1(site::CAROL.password)), qPrintable(line));
    }

    void projectsListedAndInstancesShown() {
        // The factory returns the base type. The cast gives null if it built another kind of
        // window, and the next check catches that.
        SystemWindow* made = make_tessik(&m_login_window, m_conn, nullptr);
        m_window = qobject_cast<Tessik*>(made);
        QVERIFY(m_window);
        QVERIFY(m_window->isVisible());
        QTRY_COMPARE(m_window->projectlist()->count(), 2);
        QCOMPARE(m_window->projectlist()->itemText(0), QString("physics"));
        QCOMPARE(m_window->projectlist()->itemText(1), QString("chem lab"));
        QCOMPARE(m_window->projectlist()->currentText(), QString("physics"));
        // The names arrive after the project list, hence the wait. One of them holds a comma and a
        // space and must still come out as a single row.
        QTRY_COMPARE(names(m_window->instancelist()), (QStringList{"web-1", "db, primary", "old-vm", "lost-vm"}));
        QCOMPARE(row_named(m_window->instancelist(), "old-vm")->text(1), QString("SHUTOFF"));
        QCOMPARE(row_named(m_window->instancelist(), "web-1")->text(2), '"' + kWebOne + '"');
        // No instance has been selected by the test yet, so there is nothing to connect to.
        QVERIFY(!button("btn_connect")->isEnabled());
    }

    void shutoffDisablesConnect_data() {
        QTest::addColumn<QString>("instance");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("SHUTOFF") << "old-vm" << false;
        QTest::newRow("ACTIVE") << "db, primary" << true;
    }
    // The disabled row comes first, so the second row also shows that the button comes back once a
    // running instance is selected.
    void shutoffDisablesConnect() {
        QFETCH(QString, instance);
        QFETCH(bool, enabled);
        QVERIFY(m_window);
        select(instance);
        QCOMPARE(button("btn_connect")->isEnabled(), enabled);
    }

    void connectStartsViewerAndReusesForward() {
        QVERIFY(m_window);
        test::MessageAnswers answers;
        answers.answer("yes"); // the controller's key is not on record in the private home
        QSignalSpy ended(m_window, &Tessik::viewer_finished);
        select("web-1");
        button("btn_connect")->click();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
        QCOMPARE(ended.at(0).at(0).toInt(), 0);
        QVERIFY(m_window->spice_manager().pfspice().count(kWebOne));
        // The local end of the console forward. It is remembered here because both viewer starts
        // must be given this same port.
        const int port = m_window->spice_manager().pfspice().at(kWebOne);
        // One box at most: the host key question. Whether it comes up depends on the key being on
        // record already, so zero is accepted too.
        QVERIFY(answers.shown().size() <= 1);

        // The id is in pfspice() by now, so this click has to take the reuse path, which the log
        // line "already in dict" proves.
        button("btn_connect")->click();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 20000);
        QCOMPARE(ended.at(1).at(0).toInt(), 0);
        QVERIFY(g_log->contains(kWebOne + " already in dict"));
        // The console list was read once: one matching line compared, one console found.
        QCOMPARE(g_log->count("Compare: " + kWebOne + "  ?  " + kWebOne), 1);
        QCOMPARE(g_log->count("localport: "), 1);

        const QString argv = QString("argv: spice://127.0.0.1:%1").arg(port);
        const QStringList records = viewer_records();
        QCOMPARE(records.count(argv), 2);
        // QStringList::count compares whole entries, so this line matches only when nothing
        // follows the colon. A viewer started with a library path set would not be counted.
        QCOMPARE(records.count("ld_library_path: "), 2);
        QCOMPARE(records.count("magic: REDQ"), 2);
        QFile endpoint("/tmp/console_endpoint.record");
        QVERIFY(endpoint.open(QIODevice::ReadOnly));
        // Proof from the far end that the forward leads to the console's own address and port,
        // which the local port alone could not show.
        QVERIFY(endpoint.readAll().contains("connect 192.168.101.7:5901 from "));
        test::save_screenshot(*m_window, QStringLiteral("tessik_window"));
    }

    void unknownInstanceTellsTheUser() {
        QVERIFY(m_window);
        test::MessageAnswers answers;
        select("lost-vm");
        button("btn_connect")->click();
        // A failed connect emits no signal the test could wait for, so the end of the busy state
        // marks the end of the attempt.
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->busy(), 20000);
        const QString expected = "The console of lost-vm cannot be reached: the instance's console is not answering. "
                                 "An instance that was just started or moved gets its console within a minute: press "
                                 "Connect again then. If it stays unreachable, restart the instance in the Web "
                                 "Interface or ask cloud-support@site.test for help.";
        QCOMPARE(m_window->status_text(), expected);
        // The reason is kept with the status label as well as shown in it, and both must carry the
        // full text.
        QCOMPARE(status_failure_details(m_window->findChild<QLabel*>("label_status")).reason, expected);
        QVERIFY(g_log->contains("Unable to forward port."));
        QVERIFY(g_log->contains("Unable to connect to " + kLostVm));
        // A failed instance must not be remembered: with an entry in the map the next Connect
        // would take the reuse path and start a viewer on a forward that does not exist.
        QVERIFY(!m_window->spice_manager().pfspice().count(kLostVm));
        QVERIFY(answers.shown().isEmpty());
        QVERIFY(m_window->findChildren<QProcess*>().isEmpty());
    }

    void noViewerGivesInstallHint() {
        QVERIFY(m_window);
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir empty;
        // With an empty directory as the whole search path no viewer can be found. The forward of
        // web-1 is already up from the earlier connect, so the viewer is what stops this one.
        qputenv("PATH", QFile::encodeName(empty.path()));
        test::MessageAnswers answers;
        answers.answer("ok");
        QSignalSpy ended(m_window, &Tessik::viewer_finished);
        select("web-1");
        button("btn_connect")->click();
        QTRY_COMPARE_WITH_TIMEOUT(answers.shown().size(), 1, 20000);
        qputenv("PATH", path);
        QCOMPARE(answers.shown().first().title, QString("Install Virt-Manager"));
        QVERIFY(answers.shown().first().text.contains("apt install virt-manager"));
        // The box belongs to the login window, not to the cloud window whose button was pressed.
        QCOMPARE(answers.shown().first().parent, &m_login_window);
        QVERIFY(m_window->findChildren<QProcess*>().isEmpty());
        QCOMPARE(ended.size(), 0);
    }

    void webInterfaceOpensDashboardLoggedIn() {
        QVERIFY(m_window);
        QString opened;
        m_window->spice_manager().set_url_opener([&](const QString& url) { opened = url; });
        button("btn_web_gui")->click();
        // The busy state has to be set before the click returns. Otherwise the wait on the next
        // line could pass before the work had begun.
        QVERIFY(m_window->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->busy(), 20000); // the opener ran on the pool
        QCOMPARE(m_window->status_text(), QString("Dashboard opened in the browser"));
        const int web = m_window->spice_manager().local_port().web;
        QVERIFY2(opened.startsWith("http://localhost:"), qPrintable(opened));
        QVERIFY(opened != QString("http://localhost:%1/").arg(web)); // not the plain dashboard
        QVERIFY(!g_log->contains("Unable to automatically login to Dashboard"));
    }

    // No browser: the box names the dashboard's own address, which answers the user's
    // browser after the box has closed, as often as it is opened.
    void browserFailureAddressStillAnswers() {
        QVERIFY(m_window);
        // The returned text is the reason why the browser did not start, which sends the window
        // down its failure path without touching a real browser.
        m_window->spice_manager().set_browser_starter(
            [](const QString&) { return std::optional<QString>("xdg-open is not installed"); });
        test::MessageAnswers answers;
        answers.answer("ok");
        button("btn_web_gui")->click();
        QTRY_COMPARE_WITH_TIMEOUT(answers.shown().size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->busy(), 20000);              // the box has closed
        m_window->spice_manager().set_url_opener([](const QString&) {}); // no browser for later tests
        // The match runs up to the first white space, so the address is cut out of the sentence
        // around it. Punctuation directly behind it would be taken along and fail the comparison
        // below.
        const QRegularExpressionMatch shown =
            QRegularExpression("http://localhost:\\d+/\\S*").match(answers.shown().first().text);
        QVERIFY2(shown.hasMatch(), qPrintable(answers.shown().first().text));
        const QString address = shown.captured(0);
        QCOMPARE(address, QString("http://localhost:%1/").arg(m_window->spice_manager().local_port().web));
        // Asked twice because an address that is good for a single request would pass the first
        // time and fail the second. The redirect status shows that the dashboard itself answers.
        for (int opening = 0; opening < 2; ++opening) {
            const site::HttpResult r = site::http_get(address);
            QVERIFY2(r.status == 302, qPrintable(QString("%1 %2").arg(r.status).arg(r.error)));
        }
    }

    // The identity endpoint cannot be reached: Refresh keeps the rows and the status line
    // says the list was not refreshed, with the OpenStack client's own words.
    void unreachableIdentityKeepsTheList() {
        QVERIFY(m_window);
        m_window->projectlist()->setCurrentIndex(0);
        // The full list has to be in place before the route is cut, or there would be no rows for
        // the failed refresh to keep.
        QTRY_COMPARE_WITH_TIMEOUT(names(m_window->instancelist()),
                                  (QStringList{"web-1", "db, primary", "old-vm", "lost-vm"}), 20000);
        QVERIFY(route_to_identity("add"));
        // A failed check returns from the test at once. The guard removes the route on that way
        // out too, so later tests can reach the identity endpoint again.
        auto restore = qScopeGuard([] { route_to_identity("del"); });
        m_window->findChild<QToolButton*>("btn_refresh")->click();
        const QString expected =
            "The instance list was not refreshed: The cloud refused the instance list of physics: Unable to establish "
            "connection to http://192.168.101.182:5000/v3/auth/tokens: Failed to connect to 192.168.101.182 port "
            "5000: Couldn't connect to server";
        QTRY_COMPARE_WITH_TIMEOUT(m_window->status_text(), expected, 20000);
        // A refresh shows "Loading..." in place of the rows, as supersededRefreshDropped checks,
        // so after the failure the former rows must be back in their old order.
        QCOMPARE(names(m_window->instancelist()), (QStringList{"web-1", "db, primary", "old-vm", "lost-vm"}));
        QCOMPARE(status_failure_details(m_window->findChild<QLabel*>("label_status")).reason, expected);
        QVERIFY(g_log->contains("openstack server list stderr: Failed to discover available identity versions"));
    }

    void fileTransferOnLoginDirectory() {
        QVERIFY(m_window);
        QString cwd;
        std::function<void()> close_callback;
        // The opener is static, so it holds for every Tessik window, and this one refers to local
        // variables. It is therefore reset below, before they go out of scope.
        Tessik::set_file_transfer_opener(
            [&](std::shared_ptr<SftpSession> sftp, SystemWindow*, HpcConnection*, std::function<void()> on_close) {
                cwd = sftp->getcwd();
                auto* w = new FakeTransferWindow(on_close);
                w->setAttribute(Qt::WA_DeleteOnClose);
                w->show();
                return w;
            });
        button("btn_file_transfer")->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_window->filetransfer(), 20000);
        Tessik::set_file_transfer_opener({});
        QCOMPARE(cwd, QString("/home/carol"));
        QVERIFY(!button("btn_file_transfer")->isEnabled());
        button("btn_file_transfer")->click(); // disabled: no second window
        // close() runs the callback before it returns, so the window must have forgotten the
        // transfer and enabled the button again without any wait.
        m_window->filetransfer()->close();
        QVERIFY(!m_window->filetransfer());
        QVERIFY(button("btn_file_transfer")->isEnabled());
    }

    void supersededRefreshDropped() {
        QVERIFY(m_window);
        // The stand-in waits on this FIFO while it exists. A reader blocked opening a FIFO
        // already counts as its reader, so a non-blocking open for writing tells when the
        // held command has got there; the writer then keeps it waiting until it is written.
        const QByteArray hold = "/tmp/openstack.hold";
        // Fails if a FIFO of that name is left over. The umask can take bits away from the mode
        // given here, so the chmod below sets the full 0666.
        QVERIFY(::mkfifo(hold.constData(), 0666) == 0);
        ::chmod(hold.constData(), 0666);
        m_window->findChild<QToolButton*>("btn_refresh")->click(); // physics, held
        QCOMPARE(names(m_window->instancelist()), QStringList{"Loading..."});
        int writer = -1;
        // At most 800 tries 25 ms apart, about 20 seconds. QTest::qWait keeps the event loop
        // running meanwhile, so the window can go on with its refresh.
        for (int i = 0; i < 800 && writer < 0; ++i) {
            writer = ::open(hold.constData(), O_WRONLY | O_NONBLOCK);
            if (writer < 0)
                QTest::qWait(25);
        }
        ::unlink(hold.constData()); // later commands are not held
        QVERIFY2(writer >= 0, "the instance list never reached the FIFO");
        m_window->projectlist()->setCurrentIndex(1); // chem lab overtakes it
        QTRY_COMPARE_WITH_TIMEOUT(names(m_window->instancelist()), QStringList{"sim-1"}, 20000);
        // No drop yet means that the physics answer is still held back while chem lab is already
        // shown, which is the order this test needs.
        QCOMPARE(g_log->count("Dropping the instances of a superseded refresh"), 0);
        // The unlink took away only the name. The open descriptor still reaches the waiting
        // command, and these three bytes let it finish.
        QVERIFY(::write(writer, "go\n", 3) == 3);
        ::close(writer);
        QTRY_COMPARE_WITH_TIMEOUT(g_log->count("Dropping the instances of a superseded refresh"), 1, 20000);
        // Checked only after the drop has been logged, so the late physics answer has certainly
        // come in and has not replaced the newer rows.
        QCOMPARE(names(m_window->instancelist()), QStringList{"sim-1"});
        QCOMPARE(m_window->projectlist()->currentText(), QString("chem lab"));
    }

    // A fresh login whose cloud password is refused: the cloud's reason, not "no projects".
    void refusedProjectListIsNoEmptyList() {
        // Only the password for the cloud commands is wrong. The SSH login uses carol's own, so
        // the connection stands and the refusal comes from the cloud.
        auto refused = log_in(QStringLiteral("not-carols-password"));
        test::MessageAnswers answers;
        answers.answer("ok");
        std::unique_ptr<SystemWindow> window(make_tessik(&m_login_window, refused, nullptr));
        auto* tessik = qobject_cast<Tessik*>(window.get());
        QVERIFY(tessik);
        const QString expected =
            "The cloud refused the project list: The request you have made requires authentication. (HTTP 401)";
        QTRY_COMPARE_WITH_TIMEOUT(tessik->status_text(), expected, 20000);
        QCOMPARE(status_failure_details(tessik->findChild<QLabel*>("label_status")).reason, expected);
        QVERIFY(answers.shown().isEmpty());
        QVERIFY(g_log->contains("openstack project list stderr: "));
        QCOMPARE(tessik->instancelist()->topLevelItemCount(), 0);
        window->close();
    }

    // A forward made with the dialog (on the login window) is listed alone: the window's own
    // forwards to the controller stay off the list. Stop ends it; the cloud forwards stay.
    void forwardListedAndStopped() {
        QVERIFY(m_window);
        // The baseline for the last check: one forward is added and one stopped, so the count must
        // return to this number. The test relies on the forwards that earlier slots left open.
        const int cloud_forwards = int(m_conn->active_forwards().size());
        QVERIFY(cloud_forwards >= 3);
        auto* forwards = m_window->findChild<QTableWidget*>("tableWidget_forwards");
        QCOMPARE(forwards->rowCount(), 0);
        const int port = find_free_port();
        // Has to be registered before the click, since a modal dialog holds the click until it is
        // closed. The callback fills in the form and submits it from inside.
        test::on_next_modal([port](QWidget* modal) {
            modal->findChild<QLineEdit*>("lineEdit_local_port")->setText(QString::number(port));
            modal->findChild<QLineEdit*>("lineEdit_remote_host")->setText(site::CLOUD_CONTROLLER);
            modal->findChild<QLineEdit*>("lineEdit_remote_port")->setText("80");
            modal->findChild<QPushButton*>("pushButton_forward")->click();
        });
        button("btn_fwd_port")->click();
        QVERIFY(site::wait_for_tcp_port("127.0.0.1", quint16(port), std::chrono::seconds(10)));
        // An accepted connection alone would prove only the local listener. The login page shows
        // that the data gets through to port 80 of the controller.
        QCOMPARE(site::http_get(QString("http://127.0.0.1:%1/dashboard/auth/login/").arg(port)).status, 200L);
        const QString arrow = QString::fromUtf8("\u2192");
        QCOMPARE(m_window->status_text(),
                 QString("Forward 127.0.0.1:%1 %2 %3:80 active").arg(port).arg(arrow, QString(site::CLOUD_CONTROLLER)));
        QCOMPARE(forwards->rowCount(), 1);
        QCOMPARE(forwards->item(0, 0)->text(), QString("127.0.0.1:%1").arg(port));
        QCOMPARE(forwards->item(0, 1)->text(), QString(site::CLOUD_CONTROLLER) + ":80");
        QVERIFY(!button("pushButton_stop_forward")->isEnabled());
        // Stop works on the selected row and is disabled until there is one.
        forwards->selectRow(0);
        test::save_screenshot(*m_window, "tessik_forwards");
        button("pushButton_stop_forward")->click();
        QCOMPARE(forwards->rowCount(), 0);
        QCOMPARE(
            m_window->status_text(),
            QString("Forward 127.0.0.1:%1 %2 %3:80 stopped").arg(port).arg(arrow, QString(site::CLOUD_CONTROLLER)));
        QCOMPARE(int(m_conn->active_forwards().size()), cloud_forwards);
    }

    void closingClosesConnectionOnce() {
        QVERIFY(m_window);
        // Set up before the first close so that it counts every emission over both close() calls.
        QSignalSpy closed(m_window, &SystemWindow::close_signal);
        QVERIFY(m_conn->get_sftpclient());
        // An open transfer window goes with the cloud window: its connection goes down.
        QPointer<QWidget> transfer;
        Tessik::set_file_transfer_opener(
            [&](std::shared_ptr<SftpSession>, SystemWindow*, HpcConnection*, std::function<void()> on_close) {
                transfer = new FakeTransferWindow(on_close);
                transfer->setAttribute(Qt::WA_DeleteOnClose);
                transfer->show();
                return transfer.data();
            });
        button("btn_file_transfer")->click();
        QTRY_VERIFY_WITH_TIMEOUT(transfer && transfer->isVisible(), 20000);
        Tessik::set_file_transfer_opener({});
        QVERIFY(m_window->close());
        QCOMPARE(closed.size(), 1);
        // The transfer window may be deleted already, which makes the QPointer null, or only
        // hidden and waiting for its deletion. Either counts as closed.
        QVERIFY(!transfer || !transfer->isVisible());
        QVERIFY(!m_window->filetransfer());
        QVERIFY(!m_conn->get_sftpclient());
        QVERIFY_THROWS_EXCEPTION(std::exception, (void)m_conn->cleanerExec("true"));
        // A second close of the same window must not announce itself again, so the count stays at
        // one.
        m_window->close();
        QCOMPARE(closed.size(), 1);
    }
};

QTEST_MAIN(SiteTestTessik)
#include "site_test_tessik.moc"
