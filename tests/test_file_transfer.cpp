// The file transfer window's pure parts: row ordering, safe local names, remote path
// helpers, the drive list choice and the answer queue.
#include "client/file_transfer/blocking_queue.h"
#include "client/file_transfer/drives.h"
#include "client/file_transfer/safe_path.h"
#include "client/file_transfer/window/tree_item.h"

#include <QApplication>
#include <QTest>
#include <QTreeWidget>

#include <thread>

using namespace orben;

class TestFileTransfer : public QObject {
    Q_OBJECT
private slots:
    void textOrdering_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("less");
        QTest::newRow("numbers by value") << "9" << "10" << true;
        QTest::newRow("numbers by value, reversed") << "10" << "9" << false;
        QTest::newRow("fraction and sign") << "-1.5" << "0.25" << true;
        QTest::newRow("exponent") << "1e3" << "999" << false;
        QTest::newRow("number against text is textual") << "10" << "a" << true;
        QTest::newRow("text by code point") << "Z" << "a" << true;
        QTest::newRow("case sensitive") << "a" << "Z" << false;
        QTest::newRow("partial number is text") << "10b" << "9" << true;
        QTest::newRow("times chronologically") << "2026-01-02 00:00:00" << "2026-01-10 00:00:00" << true;
        QTest::newRow("equal") << "abc" << "abc" << false;
    }
    void textOrdering() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, less);
        QCOMPARE(tree_text_less(a, b), less);
    }

    // Names 10, 9 and a sort as 9, 10, a in a real tree.
    void treeSortsRows() {
        QTreeWidget tree;
        tree.setColumnCount(3);
        tree.setSortingEnabled(true);
        for (const char* n : {"a", "10", "9"})
            tree.addTopLevelItem(new TreeItem(QString::fromLatin1(n), {}, QStringLiteral("1"), false));
        tree.sortByColumn(0, Qt::AscendingOrder);
        QStringList order;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            order << tree.topLevelItem(i)->text(0);
        QCOMPARE(order, (QStringList{"9", "10", "a"}));
        // Sizes sort numerically in their own column.
        auto* big = new TreeItem(QStringLiteral("b"), {}, QStringLiteral("100"), true);
        tree.addTopLevelItem(big);
        tree.sortByColumn(2, Qt::DescendingOrder);
        QCOMPARE(tree.topLevelItem(0), big);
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
        QTest::newRow("backslash") << "..\\x" << false;
        QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
    }
    void safeNames() {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(is_safe_entry_name(name), safe);
        const std::optional<QString> joined = safe_local_child(QStringLiteral("/dest"), name);
        QCOMPARE(joined.has_value(), safe);
        if (joined)
            QCOMPARE(*joined, QStringLiteral("/dest/") + name);
    }

    void remotePaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("parent");
        QTest::newRow("nested") << "/home/alice/dir" << "dir" << "/home/alice";
        QTest::newRow("trailing slash") << "/home/alice/" << "alice" << "/home";
        QTest::newRow("top") << "/home" << "home" << "/";
        QTest::newRow("root") << "/" << "" << "/";
        QTest::newRow("relative") << "file" << "file" << "/";
    }
    void remotePaths() {
        QFETCH(QString, path);
        QFETCH(QString, base);
        QFETCH(QString, parent);
        QCOMPARE(remote_basename(path), base);
        QCOMPARE(remote_parent(path), parent);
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
        QTest::newRow("windows: every drive") << int(Platform::WINDOWS)
                                              << QStringList{"/", "/proc", "/home", "/mnt/share", "/snap/x"};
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

    void queueClearDropsMarks() {
        BlockingQueue<bool> q;
        q.put(true);
        q.put(true);
        q.clear();
        QVERIFY(q.empty());
        QVERIFY(!q.try_take());
    }
};

QTEST_MAIN(TestFileTransfer)
#include "test_file_transfer.moc"
