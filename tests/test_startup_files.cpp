// Files a program reads while it starts (PuTTY's password file) are removed once it has
// started up, whatever the wait for that ended with, and long before the program ends.
#include "client/platform/launchers.h"
#include "client/platform/process_launch.h"
#include "client/platform/startup_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace orben;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(orben::StartupWait)

namespace {
void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}
QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestStartupFiles : public QObject {
    Q_OBJECT
private slots:
    void removedHoweverTheWaitEnded_data() {
        QTest::addColumn<StartupWait>("outcome");
        QTest::newRow("started up") << StartupWait::StartedUp;
        QTest::newRow("program ended") << StartupWait::Ended;
        QTest::newRow("no sign in time") << StartupWait::TimedOut;
    }
    void removedHoweverTheWaitEnded() {
        QFETCH(StartupWait, outcome);
        QTemporaryDir dir;
        const QString password = dir.filePath("password");
        write(password, "secret\n");
        std::optional<std::chrono::milliseconds> asked;
        bool present_during_wait = false;
        const StartupCleanup cleanup = remove_after_startup(
            {password, dir.filePath("already-gone")},
            [&](std::chrono::milliseconds limit) {
                asked = limit;
                present_during_wait = QFileInfo::exists(password);
                return outcome;
            },
            1500ms);
        QVERIFY(present_during_wait); // the program can still read it while it starts
        QCOMPARE(asked, std::optional(1500ms));
        QCOMPARE(cleanup.wait, outcome);
        QCOMPARE(cleanup.left, QStringList());
        QVERIFY(!QFileInfo::exists(password));
    }

    void withoutFilesNothingWaits() {
        bool waited = false;
        const StartupCleanup cleanup = remove_after_startup({}, [&](std::chrono::milliseconds) {
            waited = true;
            return StartupWait::StartedUp;
        });
        QVERIFY(!waited);
        QVERIFY(cleanup.left.isEmpty());
    }

    // What cannot be removed (here a folder, which a file removal never takes) is reported
    // after the retries, and the rest still goes.
    void whatStaysIsReported() {
        QTemporaryDir dir;
        const QString stuck = dir.filePath("stuck");
        QVERIFY(QDir().mkpath(stuck + "/inner"));
        const QString password = dir.filePath("password");
        write(password, "secret\n");
        const StartupCleanup cleanup = remove_after_startup(
            {stuck, password}, [](std::chrono::milliseconds) { return StartupWait::StartedUp; }, 100ms, 150ms);
        QCOMPARE(cleanup.left, QStringList{stuck});
        QVERIFY(!QFileInfo::exists(password));
    }

    // A real program reads the file at start and runs on: the file is gone while it runs,
    // and the program had its content.
    void goneWhileTheProgramRuns() {
        QTemporaryDir dir;
        const QString password = dir.filePath("password");
        const QString copy = dir.filePath("copy");
        const QString pid_file = dir.filePath("pid");
        write(password, "secret\n");
        const QString script =
            QStringLiteral("cat '%1' > '%2'; echo $$ > '%3'; exec sleep 60").arg(password, copy, pid_file);
        LaunchSpec launch{"/bin/sh", {"-c", script}, launch_environment(), std::nullopt, {password}};
        {
            Launchers launchers;
            launchers.start([launch](std::stop_token stop) { (void)run_and_wait(launch, stop); });
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(password), 20000);
            QTRY_VERIFY(!read(pid_file).isEmpty());
        }
        const pid_t pid = pid_t(read(pid_file).trimmed().toInt());
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, 0), 0); // still running: the file went at its start, not its end
        ::kill(pid, SIGKILL);
        QCOMPARE(read(copy), QByteArray("secret\n"));
    }
};

QTEST_GUILESS_MAIN(TestStartupFiles)
#include "test_startup_files.moc"
