// The cloud window on a scripted cloud: the form, the project and instance lists with their
// threads, the connect rule, Connect with a viewer script, the install hint, and closing.
#include "tests/support/log_capture.h"
#include "client/cloud/manager.h"
#include "client/connection/hpcclient.h"
#include "client/connection/desktop/txt_manager.h"
#include "client/installation.h"
#include "client/logging.h"
#include "client/platform/find_exe.h"
#include "client/version.h"
#include "client/widgets/dialogs/forward_port.h"
#include "client/widgets/cloud/spice.h"
#include "client/widgets/cloud/tessik.h"
#include "client/widgets/common/report.h"
#include "tests/support/message_answers.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <optional>

using namespace orben;

namespace {

// The ids tie the two scripted tables together. The first two also appear in the console list; the
// third is listed as an instance but has no console, and the fourth belongs to the second project.
const QString kWeb = QStringLiteral("6f1c2a3b-0000-4000-8000-000000000001");
const QString kOff = QStringLiteral("6f1c2a3b-0000-4000-8000-000000000002");
const QString kLost = QStringLiteral("6f1c2a3b-0000-4000-8000-000000000003");
const QString kSim = QStringLiteral("6f1c2a3b-0000-4000-8000-000000000004");

std::optional<testlog::LogCapture> g_log; // while a test case runs

// A cloud that answers the OpenStack commands from tables; the instance list of a held
// project waits until it is released.
class ScriptedLink : public CloudLink {
public:
    LoginInfo login_info() const override { return {"carol", "not-a-real-password"}; }
    // Answers both listings. A held project blocks the calling thread here, so this must run off
    // the GUI thread, which is the one that calls release().
    CommandResult run(const QString& command, const OrderedEnv& env) override {
        {
            // The refusal is looked at before the wait below, so a refused listing returns at once
            // even for a held project. The lock ends with this block and is not kept while the
            // answer is built.
            std::lock_guard lock(m_mutex);
            if (!m_refusal.isEmpty()) // as the OpenStack client prints a refusal
                return {{}, m_refusal, 1};
        }
        // The project list needs no project in the environment. For "physics" the row reads
        // "id-physics","physics", quoted like the real CSV output.
        if (command.startsWith("openstack project list")) {
            QString out = "\"ID\",\"Name\"\n";
            for (const QString& p : projects)
                out += "\"id-" + p + "\",\"" + p + "\"\n";
            return {out.trimmed(), {}};
        }
        // Stays empty when the environment names no project, which leads to the "project required"
        // answer at the end.
        QString project;
        for (const auto& [name, value] : env)
            if (name == "OS_PROJECT_NAME")
                project = value;
        {
            std::unique_lock lock(m_mutex);
            // The condition is tested under the lock before sleeping and after each wake-up, so a
            // release that comes before the wait is not missed, and waking for another project's
            // release does no harm.
            m_cv.wait(lock, [&] { return !m_held.count(project); });
        }
        // A project without a table entry gets the header alone, which is an empty list. The
        // networks of web-1 hold a comma inside the quotes, so the reader must respect the quoting
        // and not split on every comma.
        QString out = "\"ID\",\"Name\",\"Status\",\"Networks\"\n";
        if (project == "physics")
            out += "\"" + kWeb +
                   "\",\"web-1\",\"ACTIVE\",\"net=10.0.0.5, 10.0.0.6\"\n"
                   "\"" +
                   kOff +
                   "\",\"old-vm\",\"SHUTOFF\",\"net=10.0.0.7\"\n"
                   "\"" +
                   kLost + "\",\"lost-vm\",\"PAUSED\",\"net=10.0.0.8\"\n";
        else if (project == "chem lab")
            out += "\"" + kSim + "\",\"sim-1\",\"ACTIVE\",\"net=10.0.1.5\"\n";
        ++finished_lists;
        return {out.trimmed(), project.isEmpty() ? QString("project required") : QString()};
    }
    // Called by the console forward, on the GUI thread.
    void forward(int local_port, const QString& host, int port) override {
        forwards << QString("%1>%2:%3").arg(local_port).arg(host).arg(port);
    }
    // Hands out 41000, 41001 and so on, so two forwards never get the same port and a test can
    // tell a reused forward from a new one.
    int free_port() override { return next_port++; }
    // Waits under the name "console list", which shares the set of held names with the projects.
    // The read is counted after the wait, so a held lookup does not show in reads until it is
    // released.
    CommandResult read_console_list(int) override {
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] { return !m_held.count("console list"); });
        }
        ++reads;
        return {"7," + kWeb + ",a:b:5901\n7," + kOff + ",a:b:5902", {}};
    }

    // Every listing fails with this text on standard error from now on; empty: none does.
    void refuse(const QString& text) {
        // The window's threads read the text in run(), so it is changed under the same lock.
        std::lock_guard lock(m_mutex);
        m_refusal = text;
    }

    // Call this before the action that starts the listing: a call that has already passed the wait
    // is not stopped any more.
    void hold(const QString& project) {
        std::lock_guard lock(m_mutex);
        m_held.insert(project);
    }
    void release(const QString& project) {
        {
            std::lock_guard lock(m_mutex);
            m_held.erase(project);
        }
        // Wakes all waiters, because threads waiting for different names share this one condition
        // variable; each checks its own name and sleeps again if it is still held.
        m_cv.notify_all();
    }

    // Read by run() without a lock, so a test changes it before it starts the project thread.
    QStringList projects{"physics", "chem lab"};
    QStringList forwards;
    std::atomic<int> next_port{41000};
    // Atomic, because a lookup counts on a worker thread while the test reads the value on the GUI
    // thread.
    std::atomic<int> reads{0};
    std::atomic<int> finished_lists{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::set<QString> m_held;
    QString m_refusal;
};

