// The transfer queue of the file transfer window against the site's sshd: several
// transfers at once while the user browses, cancelling one, a server killed in the middle
// and the resume after it, modification times, drags between the panes, the keys,
// bookmarks across windows, and the window closing with its system window.
#include "site_test_file_transfer_support.h"

#include "client/connection/hpcclient.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/connection/ssh/error.h"
#include "client/file_transfer/resume_check.h"
#include "client/file_transfer/transfer_worker.h"
#include "client/file_transfer/window/pane_settings.h"
#include "client/widgets/cluster/cluster_window.h"
#include "client/widgets/common/settings.h"
#include "client/widgets/cluster/pallix.h"
#include "client/app/file_transfer_opener.h"
#include "client/widgets/system_window.h"
#include "site_test_cluster_support.h"
#include "tests/support/screenshot.h"

#include <QClipboard>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSpinBox>

#include <utime.h>

using namespace orben;
using namespace fttest;
using orben::test::MessageAnswers;

namespace {

// Seconds in "m:ss" or "h:mm:ss"; -1 when empty.
int seconds_of(const QString& text) {
    if (text.isEmpty())
        return -1;
    int s = 0;
    for (const QString& part : text.split(':'))
        s = s * 60 + part.toInt();
    return s;
}

void set_mtime(const QString& path, qint64 seconds) {
    utimbuf t{time_t(seconds), time_t(seconds)};
    QVERIFY(::utime(QFile::encodeName(path).constData(), &t) == 0);
}

// Drops the names of one pane onto the other pane's list, as a drag between them would.
void drag_between(QTreeView* from, QTreeView* onto) {
    std::unique_ptr<QMimeData> mime(from->model()->mimeData(from->selectionModel()->selectedRows()));
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(onto->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(onto->viewport(), &drop);
    QVERIFY(drop.isAccepted());
}

} // namespace

class TestFileTransferQueue : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(sitetest::on_site()); }

    // Three uploads and two downloads, two at a time, while the user changes directories
    // on both sides; speed and time left show while they run and are plausible; every
    // file arrives whole where it was meant to go.
    void queueRunsWhileBrowsing() {
        Window win;
        // The first of each direction is large enough to be seen running for a while (its
        // speed needs two samples a quarter of a second apart), however fast the machine.
        const auto size = [](int i) { return i == 0 ? qint64(512) << 20 : qint64(96) << 20; };
        for (int i = 0; i < 3; ++i)
            write_file(win.lpath(QStringLiteral("up%1.bin").arg(i)), size(i), quint32(10 + i));
        for (int i = 0; i < 2; ++i)
            write_file(win.rpath(QStringLiteral("down%1.bin").arg(i)), size(i), quint32(20 + i));
        QDir().mkpath(win.rpath("elsewhere/deeper"));
        QDir(win.local.path()).mkdir("landing");
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        win.open();
        win.dlg->resize(1100, 700);
        QCOMPARE(win.w<QSpinBox>("parallel_spin")->value(), 2);
        QVERIFY(select(win.local_tree(), {"up0.bin", "up1.bin", "up2.bin"}));
        win.w<QToolButton>("upload_btn")->click();
        QVERIFY(select(win.remote_tree(), {"down0.bin", "down1.bin"}));
        win.w<QToolButton>("download_btn")->click();
        TransferQueue* q = win.dlg->queue();
        QCOMPARE(q->rowCount(), 5);
        QVERIFY(q->running() <= 2);
        // Browse meanwhile: the panes answer while the queue runs.
        win.dlg->chdir_remote("elsewhere");
        QVERIFY(win.idle());
        QCOMPARE(win.dlg->model()->getcwd_remote(), win.rpath("elsewhere"));
        QVERIFY(row(win.remote_tree(), "deeper").isValid());
        win.dlg->chdir_local(win.lpath("landing"));
        QCOMPARE(win.dlg->model()->getcwd_local(), win.lpath("landing"));
        // Speed and time left of a running entry.
        bool seen = false, shot = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            ([&] {
                for (const TransferEntry& e : q->entries()) {
                    if (e.state != EntryState::Running || e.speed <= 0 || !e.size)
                        continue;
                    const int left = seconds_of(TransferQueue::time_left_text(e));
                    const double expected = double(*e.size - e.done) / e.speed;
                    // Plausible: a real rate, a time that matches it.
                    seen = e.speed > 1e5 && e.speed < 1e11 && left >= 0 && std::abs(left - expected) <= 1.0;
                    if (seen && !shot) {
                        shot = true;
                        orben::test::save_screenshot(*win.dlg, QStringLiteral("file_transfer_queue"));
                    }
                    return seen;
                }
                return false;
            }()),
            60000);
        QVERIFY(!q->index(0, TransferQueue::SPEED).data().toString().isEmpty() ||
                !q->index(1, TransferQueue::SPEED).data().toString().isEmpty());
        QVERIFY(queue_done(win, 180000));
        for (const TransferEntry& e : q->entries())
            QVERIFY2(e.state == EntryState::Done, qPrintable(e.name + ": " + state_text(e.state) + " " + e.result));
        for (int i = 0; i < 3; ++i) {
            const QString n = QStringLiteral("up%1.bin").arg(i);
            QCOMPARE(digest(win.rpath(n)), digest(win.lpath(n))); // into the directory of its time
        }
        for (int i = 0; i < 2; ++i) {
            const QString n = QStringLiteral("down%1.bin").arg(i);
            QCOMPARE(digest(win.lpath(n)), digest(win.rpath(n)));
            QVERIFY(!QFileInfo::exists(win.lpath("landing/" + n)));
        }
        // Finished entries stay until cleared.
        QCOMPARE(q->rowCount(), 5);
        win.w<QToolButton>("clear_finished_btn")->click();
        QCOMPARE(q->rowCount(), 0);
    }

    // Cancelling one running entry ends it alone; its file is under neither name on the
    // server, and the others complete.
    void cancelOneLeavesOthers() {
        Window win;
        const qint64 size = 128 << 20;
        for (const char* n : {"a.bin", "b.bin", "c.bin"})
            write_file(win.lpath(n), size, 3);
        win.open();
        win.w<QSpinBox>("parallel_spin")->setValue(3);
        QVERIFY(select(win.local_tree(), {"a.bin", "b.bin", "c.bin"}));
        win.w<QToolButton>("upload_btn")->click();
        TransferQueue* q = win.dlg->queue();
        const int b = q->row_of(q->entries()[1].id);
        QTRY_VERIFY_WITH_TIMEOUT(q->entries()[std::size_t(b)].done > 0, 30000);
        auto* view = win.w<QTreeView>("queue_view");
        view->selectionModel()->select(q->index(b, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QVERIFY(win.w("cancel_btn")->isEnabled());
        win.w<QToolButton>("cancel_btn")->click();
        QVERIFY(queue_done(win, 120000));
        QCOMPARE(q->entries()[std::size_t(b)].state, EntryState::Canceled);
        const QString canceled = q->entries()[std::size_t(b)].name;
        QVERIFY(!QFileInfo::exists(win.rpath(canceled)));
        QVERIFY(!QFileInfo::exists(win.rpath("." + canceled + ".orben-part")));
        for (const TransferEntry& e : q->entries()) {
            if (e.name == canceled)
                continue;
            QCOMPARE(e.state, EntryState::Done);
            QCOMPARE(digest(win.rpath(e.name)), digest(win.lpath(e.name)));
        }
    }

    // The server's side dies in the middle of a download: no file under the final name,
    // the entry failed with a reason. A new window offers to resume from the partial file,
    // moves only the rest, and the file is then byte for byte the server's.
    void killedServerThenResume() {
        Window win;
        const qint64 size = 256 << 20;
        write_file(win.rpath("big.bin"), size, 7);
        QProcess::execute("chown", {"alice:", win.rpath("big.bin")});
        win.open();
        TransferQueue* q = win.dlg->queue();
        bool killed = false;
        connect(q, &QAbstractItemModel::dataChanged, win.dlg, [&] {
            if (killed || q->entries().empty() || q->entries().back().done < (32 << 20))
                return;
            killed = true;
            kill_server_side(*win.ssh);
        });
        QVERIFY(select(win.remote_tree(), {"big.bin"}));
        QVERIFY(run_transfer(win, "download_btn", 120000));
        QVERIFY(killed);
        QCOMPARE(q->entries().back().state, EntryState::Failed);
        QVERIFY(!q->entries().back().result.isEmpty());
        QVERIFY(!QFileInfo::exists(win.lpath("big.bin")));
        const qint64 kept = QFileInfo(win.lpath(".big.bin.orben-part")).size();
        QVERIFY2(kept > 0 && kept < size, qPrintable(QString::number(kept)));
        win.dlg->close();

        // A new connection and window on the same directories.
        auto ssh = sitetest::connect_alice();
        auto sftp = SftpSession::open(ssh);
        sftp->chdir(win.remote);
        QPointer<FileTransferDialog> again = new FileTransferDialog(win.local.path(), sftp, [] {});
        QTRY_VERIFY_WITH_TIMEOUT(!again->model()->remote_busy(), 20000);
        AutoAnswer boxes(again, [](const AutoAnswer::Asked& a) {
            return a.title == "Resume Transfer" ? QMessageBox::Retry : QMessageBox::Cancel;
        });
        QVERIFY(select(again->remote_view(), {"big.bin"}));
        again->findChild<QToolButton*>("download_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!again->active(), 120000);
        QCOMPARE(boxes.asked.size(), 1);
        QVERIFY(boxes.asked[0].text.contains(".big.bin.orben-part"));
        QCOMPARE(boxes.asked[0].default_button, QMessageBox::Retry);
        QCOMPARE(boxes.asked[0].escape_button, QMessageBox::Ignore); // Escape skips
        const TransferEntry& e = again->queue()->entries().back();
        QCOMPARE(e.state, EntryState::Done);
        QCOMPARE(qint64(e.resumed_from), kept); // only the rest was moved
        QVERIFY(qint64(e.done - e.resumed_from) < size);
        QCOMPARE(digest(win.lpath("big.bin")), digest(win.rpath("big.bin")));
        QVERIFY(!QFileInfo::exists(win.lpath(".big.bin.orben-part")));
        again->close();
        ssh->close();
    }

    void resumeOnlyUnchangedSource_data() {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("change");
        for (bool up : {true, false}) {
            const char* way = up ? "upload" : "download";
            QTest::addRow("%s, source unchanged", way) << up << "none";
            QTest::addRow("%s, first bytes changed, size and time kept", way) << up << "start";
            QTest::addRow("%s, source rewritten", way) << up << "rewrite";
        }
    }
    // A transfer cut off by the server's end leaves a partial file; the next one resumes it
    // only when the source is provably the one it was copied from, else it offers to start
    // again and says why. The result is the source's bytes every time, never a mix.
    void resumeOnlyUnchangedSource() {
        QFETCH(bool, upload);
        QFETCH(QString, change);
        Window win;
        const qint64 size = 256 << 20;
        const QString source = upload ? win.lpath("f.bin") : win.rpath("f.bin");
        const QString landed = upload ? win.rpath("f.bin") : win.lpath("f.bin");
        write_file(source, size, 11);
        set_mtime(source, 1500000000);
        QProcess::execute("chown", {"alice:", win.rpath("f.bin")});
        const QString partial = upload ? win.rpath(".f.bin.orben-part") : win.lpath(".f.bin.orben-part");
        if (upload) {
            // What an upload cut off in the middle leaves (one that fails between two
            // progress reports cannot be timed from here): the record, then a prefix.
            write_remote_stamp(*win.sftp, win.rpath(".f.bin.orben-record"), *local_stamp(QFileInfo(source)), nullptr);
            QFile from(source), to(partial);
            QVERIFY(from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly));
            to.write(from.read(40 << 20));
            to.close();
            QProcess::execute("chown", {"alice:", partial});
        } else {
            win.open();
            TransferQueue* q = win.dlg->queue();
            bool killed = false;
            connect(q, &QAbstractItemModel::dataChanged, win.dlg, [&] {
                if (killed || q->entries().empty() || q->entries().back().done < (32 << 20))
                    return;
                killed = true;
                kill_server_side(*win.ssh);
            });
            QVERIFY(select(win.remote_tree(), {"f.bin"}));
            QVERIFY(run_transfer(win, "download_btn", 60000));
            QVERIFY(killed);
            QCOMPARE(q->entries().back().state, EntryState::Failed);
            win.dlg->close();
        }
        QVERIFY(QFileInfo(partial).size() > 0);
        if (change == "start") {
            QFile f(source);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.write(QByteArray(4096, 'x'));
            f.close();
            set_mtime(source, 1500000000);
        } else if (change == "rewrite") {
            write_file(source, size, 12); // other bytes, and the time of now
        }
        auto ssh = sitetest::connect_alice();
        auto sftp = SftpSession::open(ssh);
        sftp->chdir(win.remote);
        QPointer<FileTransferDialog> again = new FileTransferDialog(win.local.path(), sftp, [] {});
        QTRY_VERIFY_WITH_TIMEOUT(!again->model()->remote_busy(), 20000);
        AutoAnswer boxes(again, [](const AutoAnswer::Asked& a) {
            if (a.title != "Resume Transfer")
                return QMessageBox::Cancel;
            return a.text.contains("cannot be resumed") ? QMessageBox::Yes : QMessageBox::Retry;
        });
        QVERIFY(select(upload ? again->local_view() : again->remote_view(), {"f.bin"}));
        again->findChild<QToolButton*>(upload ? "upload_btn" : "download_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!again->active(), 60000);
        QCOMPARE(boxes.asked.size(), 1);
        QVERIFY2(boxes.asked[0].text.contains("cannot be resumed") == (change != "none"),
                 qPrintable(boxes.asked[0].text));
        const TransferEntry& e = again->queue()->entries().back();
        QCOMPARE(e.state, EntryState::Done);
        QCOMPARE(e.resumed_from > 0, change == "none");
        QCOMPARE(digest(landed), digest(source));
        QVERIFY(!QFileInfo::exists(partial));
        QTRY_VERIFY(!QFileInfo::exists(upload ? win.rpath(".f.bin.orben-record") : win.lpath(".f.bin.orben-record")));
        again->close();
        ssh->close();
    }

    // Modification times travel with the files, both ways; a backslash is an ordinary
    // character of a remote name here.
    void modificationTimesKept() {
        Window win;
        write_file(win.lpath("old.txt"), 1000, 1);
        set_mtime(win.lpath("old.txt"), 1000000000); // 2001-09-09
        write_file(win.rpath("older\\name.txt"), 1000, 2);
        set_mtime(win.rpath("older\\name.txt"), 900000000);
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        win.open();
        QVERIFY(select(win.local_tree(), {"old.txt"}));
        QVERIFY(run_transfer(win, "upload_btn"));
        QCOMPARE(QFileInfo(win.rpath("old.txt")).lastModified().toSecsSinceEpoch(), 1000000000);
        QVERIFY(select(win.remote_tree(), {"older\\name.txt"}));
        QVERIFY(run_transfer(win, "download_btn"));
        QCOMPARE(QFileInfo(win.lpath("older\\name.txt")).lastModified().toSecsSinceEpoch(), 900000000);
        QCOMPARE(digest(win.lpath("older\\name.txt")), digest(win.rpath("older\\name.txt")));
    }

    // Dragging rows from one pane to the other transfers them.
    void dragBetweenPanes() {
        Window win;
        write_file(win.lpath("mine.dat"), 5000, 1);
        write_file(win.rpath("theirs.dat"), 6000, 2);
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        win.open();
        QVERIFY(select(win.local_tree(), {"mine.dat"}));
        drag_between(win.local_tree(), win.remote_tree());
        QVERIFY(queue_done(win));
        QCOMPARE(digest(win.rpath("mine.dat")), digest(win.lpath("mine.dat")));
        QTRY_VERIFY(row(win.remote_tree(), "mine.dat").isValid());
        QVERIFY(select(win.remote_tree(), {"theirs.dat"}));
        drag_between(win.remote_tree(), win.local_tree());
        QVERIFY(queue_done(win));
        QCOMPARE(digest(win.lpath("theirs.dat")), digest(win.rpath("theirs.dat")));
        QTRY_VERIFY(row(win.local_tree(), "theirs.dat").isValid());
    }

    // Enter opens, Backspace and Alt+Up go up, F5 reads again, F7 makes a folder, F2
    // renames (both sides), Ctrl+L edits the path bar, the menu copies a path.
    void keys() {
        Window win;
        QDir().mkpath(win.rpath("sub/inner"));
        write_file(win.rpath("r.txt"), 10, 1);
        write_file(win.lpath("l.txt"), 10, 1);
        QDir(win.local.path()).mkdir("ldir");
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        win.open();
        QTreeView* remote = win.remote_tree();
        QTreeView* local = win.local_tree();
        auto press = [&win](QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
            QApplication::setActiveWindow(win.dlg); // a closed input dialog took it
            w->setFocus();
            QTest::keyClick(w, Qt::Key(key), mods);
        };
        remote->setCurrentIndex(row(remote, "sub"));
        press(remote, Qt::Key_Return);
        QVERIFY(win.idle());
        QTRY_COMPARE(win.dlg->model()->getcwd_remote(), win.rpath("sub"));
        press(remote, Qt::Key_Backspace);
        QTRY_COMPARE(win.dlg->model()->getcwd_remote(), win.remote);
        QVERIFY(win.idle());
        remote->setCurrentIndex(row(remote, "sub"));
        press(remote, Qt::Key_Return);
        QTRY_COMPARE(win.dlg->model()->getcwd_remote(), win.rpath("sub"));
        QVERIFY(win.idle());
        press(remote, Qt::Key_Up, Qt::AltModifier);
        QTRY_COMPARE(win.dlg->model()->getcwd_remote(), win.remote);
        QVERIFY(win.idle());
        // F5 shows what changed on the server.
        write_file(win.rpath("new.txt"), 1, 1);
        press(remote, Qt::Key_F5);
        QVERIFY(win.idle());
        QTRY_VERIFY(row(remote, "new.txt").isValid());
        // F7 on both sides.
        orben::test::on_next_modal([](QWidget* w) {
            auto* input = qobject_cast<QInputDialog*>(w);
            QVERIFY(input);
            input->setTextValue("made-remote");
            input->accept();
        });
        press(remote, Qt::Key_F7);
        QTRY_VERIFY(QFileInfo(win.rpath("made-remote")).isDir());
        orben::test::on_next_modal([](QWidget* w) {
            static_cast<QInputDialog*>(w)->setTextValue("made-local");
            static_cast<QInputDialog*>(w)->accept();
        });
        press(local, Qt::Key_F7);
        QVERIFY(QFileInfo(win.lpath("made-local")).isDir());
        // F2 on both sides.
        QVERIFY(win.idle());
        QVERIFY(select(remote, {"r.txt"}));
        orben::test::on_next_modal([](QWidget* w) {
            static_cast<QInputDialog*>(w)->setTextValue("r2.txt");
            static_cast<QInputDialog*>(w)->accept();
        });
        press(remote, Qt::Key_F2);
        QTRY_VERIFY(QFileInfo::exists(win.rpath("r2.txt")));
        QVERIFY(!QFileInfo::exists(win.rpath("r.txt")));
        QVERIFY(select(local, {"l.txt"}));
        orben::test::on_next_modal([](QWidget* w) {
            static_cast<QInputDialog*>(w)->setTextValue("l2.txt");
            static_cast<QInputDialog*>(w)->accept();
        });
        press(local, Qt::Key_F2);
        QVERIFY(QFileInfo::exists(win.lpath("l2.txt")));
        QVERIFY(row(local, "l2.txt").isValid());
        // Ctrl+L, a typed path, Enter.
        auto* bar = win.w<QLineEdit>("current_remote_dir_lbl");
        press(remote, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(bar->hasFocus());
        QCOMPARE(bar->selectedText(), win.remote);
        // A refresh in the background leaves what the user is typing alone.
        QTest::keyClicks(bar, "typed");
        win.dlg->model()->refresh_listing();
        QVERIFY(win.idle());
        QCOMPARE(bar->text(), QStringLiteral("typed"));
        bar->selectAll();
        QTest::keyClicks(bar, win.rpath("sub/inner"));
        QTest::keyClick(bar, Qt::Key_Return);
        QTRY_COMPARE(win.dlg->model()->getcwd_remote(), win.rpath("sub/inner"));
        auto* lbar = win.w<QLineEdit>("current_local_dir_lbl");
        press(local, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(lbar->hasFocus());
        QTest::keyClicks(lbar, win.lpath("ldir"));
        QTest::keyClick(lbar, Qt::Key_Return);
        QCOMPARE(win.dlg->model()->getcwd_local(), win.lpath("ldir"));
        press(local, Qt::Key_Backspace);
        QCOMPARE(QDir(win.dlg->model()->getcwd_local()).canonicalPath(), QDir(win.local.path()).canonicalPath());
    }

    // A bookmark and the last directories belong to the system and outlive the window.
    void bookmarkSurvivesRestart() {
        Window win;
        QDir().mkpath(win.rpath("marked"));
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        const QString system = QStringLiteral("test-%1").arg(QCoreApplication::applicationPid());
        win.open(system);
        win.dlg->chdir_remote("marked");
        QVERIFY(win.idle());
        QTRY_COMPARE(win.dlg->model()->getcwd_remote(), win.rpath("marked"));
        win.dlg->add_bookmark();
        QCOMPARE(win.dlg->bookmarks(), QStringList{win.rpath("marked")});
        win.dlg->close();
        QTRY_VERIFY(!win.dlg);
        // As the next run of the program reads it: the store on disk, a new window.
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "veltrane", "pallix_client");
        QCOMPARE(store.value(PaneSettings::key_for(system, "bookmarks")).toStringList(),
                 QStringList{win.rpath("marked")});
        QVERIFY(PaneSettings::key_for(system, "bookmarks").startsWith(Settings::key({})));
        PaneSettings next(system);
        QCOMPARE(next.bookmarks(), QStringList{win.rpath("marked")});
        QCOMPARE(next.last_remote_dir(), win.rpath("marked"));
        QCOMPARE(next.last_local_dir(), win.local.path());
        // The closed window closed its SFTP session; the next one gets its own.
        QPointer<FileTransferDialog> again = new FileTransferDialog(
            win.local.path(), SftpSession::open(win.ssh), [] {}, nullptr, system, next.last_remote_dir());
        QTRY_COMPARE_WITH_TIMEOUT(again->model()->getcwd_remote(), win.rpath("marked"), 20000);
        QCOMPARE(again->bookmarks(), QStringList{win.rpath("marked")});
        again->close();
        PaneSettings(system).remove_bookmark(win.rpath("marked"));
    }

    // Closing the system window (which the key pull and the login window's close do too)
    // closes the transfer window. A lost connection leaves it open with its queue waiting
    // (the partial file kept), the remote side shown disconnected, and no longer tied to the
    // old system window; closing it then asks nothing and tells of nothing.
    void closesWithItsSystemWindow() {
        set_default_file_transfer_opener(&open_transfer_window); // as the application does
        auto alice = cluster_site::log_in(cluster_site::PALLIX, cluster_site::site::ALICE);
        std::unique_ptr<SystemWindow> window(make_pallix(alice, nullptr));
        auto* cluster = static_cast<ClusterWindow*>(window.get());
        QTRY_VERIFY_WITH_TIMEOUT(!cluster->busy(), 30000);
        cluster->findChild<QAbstractButton*>("btn_file_transfer_hpc")->click();
        QTRY_VERIFY_WITH_TIMEOUT(cluster->file_transfer_window(), 30000);
        QPointer<QWidget> transfer = cluster->file_transfer_window();
        QVERIFY(qobject_cast<FileTransferDialog*>(transfer.data()));
        QCOMPARE(transfer->windowTitle(), QStringLiteral("File Transfer \u2014 Pallix (alice)"));
        auto* dialog = qobject_cast<FileTransferDialog*>(transfer.data());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->model()->getcwd_remote().isEmpty(), 20000);
        QCOMPARE(dialog->remote_heading(), "pallix:" + dialog->model()->getcwd_remote()); // the system's name
        window->close();
        QTRY_VERIFY(!transfer);

        Window win;
        write_file(win.rpath("slow.bin"), 256 << 20, 4);
        QProcess::execute("chown", {"alice:", win.rpath("slow.bin")});
        write_file(win.lpath("local.txt"), 100, 5);
        win.open();
        SystemWindow owner;
        HpcConnection connection(win.ssh, ConnectionInfo{}, nullptr);
        bind_transfer_window(win.dlg, &owner, &connection);
        QVERIFY(select(win.remote_tree(), {"slow.bin"}));
        TransferQueue* q = win.dlg->queue();
        // Held once the first bytes are there, so that it is cut in the middle however fast.
        std::optional<StoppedServer> held;
        connect(q, &QAbstractItemModel::dataChanged, win.dlg, [&] {
            if (!held && !q->entries().empty() && q->entries().back().done > 0)
                held.emplace();
        });
        win.w<QToolButton>("download_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(held, 10000);
        QPointer<FileTransferDialog> dlg = win.dlg;
        QSignalSpy finished(q, &TransferQueue::entry_finished);
        win.ssh->close(); // as a lost connection leaves it
        emit connection.connection_lost(QStringLiteral("no answer to keep-alives"));
        QCOMPARE(q->entries().back().state, EntryState::Disconnected);
        QVERIFY(dlg->waiting_for_connection());
        QCOMPARE(dlg->running_transfers(), 0);
        auto* notice = dlg->findChild<QLabel*>("remote_disconnected_lbl");
        QVERIFY(notice && notice->isVisible());
        QVERIFY2(notice->text().contains("no answer to keep-alives"), qPrintable(notice->text()));
        QVERIFY(!dlg->remote_view()->isEnabled());
        QVERIFY(!win.w<QWidget>("remote_groupbox")->isEnabled());
        QVERIFY(dlg->local_view()->isEnabled());
        QVERIFY(select(dlg->local_view(), {"local.txt"}));
        QVERIFY(!win.w<QToolButton>("upload_btn")->isEnabled());
        QVERIFY(dlg->findChild<QAction*>("delete_local_btn")->isEnabled());
        // The stopped worker's end is not the entry's, and the old system window has no
        // say any more.
        QTest::qWait(500);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(q->entries().back().state, EntryState::Disconnected);
        QCOMPARE(q->data(q->index(0, TransferQueue::STATE), Qt::DisplayRole).toString(),
                 QString("Waiting for connection"));
        emit owner.close_signal();
        QVERIFY(dlg && dlg->isVisible());
        QVERIFY(QFileInfo(win.lpath(".slow.bin.orben-part")).size() > 0);

        MessageAnswers answers;
        QVERIFY(dlg->close());
        QCOMPARE(answers.shown().size(), 0);
        QTRY_VERIFY(!dlg);
        QCOMPARE(win.closed_calls, 1);
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<QMessageBox*>(w) || !w->isVisible(), "nothing to tell after a close");
    }

    // The close question counts what really runs: No keeps the window and its download;
    // once the connection is gone the same close asks nothing, fails the entry and says so.
    void closeQuestionOnlyWhileRunning() {
        Window win;
        write_file(win.rpath("slow.bin"), 128 << 20, 5);
        QProcess::execute("chown", {"alice:", win.rpath("slow.bin")});
        win.open();
        QVERIFY(select(win.remote_tree(), {"slow.bin"}));
        win.w<QToolButton>("download_btn")->click();
        TransferQueue* q = win.dlg->queue();
        QTRY_VERIFY_WITH_TIMEOUT(q->entries().back().state == EntryState::Running, 10000);
        QCOMPARE(win.dlg->running_transfers(), 1);
        {
            MessageAnswers answers;
            answers.answer("no");
            QVERIFY(!win.dlg->close());
            QCOMPARE(answers.shown().size(), 1);
            QCOMPARE(answers.shown()[0].text, QString("1 transfer not finished yet. Cancel and close?"));
        }
        QVERIFY(win.dlg->isVisible());
        QCOMPARE(q->entries().back().state, EntryState::Running);
        QCOMPARE(win.closed_calls, 0);

        win.ssh->close(); // as a lost connection leaves it, before anyone was told
        QCOMPARE(win.dlg->running_transfers(), 0);
        QPointer<FileTransferDialog> dlg = win.dlg;
        MessageAnswers answers;
        QVERIFY(dlg->close());
        QCOMPARE(answers.shown().size(), 0);
        QCOMPARE(q->entries().back().state, EntryState::Failed);
        QTRY_VERIFY(!dlg);
        QCOMPARE(win.closed_calls, 1);
        bool told = false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->text().contains("slow.bin") && box->text().contains("connection")) {
                told = true;
                box->close();
            }
        }
        QVERIFY(told);
    }
};

FT_SITE_MAIN(TestFileTransferQueue)
#include "site_test_file_transfer_queue.moc"
