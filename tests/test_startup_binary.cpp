// The built orben-client program, run as a user would, against local endpoints only.
#include "tests/support/script_stub.h"
#include "client/config.h"
#include "client/version.h"
#include "tests/support/local_endpoints.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;

namespace {

// What one finished run left behind. A run that times out keeps -1000 and empty texts, and run()
// sets -999 for a crash, so neither can pass for an exit code such as 0, 1, 2 or 255.
struct Run {
    int code = -1000;
    QString out, err;
};

// A private machine for one test: a temporary folder tree plus NTP and HTTP responders owned by
// the object. start() points the program at them through environment variables and the working
// directory. The object must outlive any process started from it, because its folders and
// responders go when it is destroyed.
class Workstation {
public:
    // The folders come first, since the viewer stub is written into bin. The address page is set
    // before the installation file that names it, so a fresh Workstation can be used for a normal
    // run at once.
    Workstation() {
        QDir root(m_root.path());
        for (const char* d : {"bin", "home", "config", "cwd"})
            root.mkpath(d);
        test::write_script(path("bin/vncviewer_MIRVA"));
        // The address sits inside markup and a sentence. This page is the only address source that
        // ever answers here, as the other two echo addresses stay closed.
        m_http.set_body("/ip.php", "<html>Your address: 203.0.113.7</html>\n");
        use_endpoints(true);
    }

    QString path(const QString& rel) const { return m_root.filePath(rel); }
    // Where the program keeps its settings once XDG_CONFIG_HOME points at config. The clear() test
    // compares this path with the one the program prints.
    QString settings_file() const { return path("config/veltrane/pallix_client.conf"); }

    // Endpoints that answer, or closed ports everywhere.
    void use_endpoints(bool answering) {
        // Writes the same installation.toml anew on every call, so the last call before start()
        // decides. That is how noExternalAddress() turns off the page that the constructor had
        // turned on.
        test::TestInstallation v;
        // The time responder is named in both cases; the argument changes only the address page.
        v.ntp_port = m_ntp.port();
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(test::closed_port());
        v.echo_page_url = answering ? m_http.url("/ip.php") : closed + "/ip.php";
        v.echo_https_url = closed + "/";
        v.echo_plain_url = closed + "/plain";
        // The version address depends on m_published and not on the argument: until
        // publish_newer_version() has run, it leads to the closed port.
        v.version_url = m_published ? m_http.url("/VERSION") : closed + "/VERSION";
        test::write_test_installation(path("installation.toml"), v);
    }

    // A newer version on the update host. The update check runs only away from a source
    // checkout, so the program then takes its files from a copy outside the tree.
    void publish_newer_version() {
        // The page and the flag are set before use_endpoints(), which reads the flag when it
        // writes the installation file. 99.0.0 only has to be higher than the version being built.
        m_http.set_body("/VERSION", "99.0.0\n");
        m_published = true;
        use_endpoints(true);
        away = true;
        // QFile::copy() does not create folders, so the target has to exist before the loop.
        QDir().mkpath(path("client/configs"));
        for (const char* name : {"pallix.yaml", "tessik.yaml", "zorvin.yaml"})
            QFile::copy(QStringLiteral(ORBEN_SOURCE_DIR "/client/configs/") + name, path("client/configs/") + name);
    }

    // No display of any kind and no platform chosen: what a terminal over SSH gives.
    bool no_display = false;
    // Set by publish_newer_version(); start() then names the copied client folder in
    // ORBEN_CLIENT_DIRECTORY.
    bool away = false;