// Returns the first top-level row with this name, or null when there is none. The null lets a test
// poll with QTRY_VERIFY while the list still shows "Loading...".
QTreeWidgetItem* row_named(QTreeWidget* tree, const QString& name) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name)
            return tree->topLevelItem(i);
    return nullptr;
}

QStringList names(QTreeWidget* tree) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}

// Finds a widget by its object name and its type. A wrong name or type gives null, and most tests
// use the result without a check, so renaming a widget in the form means changing its name here as
// well.
template <typename T>
T* child(QWidget& w, const char* name) {
    return w.findChild<T*>(QString::fromLatin1(name));
}

} // namespace

// Each test function builds its own window with make_window() or listed_window(), and cleanup()
// destroys it. The window's parts are real; the cloud, the viewer lookup and the answers to
// message boxes are scripted, so no test needs a network.
class TestTessik : public QObject {
    Q_OBJECT

    QWidget m_parent;
    std::shared_ptr<ScriptedLink> m_link;
    std::shared_ptr<HpcConnection> m_conn;
    // Destroyed in cleanup(), while the link and the connection stay until the next make_window()
    // replaces them. A lookup that ends late therefore still finds its link.
    std::unique_ptr<Tessik> m_window;
    QTemporaryDir m_dir;
    std::optional<QString> m_viewer; // the viewer lookup's answer

    // A window on the scripted cloud; the project thread is started by the caller. The viewer
    // is looked up as on the given platform.
    Tessik& make_window(Platform platform = current_platform()) {
        m_link = std::make_shared<ScriptedLink>();
        // The last two numbers are the web and the SSH port, which the status line shows as "SSH
        // Port: 2222, Web Port: 10080".
        ConnectionInfo info{LoginInfo{"carol", "not-a-real-password"}, "1003", "login1", "10.0.0.1", 10080, 2222};
        m_conn = std::make_shared<HpcConnection>(nullptr, info, nullptr);
        auto spice = std::make_shared<SpiceManager>(&m_parent, m_conn, nullptr, m_link, LocalPorts{40001, 40002});
        // Reads m_viewer when the lookup runs, not when the window is built, so a test may set the
        // viewer after listed_window(). All three lookups share it, and the answer is the same
        // whichever of them the platform uses.
        const auto viewer = [this] { return m_viewer; };
        spice->set_viewer_lookups(ViewerLookups{viewer, viewer, viewer}, platform);
        auto txt = std::make_shared<TxtManager>(info.login_info, 2222, QString());
        m_window = std::make_unique<Tessik>(m_conn, spice, txt);
        return *m_window;
    }

    // The window with the physics instances shown.
    Tessik& listed_window(Platform platform = current_platform()) {
        Tessik& w = make_window(platform);
        w.start_project_thread();
        // QTRY_VERIFY returns without a value when it fails, which does not compile in a function
        // that returns a reference; the lambda gives it a void function to leave. After a failure
        // the window is still returned and the test goes on with an unfilled list.
        [&] { QTRY_VERIFY(row_named(w.instancelist(), "web-1")); }();
        return w;
    }

    // The compiled recorder (tests/support/standins/recorder.cpp) as the viewer: it appends
    // each start's arguments to viewer.args and leaves its input alone, as a viewer does.
    QString viewer_script() {
        const QString path = m_dir.filePath(exe_file_name("viewer", current_platform()));
        // QFile::copy does not overwrite an existing file, and the directory is shared by all
        // tests, so the former copy has to go first.
        QFile::remove(path);
        QFile::copy(QStringLiteral(ORBEN_STANDIN_RECORDER), path);
        // Opening for writing creates the empty marker file next to the viewer; its presence is
        // all that matters.
        QFile(m_dir.filePath("viewer.ignore-input")).open(QIODevice::WriteOnly);
        return path;
    }

