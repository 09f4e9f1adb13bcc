// The cloud operations against the simulated cloud: the OpenStack stand-in on the Tessik
// login host, the controller's console list over a second SSH connection through the api
// forward, console forwards to the compute node's console endpoint with the viewer stand-in,
// and the dashboard login handed to a headless Chromium by the redirect server.
#include "tests/support/log_capture.h"
#include "client/cloud/link.h"
#include "client/cloud/manager.h"
#include "client/cloud/viewer.h"
#include "client/connection/free_port.h"
#include "client/connection/hpcclient.h"
#include "client/cloud/dashboard_login.h"
#include "client/logging.h"
#include "client/widgets/cloud/spice.h"
#include "tests/support/message_answers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <optional>

using namespace orben;

namespace {

// The Tessik account of tests/site/etc/accounts.
const QString kUser = QStringLiteral("carol");
// Also the text that the checks for leaked passwords search for in logs and command lines, so it
// must be distinctive enough not to turn up there by chance.
const QString kPassword = QStringLiteral("Carol_Tessik_77");
const QString kTessik = QStringLiteral("10.1.30.10");
// Kept without quotes, as forward_uuid takes it; the instance lists carry the same id inside
// double quotes.
const QString kWebOne = QStringLiteral("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a01");
// Listed as ACTIVE like the others, yet forward_uuid gets no console for it.
const QString kLostVm = QStringLiteral("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a04");

std::optional<testlog::LogCapture> g_log; // while a test case runs

// The environment variable wins over the path compiled in; the latter is used only when the
// variable is not set at all.
QString source_dir() { return qEnvironmentVariable("ORBEN_TEST_SOURCE_DIR", ORBEN_SOURCE_DIR); }

// Counts console list reads and can stand in for another login.
class CountingLink : public CloudLink {
public:
    // The inner link may itself be a CountingLink, as in refusedListsRaise, and then one console
    // read raises both counters.
    explicit CountingLink(std::shared_ptr<CloudLink> inner, std::optional<LoginInfo> login = {})
        : m_inner(std::move(inner)), m_login(std::move(login)) {}
    // Only the reported login is replaced: commands still run over the inner link, so a wrong
    // password here tests the cloud's refusal and not the SSH login.
    LoginInfo login_info() const override { return m_login ? *m_login : m_inner->login_info(); }
    CommandResult run(const QString& c, const OrderedEnv& e) override { return m_inner->run(c, e); }
    void forward(int l, const QString& h, int p) override { m_inner->forward(l, h, p); }
    int free_port() override { return m_inner->free_port(); }
    // Counts before it delegates, so a read that throws is counted too.
    CommandResult read_console_list(int api) override {
        ++reads;
        return m_inner->read_console_list(api);
    }
    std::atomic<int> reads{0};

private:
    std::shared_ptr<CloudLink> m_inner;
    std::optional<LoginInfo> m_login;
};

// Runs a program to its end; its standard output.
QByteArray run(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    // A timeout or a program that cannot start gives only a warning, and the caller gets whatever
    // output there was. The arguments go to the program without a shell, so they need no quoting.
    if (!p.waitForFinished(90000))
        qWarning("%s did not finish", qPrintable(program));
    return p.readAllStandardOutput();
}

// Headless Chromium on url with a fresh profile; the DOM after the page has loaded.
QString chromium_dom(const QString& url) {
    // A new profile holds no cookies from an earlier call, so a page that shows a login got it
    // during this call. The directory is removed on return, after run() has waited for the
    // browser.
    QTemporaryDir profile;
    QStringList args{"--headless",
                     "--disable-gpu",
                     "--no-first-run",
                     "--disable-background-networking",
                     "--disable-component-update",
                     "--disable-sync",
                     "--user-data-dir=" + profile.path()};
    // Chromium refuses to start as root with its sandbox on.
    if (geteuid() == 0)
        args << "--no-sandbox";
    // The redirect page navigates on; the virtual time budget lets that finish first.
    args << "--virtual-time-budget=10000"
         << "--dump-dom" << url;
    return QString::fromUtf8(run(QStringLiteral("chromium"), args));
}

// Sees the processes in this machine's /proc, so the remote commands of the simulated hosts can be
// found only because they run here as well.
QStringList all_command_lines() {
    QStringList lines;
    // Directories that are no processes, and processes that have ended since the listing, have no
    // readable cmdline and are skipped.
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile f("/proc/" + pid + "/cmdline");
        // The kernel separates the arguments with NUL bytes; blanks in their place let a caller
        // search for a phrase such as "openstack project list".
        if (f.open(QIODevice::ReadOnly))
            lines << QString::fromUtf8(f.readAll().replace('\0', ' '));
    }
    return lines;
}

} // namespace