    // Starts the program without waiting for it.
    void start(QProcess& p, const QStringList& args, bool with_viewer = true) const {
        // Starts from the test's own environment, so a variable set with qputenv() reaches the
        // program; styleFromEnvironment() depends on this.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // PATH is replaced, not extended, so a viewer installed elsewhere on the machine is not
        // picked up. With the viewer it reads "<root>/bin:/usr/bin:/bin", without it
        // "/usr/bin:/bin".
        env.insert("PATH", (with_viewer ? path("bin") + ":" : QString()) + "/usr/bin:/bin");
        env.insert("HOME", path("home"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("ORBEN_INSTALLATION_FILE", path("installation.toml"));
        // Lets the program build its windows without a screen. It has to be set before the
        // no_display step, which takes it out again.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (no_display)
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
                env.remove(name);
        // Drops a value inherited from the developer's shell, so that only the two cases below can
        // set it.
        env.remove("ORBEN_CLIENT_DIRECTORY");
        if (away)
            env.insert("ORBEN_CLIENT_DIRECTORY", path("client"));
        if (!with_viewer) {
            // Away from the source tree, so that no binaries/ folder can supply the program.
            QDir().mkpath(path("client/configs"));
            env.insert("ORBEN_CLIENT_DIRECTORY", path("client"));
        }
        p.setProcessEnvironment(env);
        // The program looks for orbenclient.toml here, and --init writes it here.
        p.setWorkingDirectory(path("cwd"));
        p.start(QStringLiteral(ORBEN_BUILD_DIR "/orben-client"), args);
        // wait_for_text() loops only while the process state is Running, so the process must be
        // past Starting when this method returns.
        p.waitForStarted();
    }

    // Starts the program and waits up to 60 seconds for its end. On a timeout the output is
    // dropped and the untouched Run is returned, which fails the caller's checks.
    Run run(const QStringList& args, bool with_viewer = true) const {
        QProcess p;
        start(p, args, with_viewer);
        Run r;
        if (!p.waitForFinished(60000)) {
            p.kill();
            // Waits for the killed process to be gone before its QProcess is destroyed.
            p.waitForFinished();
            return r;
        }
        // exitCode() means something only after a normal exit, so a crash gets a number of its
        // own.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -999;
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    // Puts a setting in place as an earlier run would have left it. Call it before the program
    // starts; sync() has the value on disk by then. Keys have the form "<version>:<name>".
    void store(const QString& key, const QVariant& value) const {
        QSettings s(settings_file(), QSettings::IniFormat);
        s.setValue(key, value);
        s.sync();
    }
    // Meant for after the program has ended, to show which settings the run left.
    QStringList stored_keys() const { return QSettings(settings_file(), QSettings::IniFormat).allKeys(); }

private:
    QTemporaryDir m_root;
    test::NtpResponder m_ntp;
    test::HttpEndpoints m_http;
    bool m_published = false;
};

// The marker text keeps a file that cannot be opened apart from an empty one.
QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// Each test builds its own Workstation, so no settings or files pass from one to the next. Options
// that end by themselves go through run(), which gives exit code and output. Tests of the login
// window use start() and wait_for_text(), then kill the program, since it would not end by itself.
class TestStartupBinary : public QObject {
    Q_OBJECT
private slots:
    void version() {
        // The temporary Workstation lives until the whole expression is done, and run() has seen
        // the program end by then.
        const Run r = Workstation().run({"--version"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, program_version() + "\n");
    }

    void help() {
        const Run r = Workstation().run({"-h"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains("ORBEN Client"));
        QVERIFY(r.out.contains("--server-port <server port>"));
    }

    // Help, version and usage errors need no display: nothing of the window system is asked.
    void withoutDisplay_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--version") << QStringList{"--version"} << 0 << program_version() + "\n"
                                   << "";
        QTest::newRow("-v") << QStringList{"-v"} << 0 << program_version() + "\n"
                            << "";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "--server-port <server port>"
                                << "";
        QTest::newRow("unknown option") << QStringList{"--nonsense"} << 2 << ""
                                        << "Unknown option 'nonsense'";
        QTest::newRow("bad level") << QStringList{"-l", "debug"} << 2 << ""
                                   << "invalid choice: 'debug'";
    }
    void withoutDisplay() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        Workstation w;
        w.no_display = true;
        const Run r = w.run(args);
        QCOMPARE(r.code, code);
        // An empty expectation demands a silent stream; any other text only has to occur somewhere
        // in it.
        QVERIFY2(out.isEmpty() ? r.out.isEmpty() : r.out.contains(out), qPrintable(r.out));
        QVERIFY2(err.isEmpty() ? r.err.isEmpty() : r.err.contains(err), qPrintable(r.err));
        // Qt logs trouble with its platform plugin under "qt.qpa". The rows that expect an error
        // text need this separate check, because extra lines would still satisfy contains().
        QVERIFY2(!r.err.contains("qt.qpa"), qPrintable(r.err));
    }

    // A newer version published: the informational options log it and end at once; no notice
    // box waits for a user who sees no window.
    void informationalIgnoresNewVersion_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("info") << QStringList{"--info"};
        QTest::newRow("clear") << QStringList{"--clear"};
        QTest::newRow("init") << QStringList{"--init"};
    }
    void informationalIgnoresNewVersion() {
        QFETCH(QStringList, args);
        Workstation w;
        w.publish_newer_version();
        QElapsedTimer clock;
        clock.start();
        // INFO lets the version message through to standard error, where the check below looks for
        // it.
        const Run r = w.run(args + QStringList{"-l", "INFO"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.contains("new version available: 99.0.0"), qPrintable(r.err));
        // "At once": well within the run's own 60 s wait, which a waiting box would exhaust.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("named");
        QTest::newRow("lower-case level") << QStringList{"-l", "debug"} << "debug";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
        QTest::newRow("missing value") << QStringList{"--username"} << "username";
        // Together with --info, a bad port still ends in the usage error: the arguments are
        // checked before any option acts.
        QTest::newRow("port not whole") << QStringList{"--info", "-p", "62201x"} << "62201x";
        // 65536 is the first number above the range and 0 the last one below it, so these two rows
        // pin both ends.
        QTest::newRow("port too large") << QStringList{"--info", "-p", "65536"} << "not a port (1-65535): '65536'";
        QTest::newRow("port zero") << QStringList{"-p", "0"} << "not a port (1-65535): '0'";
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        QFETCH(QString, named);
        const Run r = Workstation().run(args);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains("Usage: "), qPrintable(r.err));
        QVERIFY2(r.err.contains(named), qPrintable(r.err));
        // The usage text goes to standard error alone, so a script reading standard output gets
        // nothing.
        QCOMPARE(r.out, QString());
    }

    // Two messages serve as probes: the "Using" line appears from INFO on, the "Starting" line
    // only with DEBUG.
    void levels_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("using_lines");
        QTest::addColumn<bool>("start_line");
        QTest::newRow("default ERROR") << QStringList{"--info"} << false << false;
        QTest::newRow("INFO") << QStringList{"--info", "-l", "INFO"} << true << false;
        QTest::newRow("DEBUG") << QStringList{"-i", "--log", "DEBUG"} << true << true;
    }
    void levels() {
        QFETCH(QStringList, args);
        QFETCH(bool, using_lines);
        QFETCH(bool, start_line);
        Workstation w;
        const Run r = w.run(args);
        QCOMPARE(r.code, 0);
        // Compares presence with the expected flag, so a message that shows at too quiet a level
        // fails as well as a missing one.
        QCOMPARE(r.err.contains("Using vncviewer_MIRVA:  " + w.path("bin/vncviewer_MIRVA")), using_lines);
        QCOMPARE(r.err.contains(" - DEBUG - Starting ORBEN Client " + program_version()), start_line);
    }

    void initTwice() {
        Workstation w;
        const QString file = w.path("cwd/orbenclient.toml");
        const Run first = w.run({"--init"});
        QCOMPARE(first.code, 0);
        QCOMPARE(first.out,
                 "\n\nWrote default config template to: " + file + "\nEdit this file to change config\n\n\n");
        QCOMPARE(QString::fromUtf8(read(file)), default_config_text(program_version()));
        // The short form -t must act as --init does, and now meets the file of the first run.
        const Run second = w.run({"-t"});
        QCOMPARE(second.code, 1); // nothing written: a failure a script can see
        QCOMPARE(second.out, "\nCannot write config file " + file + " because it already exists.\n\n");
        QCOMPARE(QString::fromUtf8(read(file)), default_config_text(program_version()));
    }

    void clear() {
        Workstation w;
        w.store(program_version() + ":username", "alice");
        // A key of another version: --clear must empty the whole store, not just the keys of the
        // running version.
        w.store("0.0.1:terms_conds", true);
        const Run r = w.run({"--clear"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, "Clearing all settings from  " + w.settings_file() + "\n");
        QCOMPARE(w.stored_keys(), QStringList());
    }

    // With both options given, --info acts and --clear does not, so the stored name survives.
    void infoBeforeClear() {
        Workstation w;
        w.store(program_version() + ":username", "alice");
        const Run r = w.run({"--info", "--clear"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith("ORBEN Client "), qPrintable(r.out));
        QVERIFY2(!r.out.contains("Clearing"), qPrintable(r.out));
        QCOMPARE(w.stored_keys(), QStringList{program_version() + ":username"});
    }

    // The program's own order decides, not the order typed: --init stands first here, yet --clear
    // acts and no template is written. With infoBeforeClear() this gives info, clear, init.
    void firstInformationalOptionActs() {
        Workstation w;
        w.store(program_version() + ":username", "alice");
        const Run r = w.run({"--init", "--clear"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith("Clearing all settings from  "), qPrintable(r.out));
        QCOMPARE(w.stored_keys(), QStringList());
        QVERIFY(!QFile::exists(w.path("cwd/orbenclient.toml")));
    }

    void noExternalAddress_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("info") << QStringList{"--info"};
        QTest::newRow("init") << QStringList{"--init"};
        QTest::newRow("clear") << QStringList{"--clear"};
    }
    void noExternalAddress() {
        QFETCH(QStringList, args);
        Workstation w;
        w.use_endpoints(false);
        w.store(program_version() + ":username", "alice");
        const Run r = w.run(args);
        // Neither success nor a usage error. A timeout's -1000 would pass this line but not the
        // next, as its error text is empty.
        QVERIFY(r.code != 0 && r.code != 2);
        QVERIFY2(r.err.contains("Could not find External IP Address"), qPrintable(r.err));
        // The address lookup must fail before the option acts: no template is written and the
        // stored name is still there, even with --clear.
        QVERIFY(!QFile::exists(w.path("cwd/orbenclient.toml")));
        QCOMPARE(w.stored_keys().size(), 1);
    }

    // --info needs no display and prints its checks whatever the log level.
    void infoWithoutDisplay() {
        Workstation w;
        w.no_display = true;
        QFile f(w.path("cwd/orbenclient.toml"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Valid TOML with a value above 65535. The run still exits with 0 and reports the file,
        // line and value, unlike the syntax error in brokenLocalFile().
        f.write("server_port = 70000\n");
        f.close();
        const Run r = w.run({"--info"});
        QCOMPARE(r.code, 0);
        for (const QString& line :
             {"ORBEN Client " + program_version() + "\n", "  vncviewer_MIRVA: " + w.path("bin/vncviewer_MIRVA") + "\n",
              "Local configuration file: " + w.path("cwd/orbenclient.toml") + " (read)\n",
              QString("External address: "), QString("Settings store: "),
              w.path("cwd/orbenclient.toml") + ", line 1: server_port = 70000 is not a port (1-65535)."})
            QVERIFY2(r.out.contains(line), qPrintable(r.out));
        // "Reinstalling" occurs in the message Qt prints when no platform plugin can be loaded.
        QVERIFY2(!r.err.contains("qt.qpa") && !r.err.contains("Reinstalling"), qPrintable(r.err));
    }

    void missingViewer() {
        Workstation w;
        const Run r = w.run({"--info"}, false);
        // A process exit status keeps only the low eight bits, so the code -1 that check_cmd()
        // ends with arrives as 255.
        QCOMPARE(r.code, 255);
        QVERIFY2(r.err.contains(" - ERROR - Unable to find:  vncviewer_MIRVA"), qPrintable(r.err));
    }

    void brokenLocalFile() {
        Workstation w;
        QFile f(w.path("cwd/orbenclient.toml"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("pallix_enable = true\nserver_port = = 1\n");
        f.close();
        const Run r = w.run({"--info"});
        QVERIFY(r.code != 0 && r.code != 2);
        QVERIFY2(r.err.contains(w.path("cwd/orbenclient.toml") + ":2:"), qPrintable(r.err));
    }

    // From the source tree the environment's style choice stands (the package forces Fusion).
    void styleFromEnvironment() {
        qputenv("QT_STYLE_OVERRIDE", "Windows");
        const Run r = Workstation().run({"--info", "-l", "DEBUG"});
        // Unset before the checks, because a failed QCOMPARE leaves the method at once and the
        // variable would reach the programs of later tests.
        qunsetenv("QT_STYLE_OVERRIDE");
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.contains(" - DEBUG - Qt style: windows"), qPrintable(r.err));
    }

    // A plain start builds the login window and keeps running in its event loop.
    void plainStart_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("-u over the stored name") << QStringList{"-u", "bob"} << "alice"
                                                 << "bob";
        QTest::newRow("stored name") << QStringList{} << "alice"
                                     << "alice";
        QTest::newRow("neither") << QStringList{} << ""
                                 << "";
    }
    void plainStart() {
        QFETCH(QStringList, args);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        Workstation w;
        // An empty name stores no key at all, which is the state of a first start; the log then
        // shows the user as ''.
        if (!stored.isEmpty())
            w.store(program_version() + ":username", stored);
        QProcess p;
        w.start(p, args + QStringList{"-l", "DEBUG"});
        const QByteArray err = wait_for_text(p, "Login window for user '" + shown.toUtf8() + "'");
        QVERIFY2(err.contains("Login window for user '" + shown.toUtf8() + "'"), err.constData());
        // waitForFinished() returning false is the wanted result: half a second later the program
        // is still running.
        QVERIFY2(!p.waitForFinished(500), "the client ended instead of running its event loop");
        p.kill();
        p.waitForFinished();
    }

    // A second copy shows its window, then refuses to run; the first one goes on.
    void secondClientRefused() {
        Workstation w;
        QProcess first;
        w.start(first, {"-l", "DEBUG"});
        // The first copy must have its window up before the second starts, or it would be open
        // which of the two gets refused. Both share one Workstation and so the same home and
        // settings.
        QVERIFY(wait_for_text(first, "Login window for user").contains("Login window"));
        QProcess second;
        w.start(second, {"-l", "INFO"});
        const QByteArray err = wait_for_text(second, "refusing to start");
        QVERIFY2(err.contains("Another ORBEN client is running; refusing to start"), err.constData());
        // The box waits for the user; the first copy is not disturbed.
        QVERIFY(!second.waitForFinished(500));
        second.kill();
        second.waitForFinished();
        // Checked after the second copy was killed, so its end must not have taken the first one
        // along.
        QCOMPARE(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished();
    }

private:
    // Standard error of a running program until it holds text, it ends, or 30 seconds pass.
    static QByteArray wait_for_text(QProcess& p, const QByteArray& text) {
        QByteArray err;
        QDeadlineTimer deadline(30000);
        while (!err.contains(text) && p.state() == QProcess::Running && !deadline.hasExpired()) {
            // waitForReadyRead() watches standard output by default, so the 200 ms limit is what
            // gets standard error read regularly. The pieces are joined because the text may
            // arrive split over two reads.
            p.waitForReadyRead(200);
            err += p.readAllStandardError();
        }
        // Picks up what the program wrote between the last read and its end.
        return err + p.readAllStandardError();
    }
};

// The test needs only a core application; windows exist just in the programs it starts.
QTEST_GUILESS_MAIN(TestStartupBinary)
#include "test_startup_binary.moc"
