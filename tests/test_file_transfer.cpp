// The file transfer window's parts that need no server: row ordering of the panes, safe
// local names, remote path helpers, the drive list choice, the answer queue, the transfer
// queue with scripted workers (progress, retry, verify marks), the local side of Verify,
// permissions as text, and the Properties box's permission editor.
#include "client/connection/sftp/sftp_cancel.h"
#include "client/file_transfer/blocking_queue.h"
#include "client/file_transfer/cancel_exception.h"
#include "client/file_transfer/checksum.h"
#include "client/file_transfer/drives.h"
#include "client/file_transfer/file_lanes.h"
#include "client/file_transfer/file_properties.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/stream_transfer.h"
#include "client/file_transfer/transfer_queue.h"
#include "client/file_transfer/window/file_list_model.h"
#include "client/file_transfer/window/pane_header.h"
#include "client/file_transfer/window/properties_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRunnable>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace orben;

namespace {
// Workers that report one progress, then wait until released, canceled, or their connection
// dies (then they fail, as a real one does on a closed transport): the connection of the
// first dead_upto workers started.
struct Scripted {
    std::atomic<int> started{0};
    std::atomic<int> reruns{0}; // of them, started as reruns
    std::atomic<bool> release{false};
    std::atomic<int> dead_upto{0};
    TransferQueue::WorkerFactory factory() {
        return [this](const TransferEntry& e, std::shared_ptr<TransferControl> c) -> QRunnable* {
            return QRunnable::create([this, id = e.id, rerun = e.rerun, c, queue = m_queue] {
                const int ordinal = ++started;
                if (rerun)
                    ++reruns;
                const auto dead = [&] { return ordinal <= dead_upto; };
                while (!release && !dead() && !c->cancel.is_cancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const EntryState end = c->cancel.is_cancelled() ? EntryState::Canceled
                                       : dead()                 ? EntryState::Failed
                                                                : EntryState::Done;
                if (*queue) {
                    emit(*queue)->worker_progress(id, 100, 100, true);
                    emit(*queue)->worker_finished(id, int(end), end == EntryState::Failed ? "closed" : QString());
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
    // Two texts are compared by value only if both are numbers as a whole, otherwise by code
    // point. So 9 comes before 10, but 10b is text and comes before 9 because the character 1 is
    // lower.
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
        // 1e3 is 1000 and so not below 999; compared as text it would come first.
        QTest::newRow("exponent") << "1e3"
                                  << "999" << false;
        QTest::newRow("number against text is textual") << "10"
                                                        << "a" << true;
        // Z is code point 90 and a is 97, so capitals come first, unlike in the usual dictionary
        // order of a locale.
        QTest::newRow("text by code point") << "Z"
                                            << "a" << true;
        QTest::newRow("case sensitive") << "a"
                                        << "Z" << false;
        QTest::newRow("partial number is text") << "10b"
                                                << "9" << true;
        // The fields run from year to second with leading zeros, so plain text order is also time
        // order.
        QTest::newRow("times chronologically") << "2026-01-02 00:00:00"
                                               << "2026-01-10 00:00:00" << true;
        // Equal texts must give false in both directions, since sorting needs a strict order.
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
        // No sort has been asked for yet, so set_rows must put the rows in order by itself. The
        // folder leads although its name would come last.
        QCOMPARE(names_of(m), (QStringList{"zdir", "9", "10", "a"}));
        m.sort(FileListModel::SIZE, Qt::DescendingOrder);
        // The folder's 4096 bytes lie between the file sizes, so it comes first for being a folder
        // and not for its size.
        QCOMPARE(names_of(m), (QStringList{"zdir", "10", "a", "9"}));
        const QModelIndex size = m.index(1, FileListModel::SIZE);
        // The expected texts go through QLocale as well, so the result does not depend on the
        // machine's number format.
        QCOMPARE(size.data(Qt::ToolTipRole).toString(), QLocale().toString(2000000) + " bytes");
        QCOMPARE(size.data().toString(), QLocale().formattedDataSize(2000000));
        QVERIFY(m.index(0, FileListModel::SIZE).data().toString().isEmpty()); // a folder has no size
    }

    // Rows arriving later go to their sorted places; a selected row keeps its selection.
    void paneMergesLateRows() {
        FileListModel m;
        m.set_rows({make_file_row("b", 1, 0, false), make_file_row("d", 1, 0, false)});
        // A persistent index follows its row when others move it, here from row 1 to row 4; a
        // plain QModelIndex would go on saying 1.
        QPersistentModelIndex d(m.index(1, 0));
        QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
        m.append_rows(
            {make_file_row("c", 1, 0, false), make_file_row("a", 1, 0, false), make_file_row("e", 1, 0, true)});
        QCOMPARE(names_of(m), (QStringList{"e", "a", "b", "c", "d"}));
        // The new rows must be announced as one insertion, although they end up in separate
        // places: e and a before b, and c between b and d.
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
        // The trailing slash is ignored: the base is alice and the parent /home, just as for
        // /home/alice.
        QTest::newRow("trailing slash") << "/home/alice/"
                                        << "alice"
                                        << "/home";
        QTest::newRow("top") << "/home"
                             << "home"
                             << "/";
        // The root is its own parent, so going up again and again stops at / and never yields an
        // empty path.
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
        // An empty directory adds no slash; otherwise the relative name would become a path at the
        // root.
        QCOMPARE(remote_join(QString(), QStringLiteral("x")), QStringLiteral("x"));
    }

    void drives_data() {
        // The platform is stored as an int and cast back in the test, so the table needs no
        // metatype declaration for the enum.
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
        // Two partitions stand beside a kernel file system, a network share and a loop-mounted
        // image. Linux and macOS keep just the two partitions, while Windows keeps all five, in
        // the order given.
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
        // The fallback of -1 makes a missing value show up as a wrong number instead of an access
        // to an empty optional.
        QCOMPARE(q.take().value_or(-1), 1);
        QCOMPARE(q.try_take().value_or(-1), 2);
        QVERIFY(!q.try_take());
        // Starting from 7 means that the check below can pass only if take really returned
        // nothing.
        std::optional<int> got = 7;
        std::thread waiter([&] { got = q.take(); });
        // Gives the other thread time to block in take, so that shut has a waiter to wake.
        QTest::qWait(50);
        q.shut();
        // The join comes before got is read, so the other thread's write to it is complete.
        waiter.join();
        QVERIFY(!got);
        q.put(3); // values put after shut are still handed out
        QCOMPARE(q.take().value_or(-1), 3);
    }

    // Files run several at once, never more than the lanes; wait() returns once all ended.
    // A download takes several sessions only from a nearby server with cores to spare.
    // The chunks cover the file without gap or overlap, none larger than asked, and they
    // only shrink, so that the sessions' last chunks end about together.
    void chunkBounds_data() {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<int>("streams");
        QTest::addColumn<qint64>("largest_last"); // the last chunk at most this
        const qint64 mib = 1 << 20;
        QTest::newRow("128 MiB in 32 MiB chunks") << 128 * mib << 32 * mib << 3 << 4 * mib;
        QTest::newRow("1 GiB") << 1024 * mib << 32 * mib << 3 << 4 * mib;
        QTest::newRow("just over the floor") << 5 * mib + 12345 << 32 * mib << 3 << 4 * mib;
        QTest::newRow("chunks under the floor stay whole") << qint64(3000000) << qint64(300000) << 4 << qint64(300000);
        QTest::newRow("one stream takes whole chunks") << 100 * mib << 32 * mib << 1 << 32 * mib;
        QTest::newRow("empty") << qint64(0) << 32 * mib << 3 << qint64(0);
    }
    void chunkBounds() {
        QFETCH(qint64, total);
        QFETCH(qint64, chunk);
        QFETCH(int, streams);
        QFETCH(qint64, largest_last);
        StreamOptions o;
        o.chunk = chunk;
        o.streams = streams;
        const std::vector<std::uint64_t> bounds = chunk_bounds(std::uint64_t(total), o);
        QCOMPARE(bounds.front(), 0u);
        QCOMPARE(bounds.back(), std::uint64_t(total));
        std::uint64_t previous = std::uint64_t(chunk);
        for (std::size_t i = 1; i < bounds.size(); ++i) {
            const std::uint64_t size = bounds[i] - bounds[i - 1];
            QVERIFY2(size > 0 && size <= previous, qPrintable(QString::number(i)));
            previous = size;
        }
        QVERIFY(bounds.size() == 1 ||
                bounds[bounds.size() - 1] - bounds[bounds.size() - 2] <= std::uint64_t(largest_last));
        if (streams == 1)
            QCOMPARE(bounds.size(), std::size_t((total + chunk - 1) / chunk + 1));
    }

    void downloadStreams_data() {
        QTest::addColumn<int>("round_trip_us");
        QTest::addColumn<unsigned>("cores");
        QTest::addColumn<int>("streams");
        QTest::newRow("nearby, many cores") << 300 << 15u << 3;
        QTest::newRow("nearby, four cores") << 1999 << 4u << 3;
        QTest::newRow("nearby, two cores") << 300 << 2u << 1;
        QTest::newRow("cores unknown") << 300 << 0u << 1;
        QTest::newRow("2 ms away") << 2000 << 15u << 1;
        QTest::newRow("10 ms away") << 10300 << 15u << 1;
        QTest::newRow("50 ms away, two cores") << 50300 << 2u << 1;
    }
    void downloadStreams() {
        QFETCH(int, round_trip_us);
        QFETCH(unsigned, cores);
        QFETCH(int, streams);
        QCOMPARE(download_streams(std::chrono::microseconds(round_trip_us), cores), streams);
        StreamOptions four;
        four.streams = 4; // the choice is between one and what the options ask for
        QCOMPARE(download_streams(std::chrono::microseconds(round_trip_us), cores, four), streams == 1 ? 1 : 4);
    }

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
        // A second value shows that clear empties the queue and does not just drop the front.
        q.put(true);
        q.clear();
        QVERIFY(q.empty());
        QVERIFY(!q.try_take());
    }

    // Up to max_parallel entries run at once; the rest wait and start as places free up;
    // cancelling one leaves the others; finished entries stay until cleared.
    void queueRunsAtMostN() {
        QThreadPool pool;
        // Eight threads are more than the four entries need, so the limit of two seen below comes
        // from the queue and not from the pool.
        pool.setMaxThreadCount(8);
        Scripted script;
        TransferQueue q(&pool, script.factory());
        // Has to come before the first enqueue, or an early worker might find no queue to report
        // to.
        script.attach(q);
        QSignalSpy finished(&q, &TransferQueue::entry_finished);
        for (int i = 0; i < 4; ++i)
            q.enqueue(Direction::Upload, QStringLiteral("/tmp/f%1").arg(i), "/r", 100);
        // The queue counts an entry as running as soon as it is handed to the pool. The worker
        // itself may begin a little later, so its own count is polled on the next line.
        QCOMPARE(q.running(), 2);
        QTRY_COMPARE(script.started.load(), 2);
        QCOMPARE(q.entries()[2].state, EntryState::Queued);
        // Only the first entry's control is flagged, so its worker leaves the loop while the
        // second one keeps waiting.
        q.cancel(q.entries()[0].id);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(q.entries()[0].state, EntryState::Canceled);
        QTRY_COMPARE(script.started.load(), 3); // the third took the freed place
        QCOMPARE(q.entries()[1].state, EntryState::Running);
        script.release = true;
        QTRY_COMPARE(finished.count(), 4);
        QCOMPARE(q.entries()[1].state, EntryState::Done);
        // This is the worker's progress report of 100 arriving in the entry, equal to the size
        // given to enqueue.
        QCOMPARE(q.entries()[1].done, std::uint64_t(100));
        q.clear_finished();
        QCOMPARE(q.rowCount(), 0);
        // script and q are destroyed before pool, and the workers use both, so they must be
        // finished before the function ends.
        pool.waitForDone();
    }

    // A lost connection fails every unfinished entry with the reason; nothing new starts.
    void queueFailAll() {
        QThreadPool pool;
        Scripted script;
        TransferQueue q(&pool, script.factory());
        script.attach(q);
        // With a single place, the second entry stays queued, so fail_all meets one running and
        // one waiting entry.
        q.set_max_parallel(1);
        q.enqueue(Direction::Download, "/r/a", "/tmp", 10);
        q.enqueue(Direction::Download, "/r/b", "/tmp", 10);
        QTRY_COMPARE(script.started.load(), 1);
        q.fail_all(QStringLiteral("The connection to the system was lost: no answer"));
        for (const TransferEntry& e : q.entries()) {
            QCOMPARE(e.state, EntryState::Failed);
            QCOMPARE(e.result, QStringLiteral("The connection to the system was lost: no answer"));
        }
        // release is never set in this test, so the running worker can end only through its cancel
        // flag. If fail_all did not set that flag, this wait would not return.
        pool.waitForDone();
        // Runs the event loop once, so that a late report from the worker is delivered before the
        // state is read again.
        QTest::qWait(0);
        // The place that the failed entry gave up must not start the second one.
        QCOMPARE(script.started.load(), 1);
        QCOMPARE(q.entries()[0].state, EntryState::Failed); // the worker's own end came later
    }

    void queueWaitsForConnection_data() {
        QTest::addColumn<bool>("old_worker_ends_first");
        QTest::newRow("the old worker ends before the new connection") << true;
        QTest::newRow("the new connection comes while the old worker still ends") << false;
    }
    // A lost connection that may come back: unfinished entries wait (nothing fails, nothing
    // starts, the stopped worker's failure is not theirs), an entry added meanwhile waits
    // too; with a connection again they run once more, marked as reruns, one worker per
    // entry at a time, and the run ends with one outcome.
    void queueWaitsForConnection() {
        QFETCH(bool, old_worker_ends_first);
        QThreadPool pool;
        pool.setMaxThreadCount(8);
        Scripted script;
        TransferQueue q(&pool, script.factory());
        script.attach(q);
        q.set_max_parallel(1);
        QSignalSpy finished(&q, &TransferQueue::entry_finished);
        QSignalSpy outcome(&q, &TransferQueue::outcome);
        q.enqueue(Direction::Download, "/r/a", "/tmp", 100);
        q.enqueue(Direction::Upload, "/tmp/b", "/r", 100);
        QTRY_COMPARE(script.started.load(), 1);

        q.suspend();
        QVERIFY(q.suspended());
        for (const TransferEntry& e : q.entries()) {
            QCOMPARE(e.state, EntryState::Disconnected);
            QCOMPARE(q.data(q.index(q.row_of(e.id), TransferQueue::STATE), Qt::DisplayRole).toString(),
                     QString("Waiting for connection"));
        }
        QVERIFY(q.has_unfinished());
        q.enqueue(Direction::Upload, "/tmp/c", "/r", 100);
        script.dead_upto = 1; // the dead transport ends the running worker
        if (old_worker_ends_first) {
            QTRY_COMPARE(q.running(), 0);
            q.resume();
        } else {
            q.resume();
            QCOMPARE(q.entries()[0].state, EntryState::Queued); // not again while the old one runs
            QCOMPARE(script.started.load(), 1);
        }
        QTRY_COMPARE(script.started.load(), 2);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(q.entries()[0].state, EntryState::Running);
        QVERIFY(q.entries()[0].rerun);
        QCOMPARE(q.entries()[1].state, EntryState::Queued);
        QCOMPARE(q.entries()[2].state, EntryState::Queued);
        QVERIFY(!q.entries()[2].rerun); // it never ran

        script.release = true;
        QTRY_COMPARE(finished.count(), 3);
        for (const TransferEntry& e : q.entries())
            QCOMPARE(e.state, EntryState::Done);
        QCOMPARE(script.started.load(), 4);
        QCOMPARE(script.reruns.load(), 2); // a and b had been there when the connection went
        QCOMPARE(outcome.count(), 1);
        pool.waitForDone();
    }

    // Waiting for a connection, an entry can still be cancelled, and a worker that finished
    // its entry just as the connection went counts as done.
    void queueWaitingEntriesEnd() {
        QThreadPool pool;
        Scripted script;
        TransferQueue q(&pool, script.factory());
        script.attach(q);
        q.enqueue(Direction::Download, "/r/a", "/tmp", 100);
        q.enqueue(Direction::Download, "/r/b", "/tmp", 100);
        QTRY_COMPARE(script.started.load(), 2);
        q.suspend();
        q.cancel(q.entries()[1].id);
        QCOMPARE(q.entries()[1].state, EntryState::Canceled);
        script.release = true; // a's worker completes its file after all
        QTRY_COMPARE(q.entries()[0].state, EntryState::Done);
        QVERIFY(!q.has_unfinished());
        q.resume();
        pool.waitForDone();
        QCOMPARE(script.started.load(), 2);
    }

    // A failed or canceled entry runs again in its place; a finished one cannot; the
    // run's outcome counts it once, as it ended the second time.
    void queueRetry() {
        QThreadPool pool;
        Scripted script;
        TransferQueue q(&pool, script.factory());
        script.attach(q);
        QSignalSpy outcome(&q, &TransferQueue::outcome);
        q.set_max_parallel(1);
        const int a = q.enqueue(Direction::Upload, "/tmp/a", "/r", 100);
        const int b = q.enqueue(Direction::Upload, "/tmp/b", "/r", 100);
        QTRY_COMPARE(script.started.load(), 1);
        q.cancel(b); // still queued: canceled at once
        QCOMPARE(q.entry(b)->state, EntryState::Canceled);
        QVERIFY(q.can_retry(b));
        QVERIFY(!q.can_retry(a)); // running
        q.set_verify(b, VerifyState::Differs, "old");
        QVERIFY(q.retry(b));
        QCOMPARE(q.entry(b)->state, EntryState::Queued);
        QCOMPARE(q.entry(b)->verify, VerifyState::None);
        QCOMPARE(q.rowCount(), 2); // in its place, not a new row
        script.release = true;
        QTRY_COMPARE(outcome.count(), 1);
        QCOMPARE(q.entry(a)->state, EntryState::Done);
        QCOMPARE(q.entry(b)->state, EntryState::Done);
        QVERIFY(!q.can_retry(b));
        QVERIFY(!q.retry(b));
        QVERIFY2(!outcome[0][0].toString().contains("anceled"), qPrintable(outcome[0][0].toString()));
        pool.waitForDone();
    }

    // The Done column's bar and the queue's: finished entries of the run count whole,
    // running ones with what they moved, folders (no size) apart.
    void queueProgress() {
        QThreadPool pool;
        TransferQueue q(
            &pool, [](const TransferEntry&, std::shared_ptr<TransferControl>) { return QRunnable::create([] {}); });
        q.set_max_parallel(3);
        const int a = q.enqueue(Direction::Upload, "/tmp/a", "/r", 1000);
        const int b = q.enqueue(Direction::Upload, "/tmp/b", "/r", 3000);
        const int dir = q.enqueue(Direction::Upload, "/tmp/dir", "/r", std::nullopt);
        emit q.worker_progress(a, 250, 1000, true);
        emit q.worker_progress(b, 3000, 3000, true);
        emit q.worker_progress(dir, 500, 0, false);
        QTRY_COMPARE(q.entry(a)->done, std::uint64_t(250));
        QTRY_COMPARE(q.entry(dir)->done, std::uint64_t(500));
        const int role = TransferQueue::PROGRESS_ROLE;
        QCOMPARE(q.index(q.row_of(a), TransferQueue::DONE).data(role).toInt(), 250);
        QCOMPARE(q.index(q.row_of(dir), TransferQueue::DONE).data(role).toInt(), -1);
        // A folder's row counts its files as they arrive; a file's keeps its plain state.
        const auto state = [&](int id) { return q.index(q.row_of(id), TransferQueue::STATE).data().toString(); };
        QCOMPARE(state(dir), QStringLiteral("Running: 0 files arrived"));
        for (const auto& [files, text] :
             {std::pair{1, "Running: 1 file arrived"}, {312, "Running: 312 files arrived"}}) {
            emit q.worker_progress(dir, 600, 0, false, files);
            QTRY_COMPARE(q.entry(dir)->files_done, files);
            QCOMPARE(state(dir), QString::fromLatin1(text));
        }
        QCOMPARE(state(a), QStringLiteral("Running"));
        TransferQueue::Progress p = q.run_progress();
        QCOMPARE(p.done, std::uint64_t(3250));
        QCOMPARE(p.total, std::uint64_t(4000));
        QCOMPARE(p.unfinished, 3);
        QCOMPARE(p.unsized, 1);
        emit q.worker_finished(b, int(EntryState::Done), {});
        QTRY_COMPARE(q.entry(b)->state, EntryState::Done);
        q.clear_finished(); // gone from the list, still part of the run
        p = q.run_progress();
        QCOMPARE(p.done, std::uint64_t(3250));
        QCOMPARE(p.total, std::uint64_t(4000));
        QCOMPARE(p.unfinished, 2);
        q.shut_down();
        pool.waitForDone();
    }

    // The Verify column beside the state, which keeps its own text.
    void queueVerifyColumn_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("verified") << int(VerifyState::Verified) << "Verified";
        QTest::newRow("differs") << int(VerifyState::Differs) << "Differs";
        QTest::newRow("running") << int(VerifyState::Running) << "Verifying";
        QTest::newRow("failed") << int(VerifyState::Failed) << "Not verified";
        QTest::newRow("folder") << int(VerifyState::NotOffered) << "Not offered for folders";
        QTest::newRow("none") << int(VerifyState::None) << "";
    }
    void queueVerifyColumn() {
        QFETCH(int, state);
        QFETCH(QString, text);
        QThreadPool pool;
        Scripted script;
        script.release = true;
        TransferQueue q(&pool, script.factory());
        script.attach(q);
        const int id = q.enqueue(Direction::Download, "/r/a", "/tmp", 100);
        QTRY_COMPARE(q.entry(id)->state, EntryState::Done);
        q.set_verify(id, VerifyState(state), "digests");
        const int row = q.row_of(id);
        QCOMPARE(q.index(row, TransferQueue::VERIFY).data().toString(), text);
        QCOMPARE(q.index(row, TransferQueue::STATE).data().toString(), QStringLiteral("Done"));
        QCOMPARE(q.index(row, TransferQueue::VERIFY).data(Qt::ToolTipRole).toString(), QStringLiteral("digests"));
        QCOMPARE(q.headerData(TransferQueue::VERIFY, Qt::Horizontal, Qt::DisplayRole).toString(), "Verify");
        pool.waitForDone();
    }

    // Both copies of an entry, each direction.
    void entryCopies() {
        TransferEntry up;
        up.direction = Direction::Upload;
        up.source = "/home/u/data.bin";
        up.destination = "/home/alice/in";
        QCOMPARE(copies_of(up).local, QStringLiteral("/home/u/data.bin"));
        QCOMPARE(copies_of(up).remote, QStringLiteral("/home/alice/in/data.bin"));
        TransferEntry down;
        down.direction = Direction::Download;
        down.source = "/home/alice/out/r.txt";
        down.destination = "/tmp/land";
        QCOMPARE(copies_of(down).local, QDir("/tmp/land").filePath("r.txt"));
        QCOMPARE(copies_of(down).remote, QStringLiteral("/home/alice/out/r.txt"));
    }

    // The local digest is SHA-256 of the bytes (across the block size); a missing file is
    // an error for the user; a set cancel mark ends it.
    void localDigest() {
        QTemporaryDir dir;
        QFile f(dir.filePath("x"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray data(3 << 20, 'a');
        data[1 << 20] = 'b';
        f.write(data);
        f.close();
        QCOMPARE(local_sha256(f.fileName()), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
        QFile abc(dir.filePath("abc"));
        QVERIFY(abc.open(QIODevice::WriteOnly));
        abc.write("abc");
        abc.close();
        QCOMPARE(local_sha256(abc.fileName()).toHex(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, (void)local_sha256(dir.filePath("missing")));
        SftpCancel cancel;
        cancel.cancel();
        QVERIFY_THROWS_EXCEPTION(CancelException, (void)local_sha256(f.fileName(), &cancel));
    }

    // The remote command takes the path as one quoted word on its standard input, whatever
    // the name holds.
    void sha256sumCommand_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("command");
        QTest::newRow("plain") << "/home/alice/a.bin"
                               << "sha256sum < '/home/alice/a.bin'";
        QTest::newRow("blank and dollar") << "/h/a b$(x)"
                                          << "sha256sum < '/h/a b$(x)'";
        QTest::newRow("quote") << "/h/it's"
                               << "sha256sum < '/h/it'\\''s'";
        QTest::newRow("leading dash") << "-n"
                                      << "sha256sum < '-n'";
        QTest::newRow("line break") << "/h/a\nb"
                                    << "sha256sum < '/h/a\nb'";
    }
    void sha256sumCommand() {
        QFETCH(QString, path);
        QFETCH(QString, command);
        QCOMPARE(sha256sum_command(path), command);
    }

    void sha256sumOutput_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("hex");
        const QByteArray h = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        QTest::newRow("standard input") << QByteArray(h + "  -\n") << h;
        QTest::newRow("no name") << QByteArray(h + "\n") << h;
        QTest::newRow("too short") << h.left(63) + "\n" << QByteArray();
        QTest::newRow("not hex") << QByteArray("x" + h.mid(1) + "  -\n") << QByteArray();
        QTest::newRow("digits run on") << QByteArray(h + "0  -\n") << QByteArray();
        QTest::newRow("nothing") << QByteArray() << QByteArray();
    }
    void sha256sumOutput() {
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, hex);
        const std::optional<QByteArray> digest = parse_sha256sum(output);
        QCOMPARE(digest.has_value(), !hex.isEmpty());
        if (digest)
            QCOMPARE(digest->toHex(), hex);
    }

    void permissionTexts_data() {
        QTest::addColumn<uint>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("octal");
        QTest::newRow("file") << 0644u << "rw-r--r--"
                              << "0644";
        QTest::newRow("program") << 0755u << "rwxr-xr-x"
                                 << "0755";
        QTest::newRow("private") << 0600u << "rw-------"
                                 << "0600";
        QTest::newRow("set-uid") << 04755u << "rwsr-xr-x"
                                 << "4755";
        QTest::newRow("set-gid without x") << 02640u << "rw-r-S---"
                                           << "2640";
        QTest::newRow("sticky") << 01777u << "rwxrwxrwt"
                                << "1777";
        QTest::newRow("nothing") << 0u << "---------"
                                 << "0000";
    }
    void permissionTexts() {
        QFETCH(uint, mode);
        QFETCH(QString, text);
        QFETCH(QString, octal);
        QCOMPARE(permission_text(mode), text);
        QCOMPARE(octal_text(mode), octal);
        QCOMPARE(parse_octal(octal).value_or(99999), mode);
        QCOMPARE(mode_of(permissions_of(mode)), mode & 0777);
    }

    void parseOctal_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mode"); // -1: refused
        QTest::newRow("three digits") << "750" << 0750;
        QTest::newRow("four digits") << "0750" << 0750;
        QTest::newRow("blanks around") << " 640 " << 0640;
        QTest::newRow("eight is no octal digit") << "780" << -1;
        QTest::newRow("five digits") << "07777" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("sign") << "-644" << -1;
    }
    void parseOctal() {
        QFETCH(QString, text);
        QFETCH(int, mode);
        const std::optional<std::uint32_t> parsed = parse_octal(text);
        QCOMPARE(parsed ? int(*parsed) : -1, mode);
    }

    // A remote entry's properties from its listing record: names from the long name (the
    // numbers without one), the type from the mode, a folder without a size.
    void remoteProperties() {
        SftpAttributes a;
        a.filename = "run.sh";
        a.longname = "-rwxr-x---    1 alice    users        12 Jan  2 06:00 run.sh";
        a.permissions = 0100750;
        a.size = 12;
        a.uid = 1001;
        a.gid = 100;
        a.mtime = 1000;
        a.atime = 2000;
        FileProperties p = remote_properties(a, "/home/alice/run.sh");
        QCOMPARE(p.kind, QStringLiteral("File"));
        QCOMPARE(p.mode.value_or(0), 0750u);
        QCOMPARE(p.owner, QStringLiteral("alice"));
        QCOMPARE(p.group, QStringLiteral("users"));
        QCOMPARE(p.size.value_or(0), std::uint64_t(12));
        QCOMPARE(p.atime.value_or(0), 2000);
        a.longname.clear();
        a.permissions = 040700;
        p = remote_properties(a, "/home/alice/d");
        QCOMPARE(p.kind, QStringLiteral("Folder"));
        QVERIFY(!p.size);
        QCOMPARE(p.owner, QStringLiteral("1001"));
        QCOMPARE(p.group, QStringLiteral("100"));
    }

    void localProperties() {
        QTemporaryDir dir;
        QFile f(dir.filePath("notes.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("12345");
        f.close();
        QVERIFY(f.setPermissions(permissions_of(0640)));
        const FileProperties p = local_properties(QFileInfo(f.fileName()));
        QCOMPARE(p.kind, QStringLiteral("File"));
        QCOMPARE(p.size.value_or(0), std::uint64_t(5));
#ifndef Q_OS_WIN // mode bits are POSIX's: Qt derives a Windows file's from its read-only flag
        QCOMPARE(p.mode.value_or(0), 0640u);
#endif
        QCOMPARE(p.owner, QFileInfo(f.fileName()).owner());
        QVERIFY(p.mtime.has_value());
        QCOMPARE(local_properties(QFileInfo(dir.path())).kind, QStringLiteral("Folder"));
    }

    // The nine boxes and the octal field follow each other; the set-id bits of the entry
    // stay; the box hands out a mode only when it was accepted with another one.
    void permissionEditor() {
        FileProperties p;
        p.name = "run.sh";
        p.mode = 04750;
        PropertiesDialog box(p, "Local");
        PermissionsEditor* e = box.editor();
        auto* octal = e->findChild<QLineEdit*>("octal_edit");
        QCOMPARE(octal->text(), QStringLiteral("4750"));
        QVERIFY(e->findChild<QCheckBox*>("perm_group_execute")->isChecked());
        QVERIFY(!e->findChild<QCheckBox*>("perm_others_read")->isChecked());
        e->findChild<QCheckBox*>("perm_others_read")->setChecked(true);
        QCOMPARE(octal->text(), QStringLiteral("4754"));
        QCOMPARE(e->mode(), 04754u);
        octal->selectAll();
        QTest::keyClicks(octal, "600");
        QVERIFY(e->valid());
        QVERIFY(!e->findChild<QCheckBox*>("perm_owner_execute")->isChecked());
        QVERIFY(e->findChild<QCheckBox*>("perm_owner_write")->isChecked());
        QVERIFY(!e->findChild<QCheckBox*>("perm_group_read")->isChecked());
        QCOMPARE(box.findChild<QLabel*>("permissions_value")->text(), QStringLiteral("rwsr-x--- (4750)"));
        QVERIFY(!box.changed_mode()); // not accepted yet
        box.accept();
        QCOMPARE(box.changed_mode().value_or(0), 0600u);
        PropertiesDialog same(p, "Local");
        same.accept();
        QVERIFY(!same.changed_mode());
        // An octal field that holds no mode cannot be accepted.
        PropertiesDialog partial(p, "Local");
        auto* field = partial.findChild<QLineEdit*>("octal_edit");
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(!partial.editor()->valid());
        QVERIFY(!partial.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
    }

    // A long heading is shortened in the middle: the system and the last folder stay.
    void paneHeaderElides() {
        PaneHeader h;
        h.resize(h.fontMetrics().horizontalAdvance("pallix:/home/al…/results"), 20);
        const QString full = "pallix:/home/alice/projects/very/deep/folder/results";
        h.set_heading(full);
        QCOMPARE(h.heading(), full);
        QCOMPARE(h.toolTip(), full);
        QVERIFY(h.text() != full);
        QVERIFY2(h.text().startsWith("pal") && h.text().endsWith("lts"), qPrintable(h.text()));
    }

    void queueTexts_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<quint64>("done");
        QTest::addColumn<QString>("left");
        // The time left is the remaining bytes divided by the speed. The test sets a size of
        // 100000, so 60000 bytes remain, and at 1000 per second they take 60 seconds.
        QTest::newRow("a minute") << 1000.0 << quint64(40000) << "1:00";
        // 100000 bytes at 10 per second take 10000 seconds, which is 7200 + 2760 + 40, or 2 hours,
        // 46 minutes and 40 seconds.
        QTest::newRow("an hour and more") << 10.0 << quint64(0) << "2:46:40";
        // At speed zero there is nothing sensible to divide by, so no time is shown.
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
