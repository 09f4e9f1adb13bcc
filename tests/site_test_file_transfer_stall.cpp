// The file transfer window while the server does not answer (its SSH session processes
// stopped, as a stalled link looks to the client): Cancel ends an entry at once whatever
// it was waiting for, a remote delete can be cancelled, and closing the window hides it at
// once without holding up the GUI thread.
#include "site_test_file_transfer_support.h"

#include "client/connection/ssh/session.h"

#include <sys/stat.h>

using namespace orben;
using namespace fttest;
using orben::test::MessageAnswers;

namespace {

const TransferEntry& last_entry(Window& win) { return win.dlg->queue()->entries().back(); }

// The SFTP servers of user's sessions. The site's sshd serves SFTP in-process
// (internal-sftp): each subsystem channel is a child of the session's process, with the
// same command line ("sshd: user@...").
QList<int> sftp_servers(const QString& user) {
    const QByteArray prefix = "sshd: " + user.toUtf8() + "@";
    QMap<int, int> parent_of; // the user's session processes and their children
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (entry.toInt() <= 0 || !cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().startsWith(prefix) ||
            !status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("PPid:"))
                parent_of[entry.toInt()] = line.simplified().split(' ').value(1).toInt();
    }
    QList<int> servers;
    for (auto it = parent_of.begin(); it != parent_of.end(); ++it)
        if (parent_of.contains(it.value()))
            servers << it.key();
    return servers;
}

} // namespace