// The test functions share one SSH connection, one link and one set of forwards, and Qt Test runs
// them in the order of declaration. Forwards opened through m_ops stay in its map for later
// functions, so a test that needs the controller contacted afresh builds its own CloudOperations.
class SiteTestCloud : public QObject {
    Q_OBJECT
    std::shared_ptr<HpcConnection> m_conn;
    std::shared_ptr<CountingLink> m_link;
    LocalPorts m_ports;
    std::unique_ptr<CloudOperations> m_ops;
    QString m_domain;

    // A further link over the existing SSH session with its own known hosts file and prompt, so a
    // test can vary how the controller's key is judged without logging in again.
    std::shared_ptr<CloudLink> link_with(const QString& known_hosts, HostKeyPrompt prompt = {}) {
        return make_hpc_cloud_link(m_conn, CloudLinkOptions{std::move(prompt), known_hosts});
    }

private slots:
    void initTestCase() {
        // A skip here skips all the test functions, but cleanupTestCase still runs and then finds
        // m_conn null.
        if (!qEnvironmentVariableIsSet("ORBEN_SITE_DIR"))
            QSKIP("needs the simulated site (tests/site/run-site)");
        // Capturing starts before the SSH login so that lines logged during it are caught too.
        g_log.emplace();
        SshConnectOptions o;
        o.host = kTessik;
        o.username = kUser;
        o.password = kPassword;
        o.known_hosts_file = qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS");
        ConnectionInfo info;
        info.login_info = LoginInfo{kUser, kPassword};
        m_conn = std::make_shared<HpcConnection>(SshSession::connect(o), info, nullptr);
        m_link = std::make_shared<CountingLink>(link_with(o.known_hosts_file));
        // These first forwards take local port 6082, which secondLoginSurvivesBusyConsolePort and
        // spiceManagerEndToEnd count on finding occupied.
        m_ports = make_cloud_forwards(*m_link);
        m_domain = QStringLiteral("ad.orben.test");
        m_ops = std::make_unique<CloudOperations>(m_link, m_ports, m_domain);
    }

    // Runs before each test function and each data row, so a contains() check cannot be met by a
    // line from an earlier one.
    void init() { g_log->clear(); }

    void cleanupTestCase() {
        if (!m_conn)
            return;
        g_log.reset();
        for (const QString& line : testlog::all_lines())
            QVERIFY2(!line.contains(kPassword), qPrintable(line));
    }

    void secondLoginSurvivesBusyConsolePort() {
        // The forwards of the first login hold 6082 until the program ends.
        const LocalPorts again = make_cloud_forwards(*m_link);
        // The api and web forwards move to other local ports, while the console forward wants the
        // fixed port 6082. Its failure must be logged and not thrown, and the login must stay
        // usable.
        QVERIFY(again.api != m_ports.api && again.web != m_ports.web);
        QVERIFY(g_log->contains("Unable to forward local port 6082 to 192.168.101.200:6082"));
        CloudOperations ops(m_link, again, m_domain);
        QCOMPARE(ops.get_projects().size(), 2);
    }

    void projectsListed() { QCOMPARE(m_ops->get_projects(), (QStringList{"physics", "chem lab"})); }

    void instancesListed() {
        const QList<CloudInstance> got = m_ops->get_instances("physics");
        // Names and states come without quotes but ids keep theirs. The comma inside "db, primary"
        // would break a parser that splits rows at every comma.
        const QList<CloudInstance> expected{{"web-1", "ACTIVE", '"' + kWebOne + '"'},
                                            {"db, primary", "ACTIVE", "\"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a02\""},
                                            {"old-vm", "SHUTOFF", "\"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a03\""},
                                            {"lost-vm", "ACTIVE", '"' + kLostVm + '"'}};
        QCOMPARE(got, expected);
        // The blank in the project name must survive the remote shell, or the name would arrive as
        // two arguments.
        QCOMPARE(m_ops->get_instances("chem lab").size(), 1);
    }

