// The file transfer window's parts that need no server: row ordering of the panes, safe
// local names, remote path helpers, the drive list choice, the answer queue, and the
// transfer queue with scripted workers.
#include "client/file_transfer/blocking_queue.h"
#include "client/file_transfer/cancel_exception.h"
#include "client/file_transfer/drives.h"
#include "client/file_transfer/file_lanes.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/transfer_queue.h"
#include "client/file_transfer/window/file_list_model.h"

#include <QApplication>
#include <QRunnable>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace orben;

namespace {
// Workers that report one progress, then wait until released or canceled.
struct Scripted {
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    TransferQueue::WorkerFactory factory() {
        return [this](const TransferEntry& e, std::shared_ptr<TransferControl> c) -> QRunnable* {
            return QRunnable::create([this, id = e.id, c, queue = m_queue] {
                ++started;
                while (!release && !c->cancel.is_cancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (*queue) {
                    emit(*queue)->worker_progress(id, 100, 100, true);
                    emit(*queue)->worker_finished(
                        id, int(c->cancel.is_cancelled() ? EntryState::Canceled : EntryState::Done), {});
                }
            });
        };
    }
    // The queue the workers report to, known once it exists.
    void attach(TransferQueue& q) { *m_queue = &q; }
    std::shared_ptr<TransferQueue*> m_queue = std::make_shared<TransferQueue*>(nullptr);
};
} // namespace

class TestFileTransfer : public QObject {
    Q_OBJECT
private slots:
    void textOrdering_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("less");
        QTest::newRow("numbers by value") << "9"
                                          << "10" << true;
        QTest::newRow("numbers by value, reversed") << "10"
                                                    << "9" << false;
        QTest::newRow("fraction and sign") << "-1.5"
                                           << "0.25" << true;
        QTest::newRow("leading space still a number") << " 10"
                                                      << "9" << false;
        QTest::newRow("leading point still a number") << ".5"
                                                      << "0.25" << false;
        QTest::newRow("leading plus still a number") << "+50"
                                                     << "9" << false;
        QTest::newRow("exponent") << "1e3"
                                  << "999" << false;
        QTest::newRow("number against text is textual") << "10"
                                                        << "a" << true;
        QTest::newRow("text by code point") << "Z"
                                            << "a" << true;
        QTest::newRow("case sensitive") << "a"
                                        << "Z" << false;
        QTest::newRow("partial number is text") << "10b"
                                                << "9" << true;
        QTest::newRow("times chronologically") << "2026-01-02 00:00:00"
                                               << "2026-01-10 00:00:00" << true;
        QTest::newRow("equal") << "abc"
                               << "abc" << false;
    }
    void textOrdering() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, less);
        QCOMPARE(tree_text_less(a, b), less);
    }

    static QStringList names_of(const FileListModel& m) {
        QStringList out;
        for (int i = 0; i < m.rowCount(); ++i)
            out << m.row_at(i).name;
        return out;
    }

    // Folders first, then names 9, 10, a by value and code point; sizes by bytes, shown
    // in human units with the exact count in the tooltip.
    void paneSortsRows() {
        FileListModel m;
        m.set_rows({make_file_row("a", 5, 0, false), make_file_row("10", 2000000, 0, false),
                    make_file_row("zdir", 4096, 0, true), make_file_row("9", 1, 0, false)});
        QCOMPARE(names_of(m), (QStringList{"zdir", "9", "10", "a"}));
        m.sort(FileListModel::SIZE, Qt::DescendingOrder);
        QCOMPARE(names_of(m), (QStringList{"zdir", "10", "a", "9"}));
        const QModelIndex size = m.index(1, FileListModel::SIZE);
        QCOMPARE(size.data(Qt::ToolTipRole).toString(), QLocale().toString(2000000) + " bytes");
        QCOMPARE(size.data().toString(), QLocale().formattedDataSize(2000000));
        QVERIFY(m.index(0, FileListModel::SIZE).data().toString().isEmpty()); // a folder has no size
    }

    // Rows arriving later go to their sorted places; a selected row keeps its selection.
    void paneMergesLateRows() {
        FileListModel m;
        m.set_rows({make_file_row("b", 1, 0, false), make_file_row("d", 1, 0, false)});
        QPersistentModelIndex d(m.index(1, 0));
        QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
        m.append_rows(
            {make_file_row("c", 1, 0, false), make_file_row("a", 1, 0, false), make_file_row("e", 1, 0, true)});
        QCOMPARE(names_of(m), (QStringList{"e", "a", "b", "c", "d"}));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(d.row(), 4);
        QCOMPARE(d.data().toString(), QStringLiteral("d"));
    }

    void safeNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "file.txt" << true;
        QTest::newRow("hidden") << ".bashrc" << true;
        QTest::newRow("three dots") << "..." << true;
        QTest::newRow("blank inside") << "a b" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dotdot") << ".." << false;
        QTest::newRow("climbs out") << "../x" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("inner slash") << "a/b" << false;
        QTest::newRow("backslash on Linux") << "..\\x" << true;
        QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
    }
    void safeNames() {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(is_safe_entry_name(name, Platform::LINUX), safe);
        QCOMPARE(is_safe_entry_name(name, Platform::MACOS), safe);
        // Windows' rules are stricter (tests/test_safe_names.cpp): never looser than these.
        if (is_safe_entry_name(name, Platform::WINDOWS))
            QVERIFY(safe);
        const std::optional<QString> joined = safe_local_child(QStringLiteral("/dest"), name, Platform::LINUX);
        QCOMPARE(joined.has_value(), safe);
        if (joined)
            QCOMPARE(*joined, QStringLiteral("/dest/") + name);
    }

    void remotePaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("parent");
        QTest::newRow("nested") << "/home/alice/dir"
                                << "dir"
                                << "/home/alice";
        QTest::newRow("trailing slash") << "/home/alice/"
                                        << "alice"
                                        << "/home";
        QTest::newRow("top") << "/home"
                             << "home"
                             << "/";
        QTest::newRow("root") << "/"
                              << ""
                              << "/";
        QTest::newRow("relative") << "file"
                                  << "file"
                                  << "/";
    }
    void remotePaths() {
        QFETCH(QString, path);
        QFETCH(QString, base);
        QFETCH(QString, parent);
        QCOMPARE(remote_basename(path), base);
        QCOMPARE(remote_parent(path), parent);
    }

    // Temporary names keep the plain form while it fits a file name, and a hashed one that
    // fits (the same for the same name, another for another) where it would not.
    void temporaryNamesFit_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("short") << QStringLiteral("data.bin") << true;
        QTest::newRow("243 bytes: the longest plain partial") << QString(243, 'a') << true;
        QTest::newRow("250 bytes") << QString(250, 'b') << false;
        QTest::newRow("255 bytes of two-byte letters") << QString(127, QChar(0xe9)) + "x" << false;
    }
    void temporaryNamesFit() {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        for (const auto& make : {partial_name, segments_name, record_name}) {
            const QString temp = make(name);
            QVERIFY2(temp.toUtf8().size() <= 255, qPrintable(temp));
            QVERIFY(temp.startsWith('.') && temp.contains(".orben-"));
            QCOMPARE(make(name), temp);
            QVERIFY(make(name + "2") != temp);
        }
        QCOMPARE(partial_name(name) == "." + name + ".orben-part", plain);
        QVERIFY(partial_name(name) != segments_name(name) && partial_name(name) != record_name(name));
    }

    void remoteJoin() {
        QCOMPARE(remote_join(QStringLiteral("/"), QStringLiteral("x")), QStringLiteral("/x"));
        QCOMPARE(remote_join(QStringLiteral("/a"), QStringLiteral("x")), QStringLiteral("/a/x"));
        QCOMPARE(remote_join(QString(), QStringLiteral("x")), QStringLiteral("x"));
    }

    void drives_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("linux: physical partitions only") << int(Platform::LINUX) << QStringList{"/", "/home"};
        QTest::newRow("macos: physical partitions only") << int(Platform::MACOS) << QStringList{"/", "/home"};
        QTest::newRow("windows: every drive")
            << int(Platform::WINDOWS) << QStringList{"/", "/proc", "/home", "/mnt/share", "/snap/x"};
    }
    void drives() {
        QFETCH(int, platform);
        QFETCH(QStringList, expected);
        const QList<MountedVolume> volumes{{"/", "/dev/sda1", "ext4"},
                                           {"/proc", "proc", "proc"},
                                           {"/home", "/dev/nvme0n1p2", "ext4"},
                                           {"/mnt/share", "//server/share", "cifs"},
                                           {"/snap/x", "/dev/loop3", "squashfs"}};
        QCOMPARE(select_drives(volumes, Platform(platform)), expected);
    }

    // A worker blocked on an answer is released when the queue is shut; answers keep order.
    void queueShutReleasesWaiter() {
        BlockingQueue<int> q;
        q.put(1);
        q.put(2);
        QCOMPARE(q.take().value_or(-1), 1);
        QCOMPARE(q.try_take().value_or(-1), 2);
        QVERIFY(!q.try_take());
        std::optional<int> got = 7;
        std::thread waiter([&] { got = q.take(); });
        QTest::qWait(50);
        q.shut();
        waiter.join();
        QVERIFY(!got);
        q.put(3); // values put after shut are still handed out
        QCOMPARE(q.take().value_or(-1), 3);
    }

    // Files run several at once, never more than the lanes; wait() returns once all ended.
    void lanesRunEveryFile() {
        std::atomic<int> running{0}, most{0}, done{0};
        {
            FileLanes lanes(4, nullptr);
            for (int i = 0; i < 40; ++i)
                lanes.run([&] {
                    const int now = ++running;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    --running;
                    ++done;
                });
            lanes.wait();
            QCOMPARE(done.load(), 40);
        }
        QVERIFY(most.load() > 1);
        QVERIFY(most.load() <= 4);
    }

    // A file that throws stops the lanes: what waits is dropped, and the walk gets the
    // failure; a cancel reaches a walk that waits for a free lane.
    void lanesStopOnFailureAndCancel() {
        std::atomic<int> started{0};
        FileLanes failing(1, nullptr);
        failing.run([] { throw std::runtime_error("broken"); });
        bool rethrown = false;
        try {
            for (int i = 0; i < 10; ++i)
                failing.run([&] { ++started; });
            failing.wait();
        } catch (const std::runtime_error& e) {
            rethrown = QByteArray(e.what()) == "broken";
        }
        QVERIFY(rethrown);
        QCOMPARE(started.load(), 0);

        SftpCancel cancel;
        std::atomic<bool> release{false};
        FileLanes lanes(1, &cancel);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cancel.cancel();
            release = true;
        });
        bool cancelled = false;
        try {
            for (int i = 0; i < 10; ++i) // the first holds the lane, the second waits, the third blocks
                lanes.run([&] {
                    while (!release)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
        } catch (const CancelException&) {
            cancelled = true;
        }
        canceller.join();
        QVERIFY(cancelled);
        QVERIFY_THROWS_EXCEPTION(CancelException, lanes.wait());
    }

    void queueClearDropsMarks() {
        BlockingQueue<bool> q;
        q.put(true);
        q.put(true);
        q.clear();
        QVERIFY(q.empty());
        QVERIFY(!q.try_take());
    }

    // Up to max_parallel entries run at once; the rest wait and start as places free up;
    // cancelling one leaves the others; finished entries stay until cleared.
    void queueRunsAtMostN() {
        QThreadPool pool;
        pool.setMaxThreadCount(8);
        Scripted script;
        TransferQueue q(&pool, script.factory());
        script.attach(q);
        QSignalSpy finished(&q, &TransferQueue::entry_finished);
        for (int i = 0; i < 4; ++i)
            q.enqueue(Direction::Upload, QStringLiteral("/tmp/f%1").arg(i), "/r", 100);
        QCOMPARE(q.running(), 2);
        QTRY_COMPARE(script.started.load(), 2);
        QCOMPARE(q.entries()[2].state, EntryState::Queued);
        q.cancel(q.entries()[0].id);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(q.entries()[0].state, EntryState::Canceled);
        QTRY_COMPARE(script.started.load(), 3); // the third took the freed place
        QCOMPARE(q.entries()[1].state, EntryState::Running);
        script.release = true;
        QTRY_COMPARE(finished.count(), 4);
        QCOMPARE(q.entries()[1].state, EntryState::Done);
        QCOMPARE(q.entries()[1].done, std::uint64_t(100));
        q.clear_finished();
        QCOMPARE(q.rowCount(), 0);
        pool.waitForDone();
    }

    // A lost connection fails every unfinished entry with the reason; nothing new starts.
    void queueFailAll() {
        QThreadPool pool;
        Scripted script;
        TransferQueue q(&pool, script.factory());
        script.attach(q);
        q.set_max_parallel(1);
        q.enqueue(Direction::Download, "/r/a", "/tmp", 10);
        q.enqueue(Direction::Download, "/r/b", "/tmp", 10);
        QTRY_COMPARE(script.started.load(), 1);
        q.fail_all(QStringLiteral("The connection to the system was lost: no answer"));
        for (const TransferEntry& e : q.entries()) {
            QCOMPARE(e.state, EntryState::Failed);
            QCOMPARE(e.result, QStringLiteral("The connection to the system was lost: no answer"));
        }
        pool.waitForDone();
        QTest::qWait(0);
        QCOMPARE(script.started.load(), 1);
        QCOMPARE(q.entries()[0].state, EntryState::Failed); // the worker's own end came later
    }

    void queueTexts_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<quint64>("done");
        QTest::addColumn<QString>("left");
        QTest::newRow("a minute") << 1000.0 << quint64(40000) << "1:00";
        QTest::newRow("an hour and more") << 10.0 << quint64(0) << "2:46:40";
        QTest::newRow("no speed yet") << 0.0 << quint64(0) << "";
    }
    void queueTexts() {
        QFETCH(double, speed);
        QFETCH(quint64, done);
        QFETCH(QString, left);
        TransferEntry e;
        e.state = EntryState::Running;
        e.size = 100000;
        e.done = done;
        e.speed = speed;
        QCOMPARE(TransferQueue::time_left_text(e), left);
        QCOMPARE(TransferQueue::speed_text(speed).isEmpty(), speed <= 0);
    }
};

QTEST_MAIN(TestFileTransfer)
#include "test_file_transfer.moc"
