// Clean execution on a real login host: start-up file noise is skipped, environment values
// reach the command unaltered and show up in no command line and no log line.
#include "tests/support/log_capture.h"
#include "site_test_ssh_support.h"

#include "client/connection/hpcclient.h"
#include "client/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <optional>
#include <QRegularExpression>

using namespace orben;
using namespace sitetest;

namespace {

// carol's start-up files are changed by this test only.
const QString kUser = QStringLiteral("carol");
const QString kPassword = QStringLiteral("Carol_Tessik_77");
// Opened directly with QFile, so the login host's home directory must be visible to the test
// process under the same path.
const QString kBashrc = QStringLiteral("/home/carol/.bashrc");

std::optional<testlog::LogCapture> g_log; // while a test case runs

// Every command line of every process this namespace can see.
QByteArray all_command_lines() {
    QByteArray all;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // toInt() gives 0 for names that are not numbers, such as "self" or "..", so only process
        // directories go on.
        if (pid.toInt() <= 0)
            continue;
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process that has ended since the listing cannot be opened and is skipped. Arguments
        // are separated by NUL bytes, so a search text with a space in it matches only inside a
        // single argument, such as a command string handed to a shell.
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll() + '\n';
    }
    return all;
}

} // namespace

class TestSshCleanExec : public QObject {
    Q_OBJECT
    QByteArray m_original_bashrc;
    std::shared_ptr<SshSession> m_ssh;

    // The noise goes in front of the saved original, so it runs first even if the original returns
    // early. Starting from the original keeps the noise of successive calls from adding up, and
    // the QFile closes on return, so the next shell reads the full text.
    void set_bashrc(const QByteArray& noise) {
        QFile f(kBashrc);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(noise + m_original_bashrc);
    }

private slots:
    void initTestCase() {
        install_log_format();
        set_loglevel(LogLevel::DEBUG);
        QFile f(kBashrc);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Must be read before the first set_bashrc(), because cleanup() restores the file from
        // this copy.
        m_original_bashrc = f.readAll();
        m_ssh = SshSession::connect(options(kPallix, kUser, kPassword));
    }
    // QtTest runs init() and cleanup() around each data row, so a row's log holds only its own
    // lines, and .bashrc is put back even after a failed check.
    void init() { g_log.emplace(); }
    void cleanup() {
        g_log.reset();
        set_bashrc({});
    }

    void startupNoiseIsSkipped_data() {
        QTest::addColumn<QByteArray>("noise");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("quiet") << QByteArray() << QByteArray("result\n") << QByteArray("oops\n");
        QTest::newRow("lines on stdout") << QByteArray("echo Welcome; echo 'to the cluster'\n")
                                         << QByteArray("result\n") << QByteArray("oops\n");
        // The logged command has the form "echo;echo DELIMIT...": the empty echo ends an
        // unfinished line, so the marker still starts on a line of its own.
        QTest::newRow("partial line on stdout")
            << QByteArray("printf 'no line feed'\n") << QByteArray("result\n") << QByteArray("oops\n");
        // Noise on stderr is expected to pass through unfiltered. warn-2 has no line feed and so
        // runs into the command's oops.
        QTest::newRow("stderr, with and without line feed")
            << QByteArray("echo warn-1 >&2; printf warn-2 >&2\n") << QByteArray("result\n")
            << QByteArray("warn-1\nwarn-2oops\n");
        // Has the shape of a real marker, DELIMIT and nine digits, yet must be dropped as noise
        // and not taken for the start of the output.
        QTest::newRow("an old-looking marker")
            << QByteArray("echo DELIMIT100000000\n") << QByteArray("result\n") << QByteArray("oops\n");
        // The marker never arrives here; both reads must end empty instead of waiting for it.
        QTest::newRow("shell ends before the command") << QByteArray("exit 0\n") << QByteArray() << QByteArray();
    }
    void startupNoiseIsSkipped() {
        QFETCH(QByteArray, noise);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        set_bashrc(noise);
        ExecStreams streams = clean_exec(*m_ssh, QStringLiteral("echo result; echo oops >&2"));
        QCOMPARE(streams.out.readAll(), out);
        QCOMPARE(streams.err.readAll(), err);
    }