    // A refused listing raises with the OpenStack client's words, which are also logged.
    void refusedListsRaise_data() {
        // One row has a bad password with a real project, the other a good password with an
        // unknown project; both must end in the same 401 text.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("project");
        QTest::newRow("wrong password") << "not-Carols"
                                        << "physics";
        QTest::newRow("no such project") << kPassword << "biology";
    }
    void refusedListsRaise() {
        QFETCH(QString, password);
        QFETCH(QString, project);
        const QString why = "The request you have made requires authentication. (HTTP 401)";
        auto other = std::make_shared<CountingLink>(m_link, LoginInfo{kUser, password});
        CloudOperations ops(other, m_ports, m_domain);
        try {
            (void)ops.get_instances(project);
            // QFAIL returns from the function, so the log checks below run only after the expected
            // exception.
            QFAIL("no CloudListError");
        } catch (const CloudListError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), "The cloud refused the instance list of " + project + ": " + why);
        }
        QVERIFY(g_log->contains("openstack server list stderr: " + why));
        QVERIFY(g_log->contains("openstack server list ended with exit status 1"));
    }

    void passwordOnNoCommandLine() {
        const QString fifo = "/tmp/openstack.hold";
        // mkfifo fails when the path already exists. The mode it sets is cut down by the umask,
        // hence the chmod that follows, which lets a process of another account open the FIFO.
        QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0666) == 0);
        ::chmod(fifo.toLocal8Bit().constData(), 0666);
        QStringList projects;
        // get_projects blocks until the remote command ends, so it needs its own thread while this
        // one inspects /proc. The result is read only after join().
        std::thread lister([&] { projects = m_ops->get_projects(); });
        // The stand-in now waits on the FIFO with the whole remote command running.
        bool seen = false;
        // Up to 400 waits of 25 ms, about 10 seconds plus the time of the scans.
        for (int i = 0; i < 400 && !seen; ++i) {
            for (const QString& line : all_command_lines())
                seen = seen || line.contains("openstack project list");
            if (!seen)
                QTest::qWait(25);
        }
        // Taken while the command is still held, so the snapshot includes the processes that carry
        // it out.
        const QStringList snapshot = all_command_lines();
        {
            // Opening a FIFO for writing blocks until a reader has it open. The release must come
            // before join(), or both sides would wait for each other; leaving the scope closes the
            // file and flushes the line.
            QFile f(fifo);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("go\n");
        }
        lister.join();
        // Removed before the checks, so that a failing one does not leave a FIFO that holds up
        // later openstack calls.
        QFile::remove(fifo);
        QVERIFY2(seen, "the openstack stand-in was never seen running");
        for (const QString& line : snapshot)
            QVERIFY2(!line.contains(kPassword), qPrintable(line));
        QCOMPARE(projects.size(), 2);
    }

    void consoleForwardedAndViewerReachesIt() {
        // The link is shared with the other tests, so only the difference counts.
        const int reads_before = m_link->reads;
        m_ops->forward_uuid(kWebOne);
        QVERIFY(m_ops->pfspice().count(kWebOne));
        const int port = m_ops->pfspice().at(kWebOne);
        QCOMPARE(m_link->reads, reads_before + 1);

        // The viewer stand-in first on the search path; the client's own library path set.
        const QString bin = source_dir() + "/tests/site/bin";
        const auto cmd =
            spice_command(Platform::LINUX, port, ViewerLookups{{}, [&] { return find_spiceexec_linux({bin}); }, {}});
        QVERIFY(cmd);
        QCOMPARE(cmd->last(), QString("spice://127.0.0.1:%1").arg(port));
        QTemporaryDir dir;
        const QString record = dir.filePath("viewer.record");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORBEN_VIEWER_RECORD", record);
        // Set on purpose: the command must drop it before the viewer starts, which the empty
        // ld_library_path in the record proves.
        env.insert("LD_LIBRARY_PATH", "/opt/orben/lib");
        for (int start = 0; start < 2; ++start) {
            if (start == 1) { // a second Connect reuses the forward without reading the list
                m_ops->forward_uuid(kWebOne);
                QCOMPARE(m_ops->pfspice().at(kWebOne), port);
                QCOMPARE(m_link->reads, reads_before + 1);
                QVERIFY(g_log->contains(kWebOne + " already in dict"));
            }
            run(cmd->first(), cmd->mid(1), env);
        }
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // Each check expects 2 because the viewer ran twice and both runs went into one record.
        QCOMPARE(text.count(QString("argv: spice://127.0.0.1:%1\n").arg(port)), 2);
        QCOMPARE(text.count("ld_library_path: \n"), 2);
        QCOMPARE(text.count("magic: REDQ\n"), 2);
        // The record of the far end shows that the forward led to this instance's console and not
        // merely to some listener.
        QFile endpoint("/tmp/console_endpoint.record");
        QVERIFY(endpoint.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(endpoint.readAll()).contains("connect 192.168.101.7:5901 from "));
    }

    void unknownInstanceOnlyLogs() {
        m_ops->forward_uuid(kLostVm);
        // A failed forward leaves no entry and throws nothing, so callers must look with count()
        // before they use at().
        QVERIFY(!m_ops->pfspice().count(kLostVm));
        QVERIFY(g_log->contains("Unable to forward port."));
    }

    void controllerKeyCheckedUnderItsAddress() {
        QTemporaryDir dir;
        const QString known = dir.filePath("known_hosts");
        QList<HostKeyInfo> asked;
        // The known hosts file does not exist yet, so the key is unknown and the prompt must be
        // asked.
        auto accepting = std::make_shared<CountingLink>(link_with(known, [&](const HostKeyInfo& k) {
            asked << k;
            return true;
        }));
        CloudOperations ops(accepting, m_ports, m_domain);
        ops.forward_uuid(kWebOne);
        QVERIFY(ops.pfspice().count(kWebOne));
        QCOMPARE(asked.size(), 1);
        // The connection really goes to the local end of the api forward, whose port can differ
        // from login to login. The key must therefore be asked about and stored under the
        // controller's own address and port 22.
        QCOMPARE(asked.first().host, QString("192.168.101.200"));
        QCOMPARE(asked.first().port, 22);
        QFile f(known);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().count('\n'), 1); // the accepted key was stored
    }

    void changedControllerKeyRefused() {
        // The Tessik login host's key recorded for the controller: a changed key.
        QTemporaryDir dir;
        const QString known = dir.filePath("known_hosts");
        QFile site(qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS"));
        QVERIFY(site.open(QIODevice::ReadOnly));
        QFile out(known);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Replaces only the address: mid() keeps the blank, the key type and the key. The blank in
        // the prefix stops a longer address that begins alike from matching.
        for (const QByteArray& line : site.readAll().split('\n'))
            if (line.startsWith(kTessik.toLatin1() + ' '))
                out.write("192.168.101.200" + line.mid(kTessik.size()) + '\n');
        // Writes the buffered lines out before the link reads the file.
        out.close();
        // The prompt would accept any key, so the refusal shows that a changed key cannot be waved
        // through there.
        auto refusing = std::make_shared<CountingLink>(link_with(known, [](const HostKeyInfo&) { return true; }));
        CloudOperations ops(refusing, m_ports, m_domain);
        ops.forward_uuid(kWebOne);
        QVERIFY(ops.pfspice().empty());
        QVERIFY(g_log->contains(QString("Unable to connect to 127.0.0.1:%1").arg(m_ports.api)));
    }

    void dashboardLoginReachesBrowser() {
        const SessionCookie cookie = get_sessionid_cookie(kUser, kPassword, m_ports.web);
        QCOMPARE(cookie.name, QString("sessionid"));
        QVERIFY(!cookie.value.isEmpty());
        const int port = find_free_port();
        auto server = RedirectServer::start(cookie, m_ports.web, port);

        // Without the token: 404 and no cookie, and the server keeps waiting.
        httplib::Client probe("127.0.0.1", port);
        auto res = probe.Get("/");
        QVERIFY(res);
        QCOMPARE(res->status, 404);
        QVERIFY(!res->has_header("Set-Cookie"));
        QVERIFY(!chromium_dom(QString("http://localhost:%1/").arg(port)).contains("Logged in as"));
        // Requests without the token must not use up the server, or a stray visit would spoil the
        // real login.
        QVERIFY(!server->served());

        // Browsers tie cookies to the host name and not to the port, so a cookie set by the
        // redirect server also reaches the dashboard's port on the same host.
        const QString dom = chromium_dom(server->url());
        QVERIFY2(dom.contains("Logged in as carol"), qPrintable(dom.left(400)));
        QVERIFY(dom.contains("db, primary"));
        QVERIFY(server->served());
        // The session cookie opens the dashboard as a password would, so it must stay out of the
        // log as well.
        QVERIFY(!g_log->contains(cookie.value));
    }

    void dashboardWithoutCookieAsksForLogin() {
        // The counterpart of the login test: a fresh profile without the cookie gets the login
        // page, so the login seen there came from the cookie.
        const QString dom = chromium_dom(QString("http://localhost:%1/dashboard/project/instances/").arg(m_ports.web));
        QVERIFY2(dom.contains("Login - ORBEN Dashboard"), qPrintable(dom.left(400)));
    }

    void wrongDashboardPasswordGetsNoCookie() {
        QVERIFY_THROWS_EXCEPTION(DashboardLoginError, get_sessionid_cookie(kUser, "wrong", m_ports.web));
    }

    // The whole manager as the cloud window uses it: made on the connection, asked about the
    // controller's unknown key, starting the viewer stand-in and logging the browser in.
    void spiceManagerEndToEnd() {
        QWidget parent;
        test::MessageAnswers answers;
        auto manager = make_spice_manager(&parent, m_conn, nullptr);
        QVERIFY(g_log->contains("Unable to forward local port 6082")); // held by the first login

        // A home whose ~/.ssh/known_hosts has no controller key yet.
        QTemporaryDir home;
        const QByteArray old_home = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        // Must be set before forward_uuid, which asks about the key during the call.
        answers.answer("yes");
        manager->forward_uuid(kWebOne);
        // HOME is restored before the checks, so a failing one does not leave later tests with a
        // home directory that has been deleted.
        qputenv("HOME", old_home);
        QVERIFY(QFile::exists(home.filePath(".ssh/known_hosts")));
        QCOMPARE(answers.shown().size(), 1);
        QVERIFY(answers.shown().first().text.contains("'192.168.101.200'"));
        QVERIFY(manager->pfspice().count(kWebOne));
        const int port = manager->pfspice().at(kWebOne);

        const QString bin = source_dir() + "/tests/site/bin";
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.toLocal8Bit() + ":" + path);
        const QStringList cmd = manager->get_spice_cmd(port);
        qputenv("PATH", path);
        QCOMPARE(cmd, (QStringList{"env", "-u", "LD_LIBRARY_PATH", bin + "/remote-viewer",
                                   QString("spice://127.0.0.1:%1").arg(port)}));
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORBEN_VIEWER_RECORD", dir.filePath("viewer.record"));
        run(cmd.first(), cmd.mid(1), env);
        QFile record(dir.filePath("viewer.record"));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QVERIFY(record.readAll().contains("magic: REDQ\n"));

        QString dom;
        // Stands in for the desktop's browser. The DOM is checked right after
        // handle_ml_open_webui, so the opener must have run by the time that returns.
        manager->set_url_opener([&](const QString& url) { dom = chromium_dom(url); });
        manager->handle_ml_open_webui();
        QVERIFY2(dom.contains("Logged in as carol"), qPrintable(dom.left(400)));
        QVERIFY(!g_log->contains("Unable to automatically login to Dashboard"));
    }

    // Declared last so that the site's logs already hold what the functions above caused.
    void siteLogsHoldNoPassword() {
        const QString dir = qEnvironmentVariable("ORBEN_SITE_DIR");
        for (const QString& name : QDir(dir).entryList({"*.log"}, QDir::Files)) {
            QFile f(dir + "/" + name);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(kPassword.toUtf8()), qPrintable(name));
        }
    }
};

// With Qt Widgets in use this creates a QApplication, which the QWidget in spiceManagerEndToEnd
// needs. The moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(SiteTestCloud)
#include "site_test_cloud.moc"
