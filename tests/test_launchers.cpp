// Threads that wait for external programs belong to an owner: destroying it ends their waits
// at once (the programs run on), and children nobody waits for are still reaped.
#include "client/platform/launchers.h"
#include "client/platform/process_launch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

#include <signal.h>

using namespace orben;

namespace {

// A shell that writes its process id to pid_file, then becomes `sleep seconds`.
LaunchSpec sleeper(const QString& pid_file, int seconds) {
    return {QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("echo $$ > '%1'; exec sleep %2").arg(pid_file).arg(seconds)},
            launch_environment(),
            std::nullopt,
            {}};
}

pid_t pid_in(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : 0;
}

} // namespace

class TestLaunchers : public QObject {
    Q_OBJECT
private slots:
    void destroyingTheOwnerEndsTheWait() {
        QTemporaryDir dir;
        const QString pid_file = dir.filePath("pid");
        std::atomic<int> outcome{-2}; // -2: still waiting, -3: wait stopped, else the status
        QElapsedTimer timer;
        {
            Launchers launchers;
            launchers.start([&](std::stop_token stop) {
                const std::optional<int> status = run_and_wait(sleeper(pid_file, 60), stop);
                outcome = status ? *status : -3;
            });
            QTRY_VERIFY(pid_in(pid_file) > 0);
            QCOMPARE(launchers.running(), 1);
            timer.start();
        }
        QVERIFY2(timer.elapsed() < 30000, "the owner waited for the program");
        QCOMPARE(outcome.load(), -3);
        const pid_t pid = pid_in(pid_file);
        QCOMPARE(::kill(pid, 0), 0); // the program runs on
        ::kill(pid, SIGKILL);
    }

    void finishedThreadsAreCounted() {
        Launchers launchers;
        std::atomic<int> status{-1};
        launchers.start([&](std::stop_token stop) {
            status =
                run_and_wait({"/bin/sh", {"-c", "exit 3"}, launch_environment(), std::nullopt, {}}, stop).value_or(-2);
        });
        QTRY_COMPARE(launchers.running(), 0);
        QCOMPARE(status.load(), 3);
    }

    // A detached start leaves no zombie: /proc/<pid> goes once the child has been reaped.
    void detachedChildrenAreReaped() {
        QTemporaryDir dir;
        const QString pid_file = dir.filePath("pid");
        start_detached(sleeper(pid_file, 0));
        QTRY_VERIFY(pid_in(pid_file) > 0);
        const QString proc = QStringLiteral("/proc/%1").arg(pid_in(pid_file));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(proc), 10000);
    }
};

QTEST_GUILESS_MAIN(TestLaunchers)
#include "test_launchers.moc"