    // The recorder ends each argument with a zero character, so the text is split there and the
    // empty part after the last one is dropped. No file means that no viewer started, which gives
    // an empty list.
    QStringList viewer_starts() {
        QFile f(m_dir.filePath("viewer.args"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QChar(0), Qt::SkipEmptyParts);
    }

private slots:
    // Runs once before the first test; from then on the capture takes in the log of all tests.
    void initTestCase() { g_log.emplace(); }

    // Runs before each test function and each data row, so a count of log lines starts at zero
    // every time.
    void init() { g_log->clear(); }

    // The window goes first, then the traces of the viewer. With m_viewer empty again, the next
    // test has no viewer installed unless it sets one.
    void cleanup() {
        m_window.reset();
        QFile::remove(m_dir.filePath("viewer.args"));
        m_viewer.reset();
    }

    void formTexts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("heading") << "label"
                                 << "Tessik"
                                 << "";
        QTest::newRow("project label") << "label_4"
                                       << "Project"
                                       << "";
        QTest::newRow("refresh") << "btn_refresh"
                                 << "Refresh"
                                 << "Refresh";
        QTest::newRow("connect") << "btn_connect"
                                 << "Connect"
                                 << "";
        QTest::newRow("web") << "btn_web_gui"
                             << "Web Interface"
                             << "Open OpenStack web interface";
        QTest::newRow("text login") << "btn_text_login"
                                    << "Text Login"
                                    << "";
        QTest::newRow("file transfer") << "btn_file_transfer"
                                       << "File Transfer"
                                       << "Open file transfer client";
        QTest::newRow("forward port") << "btn_fwd_port"
                                      << "Forward Port"
                                      << "";
        QTest::newRow("status") << "label_status"
                                << "Connection Established (SSH Port: 2222, Web Port: 10080)"
                                << "";
    }
    // The rows name widgets of different classes. Reading the "text" property through QObject
    // works for labels, push buttons and tool buttons alike, so no cast is needed.
    void formTexts() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, tooltip);
        Tessik& w = make_window();
        QWidget* widget = w.findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        const QVariant shown = widget->property("text");
        QCOMPARE(shown.toString(), text);
        QCOMPARE(widget->toolTip(), tooltip);
    }

    // The project thread is not started, so the placeholders stay and can be checked without
    // racing against an answer.
    void formBeforeProjectsArrive() {
        Tessik& w = make_window();
        QCOMPARE(w.size(), QSize(653, 480));
        QCOMPARE(w.windowTitle(), "Tessik Client " + program_version());
        QCOMPARE(w.projectlist()->count(), 1);
        QCOMPARE(w.projectlist()->currentText(), QString("   Loading..."));
        QCOMPARE(names(w.instancelist()), QStringList{"Loading..."});
        QCOMPARE(w.instancelist()->headerItem()->text(0), QString("Instance"));
        QCOMPARE(w.instancelist()->headerItem()->text(1), QString("State"));
        QCOMPARE(w.instancelist()->columnCount(), 2);
        QCOMPARE(w.instancelist()->header()->defaultSectionSize(), 260);
        QCOMPARE(w.instancelist()->header()->minimumSectionSize(), 30);
        QCOMPARE(w.instancelist()->header()->sectionSize(0), 260);
        QCOMPARE(w.instancelist()->selectionMode(), QAbstractItemView::SingleSelection);
        // A long instance name is cut in the middle: its start and end stay readable.
        QCOMPARE(w.instancelist()->textElideMode(), Qt::ElideMiddle);
        QVERIFY(child<QToolButton>(w, "btn_refresh")->autoRaise());
        QVERIFY(!child<QToolButton>(w, "btn_refresh")->icon().isNull());
        for (const char* box : {"groupBox_4", "groupBox_5"})
            QVERIFY(child<QGroupBox>(w, box)->isFlat());
        QCOMPARE(child<QGroupBox>(w, "groupBox_4")->title(), QString("Instance(s)"));
        QCOMPARE(child<QGroupBox>(w, "groupBox_5")->title(), QString("Tools"));
        for (const char* b : {"btn_connect", "btn_web_gui"})
            QVERIFY(child<QPushButton>(w, b)->isEnabled());
        QVERIFY(child<QToolButton>(w, "btn_refresh")->isEnabled());
    }

    void projectsListedAndFirstMadeCurrent() {
        Tessik& w = listed_window();
        QCOMPARE(w.projectlist()->count(), 2);
        QCOMPARE(w.projectlist()->itemText(1), QString("chem lab"));
        QCOMPARE(w.projectlist()->currentText(), QString("physics"));
        QCOMPARE(names(w.instancelist()), (QStringList{"web-1", "old-vm", "lost-vm"}));
        const QTreeWidgetItem* web = row_named(w.instancelist(), "web-1");
        QCOMPARE(web->text(1), QString("ACTIVE"));
        // The tree shows two columns; the third text is not displayed and carries the instance id.
        // Its quotes come from the CSV and are kept, while the name has lost them.
        QCOMPARE(web->text(2), '"' + kWeb + '"');
        // No row is preselected. Connect stays off until the user picks an instance, while the web
        // interface needs no selection.
        QVERIFY(w.instancelist()->selectedItems().isEmpty());
        QVERIFY(!child<QPushButton>(w, "btn_connect")->isEnabled());
        QVERIFY(child<QPushButton>(w, "btn_web_gui")->isEnabled());
    }

    void noProjectsWarns() {
        Tessik& w = make_window();
        // Must come before the thread starts, since the link reads the list without a lock.
        m_link->projects.clear();
        test::MessageAnswers answers;
        answers.answer("ok");
        w.start_project_thread();
        // The answer comes from another thread, so the event loop has to run until the box has
        // appeared; a plain comparison would look too early.
        QTRY_COMPARE(answers.shown().size(), 1);
        const test::ShownMessage& box = answers.shown().first();
        QCOMPARE(box.text, "You have no projects. Contact " + installation::text("cloud.support_address") +
                               " to request access to some Tessik projects.");
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.parent, static_cast<QWidget*>(&w));
        for (const char* b : {"btn_connect", "btn_web_gui"})
            QVERIFY(!child<QPushButton>(w, b)->isEnabled());
        QVERIFY(!child<QToolButton>(w, "btn_refresh")->isEnabled());
        QCOMPARE(w.projectlist()->count(), 0);
        QTRY_COMPARE(w.instancelist()->topLevelItemCount(), 0);
    }

    // A refused project list is no "no projects": the cloud's words in the status line with
    // Copy details, no box, no row left loading; Refresh reads the project list again.
    void refusedProjectListIsReported() {
        Tessik& w = make_window();
        // Set before the thread starts, so the very first listing is refused.
        m_link->refuse("The request you have made requires authentication. (HTTP 401)");
        test::MessageAnswers answers;
        w.start_project_thread();
        const QString expected =
            "The cloud refused the project list: The request you have made requires authentication. (HTTP 401)";
        QTRY_COMPARE(w.status_text(), expected);
        QCOMPARE(status_failure_details(child<QLabel>(w, "label_status")).reason, expected);
        QVERIFY(answers.shown().isEmpty());
        QCOMPARE(w.instancelist()->topLevelItemCount(), 0);
        QVERIFY(child<QToolButton>(w, "btn_refresh")->isEnabled());

        // An empty text lifts the refusal. Refresh then has to fetch the projects as well as the
        // instances, because the refused attempt left the window without any project.
        m_link->refuse({});
        child<QToolButton>(w, "btn_refresh")->click();
        QTRY_COMPARE(names(w.instancelist()), (QStringList{"web-1", "old-vm", "lost-vm"}));
        QCOMPARE(w.projectlist()->count(), 2);
        QCOMPARE(w.status_text(), QString("Connection Established (SSH Port: 2222, Web Port: 10080)"));
    }

    // A refused refresh takes no row away and says that the list was not refreshed; another
    // project's refusal shows none of the former project's rows.
    void refusedRefreshKeepsTheList() {
        Tessik& w = listed_window();
        const QString why =
            "Unable to establish connection to http://192.168.101.182:5000/v3/auth/tokens: Connection refused";
        // The refusal has two lines, and the status line is expected to quote only the second,
        // which holds the actual reason.
        m_link->refuse("Failed to discover available identity versions.\n" + why);
        child<QToolButton>(w, "btn_refresh")->click();
        const QString expected =
            "The instance list was not refreshed: The cloud refused the instance list of physics: " + why;
        QTRY_COMPARE(w.status_text(), expected);
        QCOMPARE(names(w.instancelist()), (QStringList{"web-1", "old-vm", "lost-vm"}));
        QCOMPARE(status_failure_details(child<QLabel>(w, "label_status")).reason, expected);

        // Switching the project starts a refresh that is refused too. The rows on screen belong to
        // physics and would be wrong under chem lab, so here the list must end up empty.
        w.projectlist()->setCurrentIndex(1);
        QTRY_COMPARE(w.status_text(),
                     "The instance list was not refreshed: The cloud refused the instance list of chem lab: " + why);
        QCOMPARE(w.instancelist()->topLevelItemCount(), 0);
    }

    // Of the three states only SHUTOFF forbids a connection; a paused instance may be connected to
    // just like an active one.
    void connectRule_data() {
        QTest::addColumn<QString>("instance");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("active") << "web-1" << true;
        QTest::newRow("shutoff") << "old-vm" << false;
        QTest::newRow("paused") << "lost-vm" << true;
    }
    void connectRule() {
        QFETCH(QString, instance);
        QFETCH(bool, enabled);
        Tessik& w = listed_window();
        row_named(w.instancelist(), instance)->setSelected(true);
        QCOMPARE(child<QPushButton>(w, "btn_connect")->isEnabled(), enabled);
        // Taking the selection away must switch Connect off even after an instance that allowed
        // it.
        w.instancelist()->clearSelection();
        QVERIFY(!child<QPushButton>(w, "btn_connect")->isEnabled());
    }

    void changingProjectShowsLoadingThenItsInstances() {
        Tessik& w = listed_window();
        // Held before the switch, so the answer cannot replace the "Loading..." row before it has
        // been checked.
        m_link->hold("chem lab");
        w.projectlist()->setCurrentIndex(1);
        QCOMPARE(names(w.instancelist()), QStringList{"Loading..."});
        m_link->release("chem lab");
        QTRY_COMPARE(names(w.instancelist()), QStringList{"sim-1"});
    }

    void supersededResultsDropped() {
        Tessik& w = make_window();
        m_link->hold("physics");
        // Counts the results that the window accepts. Three refreshes are started, but only the
        // one for chem lab may be delivered.
        QSignalSpy delivered(&w, &Tessik::instances_retrieved);
        w.set_projects({"physics", "chem lab"}); // refreshes for "" and "physics" (held)
        w.projectlist()->setCurrentIndex(1);     // overtakes both
        QTRY_COMPARE(names(w.instancelist()), QStringList{"sim-1"});
        m_link->release("physics");
        // Both overtaken refreshes ("" and "physics") arrive and are dropped.
        QTRY_COMPARE(g_log->count("Dropping the instances of a superseded refresh"), 2);
        QCOMPARE(names(w.instancelist()), QStringList{"sim-1"});
        QCOMPARE(w.projectlist()->currentText(), QString("chem lab"));
        QCOMPARE(delivered.size(), 1);
    }

    // The first Connect reads the console list, opens a forward and starts the viewer. The second
    // finds the port remembered for the instance id, so the console list is read once in all and
    // both viewer starts get the same address.
    void connectStartsViewerAndReusesForward() {
        Tessik& w = listed_window();
        m_viewer = viewer_script();
        QSignalSpy ended(&w, &Tessik::viewer_finished);
        row_named(w.instancelist(), "web-1")->setSelected(true);
        child<QPushButton>(w, "btn_connect")->click();
        // The viewer is a real process, so its end is awaited; the signal's first argument is its
        // exit code.
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(ended.first().first().toInt(), 0);
        QCOMPARE(w.spice_manager().pfspice().count(kWeb), size_t(1));
        const int port = w.spice_manager().pfspice().at(kWeb);
        QVERIFY(m_link->forwards.contains(QString("%1>192.168.101.7:5901").arg(port)));
        child<QPushButton>(w, "btn_connect")->click();
        QTRY_COMPARE(ended.size(), 2);
        QCOMPARE(m_link->reads.load(), 1);
        const QString uri = QString("spice://127.0.0.1:%1").arg(port);
        QCOMPARE(viewer_starts(), (QStringList{uri, uri}));
        QVERIFY(g_log->contains("selected: web-1 ACTIVE \"" + kWeb + "\""));
        // On Linux the viewer must start without the program's own LD_LIBRARY_PATH, or it could
        // load the program's libraries in place of the system's.
        if (current_platform() == Platform::LINUX)
            QVERIFY(g_log->contains("Starting thread for command: env -u LD_LIBRARY_PATH"));
    }

    // The console of an instance the list lacks cannot be reached: the user is told, and no
    // viewer starts.
    void unknownInstanceTellsTheUser() {
        Tessik& w = listed_window();
        m_viewer = viewer_script();
        test::MessageAnswers answers;
        // This instance is paused, so Connect is enabled, but its id is in neither row of the
        // console list, so the lookup runs and finds nothing.
        row_named(w.instancelist(), "lost-vm")->setSelected(true);
        child<QPushButton>(w, "btn_connect")->click();
        QTRY_VERIFY(!w.busy());
        const QString expected = "The console of lost-vm cannot be reached: the instance's console is not answering. "
                                 "An instance that was just started or moved gets its console within a minute: press "
                                 "Connect again then. If it stays unreachable, restart the instance in the Web "
                                 "Interface or ask " +
                                 installation::text("cloud.support_address") + " for help.";
        QCOMPARE(w.status_text(), expected);
        QCOMPARE(status_failure_details(child<QLabel>(w, "label_status")).reason, expected); // with Copy details
        QVERIFY(g_log->contains("Unable to connect to " + kLost));
        QVERIFY(answers.shown().isEmpty());
        // No port may be remembered for a failed lookup, or the next Connect would take it for a
        // working forward.
        QVERIFY(w.spice_manager().pfspice().empty());
        QVERIFY(w.findChildren<QProcess*>().isEmpty());
        QVERIFY(child<QPushButton>(w, "btn_connect")->isEnabled());
    }

    void noViewerShowsInstallHint() {
        Tessik& w = listed_window(Platform::LINUX); // Linux's hint: one box, nothing opened
        test::MessageAnswers answers;
        answers.answer("ok");
        // m_viewer is left empty here, so none of the lookups finds a viewer although the console
        // itself is listed.
        row_named(w.instancelist(), "web-1")->setSelected(true);
        child<QPushButton>(w, "btn_connect")->click();
        QTRY_COMPARE(answers.shown().size(), 1);
        QCOMPARE(answers.shown().first().title, QString("Install Virt-Manager"));
        QCOMPARE(answers.shown().first().parent, &m_parent);
        QCOMPARE(w.status_text(), QString("No SPICE viewer is installed"));
        QVERIFY(w.findChildren<QProcess*>().isEmpty());
    }

    // While a console opens the window says so, Connect and Web Interface wait, and Cancel
    // gives the window back at once; a deadline does the same by itself.
    void consoleOpeningIsBusyAndCancellable_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancel") << true;
        QTest::newRow("deadline") << false;
    }
    void consoleOpeningIsBusyAndCancellable() {
        QFETCH(bool, cancel);
        Tessik& w = listed_window();
        // Set before the click that starts the operation. In the cancel case 60 seconds is far
        // longer than the test needs, so only the button can end it; in the other case 300 ms runs
        // out by itself and shows as "0.3 s".
        BackgroundOperations::set_default_deadline(std::chrono::milliseconds(cancel ? 60000 : 300));
        m_link->hold("console list");
        row_named(w.instancelist(), "web-1")->setSelected(true);
        child<QPushButton>(w, "btn_connect")->click();
        QVERIFY(w.busy());
        QCOMPARE(w.status_text(), QString("Opening the console of web-1 ..."));
        QVERIFY(!child<QPushButton>(w, "btn_connect")->isEnabled());
        QVERIFY(!child<QPushButton>(w, "btn_web_gui")->isEnabled());
        // The window is never shown in this test, so isVisible() would be false for every widget.
        // isVisibleTo() asks whether the button would be visible if the window were.
        QVERIFY(child<QPushButton>(w, "pushButton_cancel")->isVisibleTo(&w));
        if (cancel)
            child<QPushButton>(w, "pushButton_cancel")->click();
        QTRY_VERIFY(!w.busy());
        QCOMPARE(w.status_text(), cancel ? QString("Opening the console of web-1 canceled")
                                         : QString("Opening the console of web-1 timed out after 0.3 s"));
        QVERIFY(child<QPushButton>(w, "btn_connect")->isEnabled());
        QVERIFY(!child<QPushButton>(w, "pushButton_cancel")->isVisibleTo(&w));
        // The deadline is shared by all windows, so it is set back for the tests that follow.
        BackgroundOperations::set_default_deadline({});
        // Lets the waiting worker go on only after the window was given back, so its result is
        // certain to come too late.
        m_link->release("console list");
        // The abandoned lookup ends in the pool; its late result changes nothing.
        QTRY_COMPARE(m_link->reads.load(), 1);
        QTRY_VERIFY(g_log->contains("Dropping the late result of an abandoned operation"));
        QVERIFY(w.findChildren<QProcess*>().isEmpty());
    }

    // A browser that cannot start: the user is told why, with the address to open by hand.
    void browserThatCannotStartShowsTheAddress() {
        Tessik& w = listed_window();
        // Replaces the start of a real browser. The returned text is the reason for the failure,
        // which must appear in both the box and the status line.
        w.spice_manager().set_browser_starter([](const QString&) { return QString("xdg-open is not installed"); });
        test::MessageAnswers answers;
        answers.answer("ok");
        child<QPushButton>(w, "btn_web_gui")->click();
        // The click only starts the operation; its outcome arrives through the event loop, so the
        // window is still busy here.
        QVERIFY(w.busy());
        QTRY_COMPARE(answers.shown().size(), 1);
        const QString address = "http://localhost:40002/"; // no dashboard here: the plain address
        QVERIFY2(answers.shown()[0].text.contains(address), qPrintable(answers.shown()[0].text));
        QVERIFY2(answers.shown()[0].text.contains("xdg-open is not installed"), qPrintable(answers.shown()[0].text));
        QCOMPARE(w.status_text(), QString("The browser could not be started: xdg-open is not installed"));
        QVERIFY(!w.busy());
        QVERIFY(child<QPushButton>(w, "btn_web_gui")->isEnabled());
    }

    void fileTransferWithoutSessionSaysSo() {
        Tessik& w = make_window();
        int opened = 0;
        // The opener is static and the lambda refers to a local variable, so it is taken out again
        // below, before this function ends. It must not be called at all: without a session the
        // window gives up earlier.
        Tessik::set_file_transfer_opener(
            [&](std::shared_ptr<SftpSession>, SystemWindow*, HpcConnection*, std::function<void()>) {
                ++opened;
                return new QWidget;
            });
        child<QPushButton>(w, "btn_file_transfer")->click();
        QTRY_VERIFY(!w.busy());
        Tessik::set_file_transfer_opener({});
        QCOMPARE(opened, 0);
        QCOMPARE(w.status_text(), QString("File transfer is not available: the connection is closed"));
        QVERIFY(!w.filetransfer());
        QVERIFY(child<QPushButton>(w, "btn_file_transfer")->isEnabled());
    }

    // A lost connection: the window says so, drops what depends on it and tells the login
    // window once.
    void connectionLostIsReported() {
        Tessik& w = listed_window();
        w.show();
        QSignalSpy lost(&w, &SystemWindow::lost_signal);
        QSignalSpy closed(&w, &SystemWindow::close_signal);
        // Emitting the signal by hand stands for a real loss. The window has handled it by the
        // time the emit returns, so the checks below need no waiting.
        Q_EMIT m_conn->connection_lost("no answer to keep-alives");
        QCOMPARE(w.status_text(), QString("Connection to Tessik lost: no answer to keep-alives"));
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lost[0][0].toString(), w.status_text());
        QCOMPARE(closed.size(), 0); // it stays, marked, until the user or a new login closes it
        QVERIFY(w.lost());
        for (const char* b : {"btn_connect", "btn_web_gui", "btn_file_transfer", "btn_text_login", "btn_fwd_port"})
            QVERIFY2(!child<QPushButton>(w, b)->isEnabled(), b);
        // Closing the lost window reports it closed, and closing it again must not report it a
        // second time.
        w.close();
        QCOMPARE(closed.size(), 1);
        w.close();
        QCOMPARE(closed.size(), 1);
    }

    // Lost while a console lookup runs and a question of the window is open: the question is
    // taken back unanswered, the operation given up, and its late result neither starts a
    // viewer nor takes the loss out of the status line.
    void lossEndsTheRunningOperationAndTheOpenQuestion() {
        Tessik& w = listed_window();
        m_viewer = viewer_script();
        m_link->hold("console list");
        // A failed check leaves the function early, and without this guard the worker would stay
        // blocked in the link. Releasing twice does no harm, because erasing an absent name
        // changes nothing.
        const auto released = qScopeGuard([&] { m_link->release("console list"); }); // also on failure
        row_named(w.instancelist(), "web-1")->setSelected(true);
        child<QPushButton>(w, "btn_connect")->click();
        QVERIFY(w.busy());
        bool question_open = false;
        // Has to be set up before message() is called, since that call blocks until the box is
        // gone and leaves no chance to act from here.
        test::on_next_modal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            question_open = box != nullptr;
            Q_EMIT m_conn->connection_lost("no answer to keep-alives");
            if (box && box->isVisible()) // not taken back: answer it, so that the test fails
                box->button(QMessageBox::Yes)->click();
        });
        // Blocks while the callback above reports the loss. An empty answer means that the window
        // took the question back, which differs from a "no" by the user.
        const std::optional<QString> answer =
            message(&w, "Kill VNC Session", "warning", "Continue?", ButtonInfo{"no", {"yes", "no"}});
        QVERIFY(question_open);
        QCOMPARE(answer, std::nullopt);
        QVERIFY(!w.busy());
        const QString lost_text("Connection to Tessik lost: no answer to keep-alives");
        QCOMPARE(w.status_text(), lost_text);

        // The lookup can finish only now, after the loss. A viewer is available and the console is
        // listed, so only the dropped result keeps a viewer from starting.
        m_link->release("console list");
        QTRY_COMPARE(g_log->count("Dropping the late result of an abandoned operation"), 1);
        QCOMPARE(w.status_text(), lost_text);
        QVERIFY(viewer_starts().isEmpty());
    }

    void forwardPortDialogOnLoginWindow() {
        Tessik& w = make_window();
        bool forward_dialog = false;
        QWidget* parent = nullptr;
        // The callback only notes what it saw and closes the dialog; the checks come afterwards,
        // because a failed QVERIFY inside the lambda would leave just the lambda.
        test::on_next_modal([&](QWidget* modal) {
            forward_dialog = qobject_cast<ForwardPortDialog*>(modal) != nullptr;
            parent = modal->parentWidget();
            static_cast<QDialog*>(modal)->reject();
        });
        child<QPushButton>(w, "btn_fwd_port")->click(); // returns once the dialog is gone
        QVERIFY(forward_dialog);
        QCOMPARE(parent, &m_parent);
    }

    // The forwards list as the cluster window has it: two columns, nothing listed on a new
    // window (the window's own forwards to the controller are not the user's), Stop off.
    void forwardsListStartsEmpty() {
        Tessik& w = make_window();
        auto* table = child<QTableWidget>(w, "tableWidget_forwards");
        QVERIFY(table);
        QCOMPARE(table->columnCount(), 2);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QString("Local"));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("Remote"));
        QCOMPARE(table->rowCount(), 0);
        QVERIFY(!child<QPushButton>(w, "pushButton_stop_forward")->isEnabled());
        QCOMPARE(child<QGroupBox>(w, "groupBox_forwards")->title(), QString("Port forwards"));
        QCOMPARE(child<QPushButton>(w, "pushButton_disconnect")->text(), QString("Disconnect"));
    }

    // Disconnect asks first; "no" keeps the window and its connection, "yes" closes it once.
    void disconnectAsksFirst_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("no") << "no" << false;
        QTest::newRow("yes") << "yes" << true;
    }
    void disconnectAsksFirst() {
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        Tessik& w = listed_window();
        w.show();
        QSignalSpy closed(&w, &SystemWindow::close_signal);
        test::MessageAnswers answers;
        answers.answer(answer);
        child<QPushButton>(w, "pushButton_disconnect")->click();
        // The question is modal and is answered while click() runs, so it can be checked at once
        // without waiting.
        QCOMPARE(answers.shown().size(), 1);
        QCOMPARE(answers.shown()[0].title, QString("Closing TESSIK Connection"));
        QCOMPARE(answers.shown()[0].text, QString("Are you sure you want to disconnect?"));
        // The default is "no", so pressing Enter without reading does not cut the connection.
        QCOMPARE(answers.shown()[0].default_key, std::optional<QString>("no"));
        // This is why the window is shown first: a window that was never shown would count as
        // invisible in both cases.
        QCOMPARE(w.isVisible(), !closes);
        QCOMPARE(closed.size(), closes ? 1 : 0);
        QCOMPARE(child<QPushButton>(w, "btn_fwd_port")->isEnabled(), !closes);
    }

    // Lost: nothing is left to disconnect or stop; Disconnect reads "Close" and closes
    // without a question.
    void lostTurnsDisconnectIntoClose() {
        Tessik& w = listed_window();
        w.show();
        QSignalSpy closed(&w, &SystemWindow::close_signal);
        Q_EMIT m_conn->connection_lost("no answer to keep-alives");
        auto* disconnect = child<QPushButton>(w, "pushButton_disconnect");
        QCOMPARE(disconnect->text(), QString("Close"));
        auto* table = child<QTableWidget>(w, "tableWidget_forwards");
        // The row is added by hand, since the scripted connection has no forward of its own.
        // Selecting it would normally be a reason to enable Stop, so this proves that the loss
        // takes precedence.
        table->setRowCount(1); // even with a row selected, Stop stays off
        table->setItem(0, 0, new QTableWidgetItem("127.0.0.1:18022"));
        table->selectRow(0);
        QVERIFY(!child<QPushButton>(w, "pushButton_stop_forward")->isEnabled());
        test::MessageAnswers answers;
        disconnect->click();
        // No answer was prepared, because a lost connection must close without any question.
        QCOMPARE(answers.shown().size(), 0);
        QVERIFY(!w.isVisible());
        QCOMPARE(closed.size(), 1);
    }

    void closeEmitsOnce() {
        Tessik& w = listed_window();
        QSignalSpy closed(&w, &Tessik::close_signal);
        w.show();
        // close() returns true when the window accepts closing. The second call finds it closed
        // already and must not emit the signal again.
        QVERIFY(w.close());
        w.close();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!w.isVisible());
    }
};

// Widgets need a full QApplication, which this macro creates. The moc file is included after it
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestTessik)
#include "test_tessik.moc"