    // Takes the first call's marker from the log and lets a second command print it. It must come
    // through as ordinary output, which needs a new marker for each call.
    void oldMarkerInOutput() {
        (void)clean_exec(*m_ssh, QStringLiteral("true")).out.readAll();
        // The "echo;echo " prefix picks out the marker set ahead of the command. The second
        // command's own "echo DELIMIT..." follows no empty echo, so it is not matched and the
        // count below is 2, one per call.
        static const QRegularExpression re(QStringLiteral("echo;echo (DELIMIT\\d{9});"));
        const QString first = re.match(g_log->joined()).captured(1);
        QVERIFY(!first.isEmpty());
        ExecStreams streams = clean_exec(*m_ssh, QStringLiteral("echo %1; echo after").arg(first));
        QCOMPARE(streams.out.readAll(), (first + "\nafter\n").toUtf8());
        const auto all = re.globalMatch(g_log->joined());
        QStringList markers;
        for (auto it = all; it.hasNext();)
            markers << it.next().captured(1);
        QCOMPARE(markers.size(), 2);
        QVERIFY(markers[0] != markers[1]);
    }

    void environmentReachesCommandOnly_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("logged");
        QTest::newRow("ordinary name") << "OS_TOKEN_VALUE" << true;
        // For this name the command line must stay out of the log altogether; the values must be
        // absent from it in both rows.
        QTest::newRow("PASSWORD name") << "OS_PASSWORD" << false;
    }
    void environmentReachesCommandOnly() {
        QFETCH(QString, name);
        QFETCH(bool, logged);
        set_bashrc("echo noise\n");
        // Edge spaces, both kinds of quote, expansions, backslashes and a printf format each break
        // under a different quoting mistake. The \\n is a backslash and an n, not a line feed,
        // which clean_exec refuses.
        const QString value = QStringLiteral("  it's \"q\" $HOME `id` \\n back\\slash %s  ");
        const QString other = QStringLiteral("second-%1-value").arg(QCoreApplication::applicationPid());
        const CommandEnvironment env{{name, value}, {QStringLiteral("SECOND"), other}};
        // printf reuses its format for the second argument, so each variable gets a line. The
        // sleep then keeps the remote shell alive for the scan.
        ExecStreams streams = clean_exec(
            *m_ssh, QStringLiteral("printf '[%s]\\n' \"$%1\" \"$SECOND\"; sleep 3; echo done").arg(name), env);
        // Blocks until the command has printed, so the scan below cannot run before the command
        // has started.
        QCOMPARE(streams.out.readLine(), QStringLiteral("[%1]\n").arg(value).toUtf8());
        QCOMPARE(streams.out.readLine(), QStringLiteral("[%1]\n").arg(other).toUtf8());
        // The command is sleeping now: its shell and everything around it are running.
        const QByteArray lines = all_command_lines();
        QVERIFY(lines.contains("sleep 3")); // the scan does see the remote processes
        QVERIFY(!lines.contains(value.toUtf8()));
        QVERIFY(!lines.contains(other.toUtf8()));
        QCOMPARE(streams.out.readAll(), QByteArray("done\n"));
        const QString log = g_log->joined();
        QVERIFY(!log.contains(value));
        QVERIFY(!log.contains(other));
        QCOMPARE(log.contains(QStringLiteral("_cleanExec:  echo;echo DELIMIT")), logged);
    }

    void lineBreakInValueRefused() {
        const CommandEnvironment env{{QStringLiteral("A"), QStringLiteral("one\ntwo")}};
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)clean_exec(*m_ssh, QStringLiteral("true"), env));
    }

    void cleanerExec_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("valid");
        QTest::newRow("trimmed") << "printf '  spaced out \\n\\n'"
                                 << "spaced out" << true;
        // The octal bytes 303 274 and 303 237 are the UTF-8 forms of ü and ß, so the result shows
        // how the output is decoded.
        QTest::newRow("utf-8") << "printf 'Gr\\303\\274\\303\\237e\\n'" << QString::fromUtf8("Grüße") << true;
        QTest::newRow("hostname") << "hostname"
                                  << "login1-pallix" << true;
        // Byte 377 (0xFF) cannot occur in UTF-8. The call must throw, so the result column is not
        // decisive in this row.
        QTest::newRow("invalid utf-8") << "printf 'ab\\377cd'"
                                       << "" << false;
    }
    void cleanerExec() {
        QFETCH(QString, command);
        QFETCH(QString, result);
        QFETCH(bool, valid);
        set_bashrc("echo noise; echo more noise >&2\n");
        HpcConnection connection(m_ssh, ConnectionInfo{}, nullptr);
        try {
            QCOMPARE(connection.cleanerExec(command), result);
            // Reached only when nothing was thrown, which is a failure for a row marked invalid;
            // the handler below checks the opposite case.
            QVERIFY(valid);
        } catch (const std::runtime_error& e) {
            QVERIFY2(!valid, e.what());
        }
    }
};

SITE_TEST_MAIN(TestSshCleanExec)
#include "site_test_ssh_clean_exec.moc"
