// The single-instance check: the per-process rule, the listing and a real other client.
#include "client/platform/process_list.h"
#include "client/startup.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace orben;

namespace {
// 101 is the current client; 100 its launcher of the same name.
std::vector<ProcessInfo> listing() {
    // Parent links decide the outcome as much as names do: from 101 upwards the chain is 100, then
    // 1, and 102 and 103 hang below it. 201, 300, 301 and 302 lie on neither line, so for them the
    // name alone decides.
    return {
        {1, 0, "systemd", false},
        {100, 1, "orben-client", false},
        {101, 100, "orben-client", false},
        {102, 101, "sh", false},
        {103, 102, "pallix-client", false},
        {200, 1, "bash", false},
        {201, 200, "my-pallix-client-2", false},
        {300, 1, "Orben-Client", false},
        {301, 1, "tessik-client.exe", false},
        {302, 1, "orben-clien", false},
    };
}
} // namespace

class TestStartupProcesses : public QObject {
    Q_OBJECT
private slots:
    void rule_data() {
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<bool>("match");
        QTest::newRow("launcher (ancestor)") << qint64(100) << false;
        QTest::newRow("self") << qint64(101) << false;
        // 103 has a matching name but reaches 101 through the shell 102, so the descendant rule
        // has to follow more than one parent link.
        QTest::newRow("grandchild (descendant)") << qint64(103) << false;
        // The name is "my-pallix-client-2", so this row also shows that a client name may sit
        // anywhere inside the process name.
        QTest::newRow("other user's pallix-client") << qint64(201) << true;
        QTest::newRow("tessik-client") << qint64(301) << true;
        QTest::newRow("case differs") << qint64(300) << false;
        // "orben-clien" is one letter short of "orben-client", and a part of a client name does
        // not count.
        QTest::newRow("name not contained") << qint64(302) << false;
        QTest::newRow("unrelated name") << qint64(200) << false;
    }
    void rule() {
        QFETCH(qint64, pid);
        QFETCH(bool, match);
        const auto processes = listing();
        const ProcessTable table(processes);
        // Both lookups are dereferenced unchecked, so each pid in the rows above, and 101 itself,
        // must be present in listing().
        QCOMPARE(does_process_match_current_process(*table.find(pid), *table.find(101), table), match);
    }

    void listingRule_data() {
        QTest::addColumn<bool>("with_cousin");
        QTest::addColumn<bool>("cousin_zombie");
        QTest::addColumn<bool>("running");
        QTest::newRow("alone") << false << false << false;
        QTest::newRow("cousin") << true << false << true;
        QTest::newRow("zombie cousin") << true << true << false;
    }
    void listingRule() {
        QFETCH(bool, with_cousin);
        QFETCH(bool, cousin_zombie);
        QFETCH(bool, running);
        // 51 plays the current process and 50 its launcher. Both carry a client name, yet the
        // "alone" row expects false because neither counts as another client.
        std::vector<ProcessInfo> processes = {
            {1, 0, "init", false}, {50, 1, "orben-client", false}, {51, 50, "orben-client", false}};
        // 60 hangs directly below 1, outside the line from 51 to 50, so with a live state it
        // counts and as a zombie it does not.
        if (with_cousin)
            processes.push_back({60, 1, "pallix-client", cousin_zombie});
        QCOMPARE(any_process_matches(processes, 51), running);
    }

    void parentCycleEnds() {
        // The parents of 5 run 6, 5, 6 and so on, and 7 is its own parent, so a walk that stops
        // only at pid 0 or at a missing parent would never end.
        const std::vector<ProcessInfo> processes = {
            {5, 6, "orben-client", false}, {6, 5, "x", false}, {7, 7, "orben-client", false}};
        // 5 sits in a cycle that never reaches 7: a cousin, found without looping for ever.
        QCOMPARE(any_process_matches(processes, 7), true);
        // 9 is not in the list at all, so the walk can't end by finding it and has to notice the
        // cycle to answer false.
        QVERIFY(!ProcessTable(processes).is_ancestor(9, 5));
    }

    void listsThisProcess() {
        const auto processes = list_processes();
        const ProcessTable table(processes);
        const ProcessInfo* self = table.find(current_pid());
        QVERIFY(self);
        // Compared with what the system reports, so a parent pid taken from the wrong field would
        // show up here.
        QCOMPARE(self->ppid, qint64(::getppid()));
        // Longer than the kernel's 15-character name: the full name comes back.
        QCOMPARE(self->name, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QVERIFY(!self->zombie);
    }

    void anotherClientRuns() {
        // A copy of sleep named like a client, detached so it is no descendant of this test.
        QTemporaryDir dir;
        const QString exe = dir.filePath("pallix-client");
        // The process takes its name from the file it runs, hence a copy under the client's name.
        // QFile::copy keeps the permissions, so the copy stays executable.
        QVERIFY(QFile::copy(QStandardPaths::findExecutable("sleep"), exe));
        qint64 pid = 0;
        // The 30 seconds bound the life of the copy if the test ends before it reaches the kill.
        QVERIFY(QProcess::startDetached(exe, {"30"}, dir.path(), &pid));
        bool seen = false;
        // Right after the start the pid may still show the name it had before sleep was loaded.
        // The loop allows 200 rounds of 10 ms, about 2 s, for the new name to appear.
        for (int i = 0; i < 200 && !seen; ++i) {
            const auto processes = list_processes();
            const ProcessTable table(processes);
            const ProcessInfo* p = table.find(pid);
            seen = p && p->name == "pallix-client";
            if (!seen)
                QTest::qWait(10);
        }
        // Asked while the copy is alive and checked only after the kill: a failing QVERIFY returns
        // at once and would leave the copy running.
        const bool running = already_running();
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(seen);
        QVERIFY(running);
    }
};

QTEST_GUILESS_MAIN(TestStartupProcesses)
#include "test_startup_processes.moc"
