// Starting the VNC viewer: the one-time password reaches it once on standard input, never on
// its command line, in its environment's library path or in the log.
#include "client/platform/external_cmds.h"
#include "client/platform/launchers.h"
#include "client/program_args.h"
#include "external_stand_ins.h"
#include "tests/support/program_start_fixture.h"

#include <QProcess>
#include <optional>

using namespace orben;
using namespace stand_ins;

Q_DECLARE_METATYPE(orben::Platform)

namespace {
// Shared by the tests and cleanup(), which looks for exactly this text in the log.
const QString kOtp = QStringLiteral("83920174");
}

class TestExternalViewer : public QObject {
    Q_OBJECT
    std::optional<test::ProgramStartFixture> m_run;

private slots:
    void init() { m_run.emplace(); }
    // Runs after each test function and data row, failed ones too. The log check must come before
    // reset(), which destroys the fixture that gives access to the log.
    void cleanup() {
        m_run->verify_log_hides(kOtp);
        m_run.reset();
    }

    void viewerGetsPasswordOnceOnStdin() {
        Bin bin;
        bin.recorder("vncviewer_MIRVA");
        qputenv("PATH", bin.path().toUtf8());
        Launchers launchers;
        vncviewer(launchers, kOtp, 45901);
        // The start may return before the viewer has run, so this polls for up to 20 seconds; the
        // recorded files are read only after that.
        QTRY_VERIFY_WITH_TIMEOUT(bin.done("vncviewer_MIRVA"), 20000);
        // Comparing the whole input, nine bytes with the line end, also catches a password sent
        // twice.
        QCOMPARE(bin.read("vncviewer_MIRVA.stdin"), (kOtp + "\n").toUtf8());
        QCOMPARE(bin.args("vncviewer_MIRVA"), *viewer_arguments(current_platform(), 45901));
        const QStringList env = bin.env("vncviewer_MIRVA");
        // An empty list would pass the next check as well, so this makes sure the environment was
        // recorded at all.
        QVERIFY(!env.isEmpty());
        QVERIFY(!has_variable(env, "LD_LIBRARY_PATH"));
        QVERIFY(m_run->log().contains("Starting viewer: " + bin.file("vncviewer_MIRVA")));
    }

    void everyPlatformsViewerStart_data() {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QStringList>("args");
        // The port 5902 handed to start_vncviewer comes out behind a double colon, which VNC
        // viewers read as a port and not as a display number.
        QTest::newRow("linux") << Platform::LINUX << QStringList{"-highqual", "-autopass", "127.0.0.1::5902"};
        QTest::newRow("macos") << Platform::MACOS << QStringList{"-autopass", "127.0.0.1::5902"};
        QTest::newRow("windows") << Platform::WINDOWS
                                 << QStringList{"127.0.0.1::5902", "/span", "primary", "/autopass"};
    }
    void everyPlatformsViewerStart() {
        QFETCH(Platform, platform);
#ifdef Q_OS_WIN
        if (!viewer_start_waits(platform))
            QSKIP("a detached start that is given input is a POSIX start; Windows waits for its viewer");
#endif
        Bin bin;
        bin.recorder("viewer");
        start_vncviewer(platform, bin.file("viewer"), kOtp, 5902);
        QTRY_VERIFY_WITH_TIMEOUT(bin.done("viewer"), 20000);
        // QTEST fetches the expected value from the column named args itself, so there is no
        // QFETCH for it.
        QTEST(bin.args("viewer"), "args");
        QCOMPARE(bin.read("viewer.stdin"), (kOtp + "\n").toUtf8());
    }

    // The program exists and could be started; Platform::OTHER is the only reason for nothing to
    // run.
    void nothingStartedOnOtherPlatforms() {
        Bin bin;
        bin.recorder("viewer");
        start_vncviewer(Platform::OTHER, bin.file("viewer"), kOtp, 5902);
        QVERIFY(!QFile::exists(bin.file("viewer.args")));
    }

    // The first password has 200000 characters, more than the 64 KiB a Linux pipe holds by
    // default, so the write cannot simply vanish into the buffer.
    void viewerThatIgnoresItsInputDoesNotHurtTheClient() {
        Bin bin;
        // The viewer closes its input at once and notes each start it saw through.
        bin.ignoring_input("viewer");
        // Waits (the Windows branch), so the child has gone before the write in most runs:
        // the write to a closed pipe must neither kill the client nor stop the next start.
        start_vncviewer(Platform::WINDOWS, bin.file("viewer"), QString(200000, '7'), 5902);
        start_vncviewer(Platform::WINDOWS, bin.file("viewer"), kOtp, 5902);
        // Two lines mean that both starts got through; a client killed by the first write would
        // never reach the second.
        QTRY_COMPARE_WITH_TIMEOUT(bin.read("viewer.starts"), QByteArray("started\nstarted\n"), 20000);
    }