class TestFileTransferStall : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(sitetest::on_site()); }

    void cancelWhileStalled_data() {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("stop_first"); // the server stops before the entry starts
        QTest::newRow("upload, no answer from the start") << true << qint64(1 << 20) << true;
        QTest::newRow("download, no answer from the start") << false << qint64(1 << 20) << true;
        QTest::newRow("upload over several sessions, in the middle") << true << qint64(1LL << 30) << false;
        QTest::newRow("download over several sessions, in the middle") << false << qint64(1LL << 30) << false;
    }
    // Cancel answers within a second and leaves nothing of the file behind; once the
    // server answers again, the window's session works.
    void cancelWhileStalled() {
        QFETCH(bool, upload);
        QFETCH(qint64, size);
        QFETCH(bool, stop_first);
        Window win;
        sparse_file(upload ? win.lpath("big") : win.rpath("big"), size);
        QProcess::execute("chown", {"alice:", win.rpath("big")});
        win.open();
        if (!upload) {
            QVERIFY(QDir(win.local.path()).mkdir("down"));
            win.dlg->chdir_local(win.lpath("down"));
        }
        QVERIFY(select(upload ? win.local_tree() : win.remote_tree(), {"big"}));
        std::unique_ptr<StoppedServer> server;
        if (stop_first)
            server = std::make_unique<StoppedServer>();
        win.w<QToolButton>(upload ? "upload_btn" : "download_btn")->click();
        if (!stop_first) {
            QTRY_VERIFY_WITH_TIMEOUT(last_entry(win).done > 0, 20000);
            server = std::make_unique<StoppedServer>();
        }
        QVERIFY(server->stopped_any());
        QTest::qWait(300); // the entry now waits for answers that do not come
        QCOMPARE(last_entry(win).state, EntryState::Running);
        GuiTicker ticker;
        const int ticks = ticker.ticks();
        std::future<int> later = ticker.ticks_within(1000);
        win.dlg->queue()->cancel(last_entry(win).id);
        QTRY_COMPARE_WITH_TIMEOUT(last_entry(win).state, EntryState::Canceled, 1000);
        QVERIFY2(GuiTicker::count_of(later) > ticks + 10, "the GUI thread stopped turning");
        server->resume();
        // Nothing of the file at the destination, under any name (the upload's removal
        // goes out without waiting, so it lands once the server answers again).
        const QString destination = upload ? win.remote : win.lpath("down");
        const auto files = QDir::Files | QDir::Hidden | QDir::System;
        QTRY_COMPARE_WITH_TIMEOUT(QDir(destination).entryList(files), QStringList(), 5000);
        QVERIFY(win.reread());
        QCOMPARE(names(win.remote_tree()), upload ? QStringList() : QStringList{"big"});
    }

    // A remote delete waiting for the server ends on Cancel All.
    void cancelDeleteWhileStalled() {
        Window win;
        QVERIFY(QDir().mkpath(win.rpath("tree")));
        for (int i = 0; i < 50; ++i)
            write_file(win.rpath(QStringLiteral("tree/f%1").arg(i)), 10, quint32(i));
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        win.open();
        QVERIFY(select(win.remote_tree(), {"tree"}));
        QSignalSpy status(win.dlg->model(), &SftpItemModel::status_update);
        QSignalSpy complete(win.dlg->model(), &SftpItemModel::delete_complete);
        MessageAnswers answers;
        answers.answer(QStringLiteral("yes"));
        StoppedServer server;
        QVERIFY(server.stopped_any());
        win.w<QToolButton>("delete_remote_btn")->click();
        QTest::qWait(300);
        QVERIFY(complete.isEmpty());
        QVERIFY(win.w("cancel_all_btn")->isEnabled());
        win.w<QToolButton>("cancel_all_btn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 1000);
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("Remote delete canceled."));
        server.resume();
        QVERIFY(QFileInfo(win.rpath("tree")).isDir()); // nothing was removed in the end
    }

    void specialFilesSkipped_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }
    // A named pipe in a folder is listed but never opened: the folder's other files move,
    // the entry says what was skipped and why, and browsing goes on.
    void specialFilesSkipped() {
        QFETCH(bool, upload);
        Window win;
        const QString root = upload ? win.lpath("d") : win.rpath("d");
        QVERIFY(QDir().mkpath(root));
        write_file(root + "/file", 5000, 1);
        QCOMPARE(::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0644), 0);
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        win.open();
        if (!upload) {
            QVERIFY(QDir(win.local.path()).mkdir("down"));
            win.dlg->chdir_local(win.lpath("down"));
        }
        QVERIFY(select(upload ? win.local_tree() : win.remote_tree(), {"d"}));
        QVERIFY(run_transfer(win, upload ? "upload_btn" : "download_btn", 20000));
        QCOMPARE(last_entry(win).state, EntryState::Done);
        QCOMPARE(last_entry(win).result, QStringLiteral("some entries skipped (pipe is a named pipe)"));
        const QString landed = upload ? win.rpath("d") : win.lpath("down/d");
        QCOMPARE(digest(landed + "/file"), digest(root + "/file"));
        QVERIFY(!QFileInfo::exists(landed + "/pipe"));
        win.dlg->chdir_remote(win.rpath("d"));
        QVERIFY(win.idle(3000));
        QCOMPARE(win.dlg->model()->getcwd_remote(), win.rpath("d"));
        QCOMPARE(names(win.remote_tree()), upload ? QStringList{"file"} : QStringList({"file", "pipe"}));
    }

    // A request the server never answers does not leave the window stuck: the session is
    // replaced by a new one on the same connection, the status line says so, and the
    // listing works again.
    void stuckSessionIsReplaced() {
        Window win;
        write_file(win.rpath("here"), 10, 1);
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        win.open();
        const QList<int> stuck = sftp_servers(sitetest::kAlice);
        QCOMPARE(stuck.size(), 1); // the window's session
        for (int pid : stuck)
            ::kill(pid, SIGSTOP);
        win.dlg->model()->refresh_listing();
        QTRY_VERIFY_WITH_TIMEOUT(win.status().contains("now uses a new SFTP session"), 20000);
        QVERIFY(win.dlg->model()->client() != win.sftp);
        QVERIFY(win.idle(5000));
        write_file(win.rpath("later"), 10, 2);
        QVERIFY(win.reread());
        QCOMPARE(names(win.remote_tree()), QStringList({"here", "later"}));
        for (int pid : stuck)
            ::kill(pid, SIGCONT);
    }

    void closeWhileStalled_data() {
        QTest::addColumn<bool>("transfer"); // a download runs; else a listing is being read
        QTest::newRow("a download running") << true;
        QTest::newRow("a listing being read") << false;
    }
    // Closing the window while the server does not answer: it is gone from the screen at
    // once, its entries are cancelled, the GUI thread never waits; the window itself goes
    // once its work has ended.
    void closeWhileStalled() {
        QFETCH(bool, transfer);
        Window win;
        sparse_file(win.rpath("big"), 1LL << 30);
        QProcess::execute("chown", {"alice:", win.rpath("big")});
        win.open();
        QVERIFY(select(win.remote_tree(), {"big"}));
        if (transfer) {
            win.w<QToolButton>("download_btn")->click();
            QTRY_VERIFY_WITH_TIMEOUT(last_entry(win).done > 0, 20000);
        }
        StoppedServer server;
        QVERIFY(server.stopped_any());
        if (!transfer) {
            win.dlg->model()->refresh_listing();
            QVERIFY(win.dlg->model()->remote_busy());
        }
        QTest::qWait(300);
        MessageAnswers answers;
        if (transfer)
            answers.answer(QStringLiteral("yes")); // cancel the transfers and close
        QPointer<FileTransferDialog> dlg = win.dlg;
        std::optional<EntryState> outcome;
        connect(win.dlg->queue(), &TransferQueue::entry_finished, this,
                [&](int, Direction, EntryState state) { outcome = state; });
        GuiTicker ticker;
        const int ticks = ticker.ticks();
        std::future<int> later = ticker.ticks_within(1000);
        QTimer::singleShot(0, dlg, [dlg] { dlg->close(); });
        QTRY_VERIFY_WITH_TIMEOUT(win.closed_calls == 1 && (!dlg || !dlg->isVisible()), 1000);
        if (transfer)
            QTRY_VERIFY_WITH_TIMEOUT(outcome == EntryState::Canceled, 1000);
        QVERIFY2(GuiTicker::count_of(later) > ticks + 10, "the GUI thread stopped turning");
        server.resume();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg, 10000);
        QVERIFY(!QFileInfo::exists(win.lpath("big")));
        QVERIFY(!QFileInfo::exists(win.lpath(".big.orben-part")));
    }
};

FT_SITE_MAIN(TestFileTransferStall)
#include "site_test_file_transfer_stall.moc"