    void missingViewerFailsOnTheCallersThread() {
        Bin bin;
        qputenv("PATH", bin.path().toUtf8());
        // Nothing shipped either: the client's own directories point into the empty bin.
        qputenv("ORBEN_CLIENT_DIRECTORY", bin.file("client").toUtf8());
        // The error must be thrown on this thread to be caught here; one raised on a worker thread
        // would not arrive.
        try {
            Launchers launchers;
            vncviewer(launchers, kOtp, 5903);
            QFAIL("no error");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString(e.what()), "Unable to find " + exe_file_name("vncviewer_MIRVA", current_platform()));
        }
        // The variable belongs to the whole process and would send later tests to this bin.
        qunsetenv("ORBEN_CLIENT_DIRECTORY");
    }

    // The shipped wrapper hands TigerVNC's viewer the password through a private pipe that
    // yields vncpasswd -f's encoding of it once and then disappears.
    void shippedWrapperMapsOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("viewer_args"); // "<pipe>" stands for the -passwd path
        QTest::newRow("client's options") << QStringList{"-highqual", "-autopass", "127.0.0.1::5901"}
                                          << QStringList{"-AutoSelect=0",   "-PreferredEncoding=Tight",
                                                         "-QualityLevel=9", "-CompressLevel=1",
                                                         "-FullColor=1",    "-passwd",
                                                         "<pipe>",          "127.0.0.1::5901"};
        QTest::newRow("no password") << QStringList{"127.0.0.1::5902"} << QStringList{"127.0.0.1::5902"};
    }
    void shippedWrapperMapsOptions() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, viewer_args);
        if (!QFile::exists("/usr/bin/tigervncpasswd"))
            QSKIP("tigervnc-tools is not installed");
#ifdef Q_OS_WIN
        QSKIP("the shipped wrapper is the shell script of the Linux viewer");
#endif
        Bin bin;
        // Records its arguments separated by NUL, then copies what the path after -passwd yields
        // into viewer.passwd. The script has to read it while it runs, because the pipe is gone
        // afterwards.
        bin.script("xtigervncviewer",
                   QString("printf '%s\\0' \"$@\" > '%1.args'\n"
                           "while [ $# -gt 0 ]; do [ \"$1\" = -passwd ] && cat \"$2\" > '%1.passwd'; shift; done\n")
                       .arg(bin.file("viewer")));
        QTemporaryDir tmp;
        QProcess wrapper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", bin.path() + ":/usr/bin:/bin");
        // A directory of its own lets the test recognise the pipe's path and see later that
        // nothing was left behind.
        env.insert("TMPDIR", tmp.path());
        wrapper.setProcessEnvironment(env);
        wrapper.start(QStringLiteral(ORBEN_SOURCE_DIR "/binaries/vncviewer_MIRVA"), args);
        QVERIFY(wrapper.waitForStarted());
        wrapper.write((kOtp + "\n").toUtf8());
        wrapper.closeWriteChannel();
        QVERIFY(wrapper.waitForFinished(20000));
        QCOMPARE(wrapper.exitCode(), 0);

        QStringList got = Bin::nul_list(bin.read("viewer.args"));
        // In the first row this is 6, the place after -passwd; in the row without a password it is
        // -1 and the pipe checks are left out.
        const qsizetype pipe = viewer_args.indexOf("<pipe>");
        if (pipe >= 0) {
            // Guards the indexing below against a shorter list.
            QVERIFY(got.size() > pipe);
            QVERIFY(got[pipe].startsWith(tmp.path() + "/"));
            // The path lies in a randomly named directory, so it is replaced by the placeholder
            // before the lists are compared whole.
            got[pipe] = "<pipe>";
            // The expected bytes come from giving the same line to the real tool, so no encoded
            // password is written down here.
            QProcess encode;
            encode.start("/usr/bin/tigervncpasswd", {"-f"});
            encode.write((kOtp + "\n").toUtf8());
            encode.closeWriteChannel();
            QVERIFY(encode.waitForFinished());
            QCOMPARE(bin.read("viewer.passwd"), encode.readAllStandardOutput());
        }
        QCOMPARE(got, viewer_args);
        // Polled, since the pipe's removal need not be complete when the wrapper has exited.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(tmp.path()).isEmpty(), 10000);
    }

    void shippedWrapperRefusesBadUse_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        // Each row breaks one rule and keeps the others: this one has a server and a password
        // line, and the two-server row does not ask for a password, so its empty input is not the
        // cause.
        QTest::newRow("unknown option") << QStringList{"-via", "x", "127.0.0.1::1"} << QByteArray("1\n");
        QTest::newRow("no server") << QStringList{"-autopass"} << QByteArray("1\n");
        QTest::newRow("two servers") << QStringList{"a::1", "b::2"} << QByteArray();
        QTest::newRow("no password") << QStringList{"-autopass", "127.0.0.1::1"} << QByteArray();
    }
    void shippedWrapperRefusesBadUse() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
#ifdef Q_OS_WIN
        QSKIP("the shipped wrapper is the shell script of the Linux viewer");
#endif
        Bin bin;
        bin.recorder("xtigervncviewer");
        QProcess wrapper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", bin.path() + ":/usr/bin:/bin");
        wrapper.setProcessEnvironment(env);
        wrapper.start(QStringLiteral(ORBEN_SOURCE_DIR "/binaries/vncviewer_MIRVA"), args);
        QVERIFY(wrapper.waitForStarted());
        wrapper.write(input);
        // In the rows with empty input this end of input is all the wrapper sees.
        wrapper.closeWriteChannel();
        QVERIFY(wrapper.waitForFinished(20000));
        QVERIFY(wrapper.exitCode() != 0);
        // The prefix shows that the wrapper itself refused, not a program it ran.
        QVERIFY(wrapper.readAllStandardError().startsWith("vncviewer_MIRVA: "));
        QVERIFY(!bin.done("xtigervncviewer"));
    }
};

QTEST_GUILESS_MAIN(TestExternalViewer)
#include "test_external_viewer.moc"
