// The file transfer window against the site's sshd: transfers of whole trees, the
// overwrite and delete questions, cancellation, failures, and the window's own rules.
#include "site_test_file_transfer_support.h"

#include "client/connection/ssh/channel.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/connection/ssh/error.h"
#include "client/file_transfer/download.h"
#include "client/file_transfer/upload.h"
#include "tests/support/accessibility.h"
#include "tests/support/screenshot.h"
#include "tests/support/translation_walk.h"

#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QMimeData>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QProgressBar>
#include <QThreadPool>

#include <future>

using namespace orben;
using namespace fttest;
using orben::test::MessageAnswers;

namespace {

// A tree with hidden entries, links (followed by the walks) and a large file.
void make_tree(const QString& root, qint64 large) {
    QDir d(root);
    d.mkpath(QStringLiteral("tree/sub/.hidden_dir"));
    write_file(d.filePath("tree/large.bin"), large, 1);
    write_file(d.filePath("tree/.hidden"), 100, 2);
    write_file(d.filePath("tree/sub/small"), 5000, 3);
    write_file(d.filePath("tree/sub/.hidden_dir/inner"), 77, 4);
    // Opening for writing creates the file; the temporary QFile closes it again, leaving zero
    // bytes.
    QFile(d.filePath("tree/empty")).open(QIODevice::WriteOnly);
    // Both link targets are relative to the tree directory, so they resolve inside the tree
    // wherever root lies.
    QFile::link(QStringLiteral("sub/small"), d.filePath("tree/link_to_file"));
    QFile::link(QStringLiteral("sub"), d.filePath("tree/link_to_dir"));
}

// Takes the first argument of each recorded emission, so the spied signal must carry its text
// first.
QStringList spied_texts(const QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toString();
    return out;
}

// Same name as the overload for QSignalSpy, so that tests read their status lines alike whichever
// recorder they use.
QStringList spied_texts(const StatusLines& lines) { return lines.texts; }

} // namespace

namespace {
// A process of user's SSH sessions ("sshd: user@..."), 0 when there is none.
int sshd_of(const QString& user) {
    // sshd rewrites its command line to a title such as "sshd: alice@notty", so the start of
    // /proc/PID/cmdline tells whose session a process serves. The "@" keeps a user name from
    // matching a longer one that begins the same way.
    const QByteArray prefix = "sshd: " + user.toUtf8() + "@";
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // toInt() gives 0 for entries that are not process ids, such as "self" or "..", which
        // drops them. A process that ended since the listing fails to open and is passed over.
        if (entry.toInt() > 0 && f.open(QIODevice::ReadOnly) && f.readAll().startsWith(prefix))
            return entry.toInt();
    }
    return 0;
}
} // namespace

// The remote directory is reachable both through SFTP and as a plain path, so tests prepare and
// check the server's side directly with rpath() and leave just the step under test to the window.
// The usual course is to write files, hand the remote ones to alice with chown, open the window,
// select rows, run the transfer or deletion, then compare digests, status lines and the queue's
// last entry. Changes made behind an open window need reread() or a refresh before their rows can
// be selected.
class TestFileTransferSite : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row; when it fails, that function
    // is not run.
    void init() { QVERIFY(sitetest::on_site()); }

    void uploadAndDownloadTree() {
        Window win;
        // The large file is 48 << 20 = 50331648 bytes. The tree is made before open(), so the
        // first listing already holds it.
        make_tree(win.local.path(), 48 << 20);
        win.open();
        QVERIFY(select(win.local_tree(), {"tree"}));
        QVERIFY(run_transfer(win, "upload_btn"));
        QCOMPARE(tree_difference(win.lpath("tree"), win.rpath("tree")), QString());
        QVERIFY(row(win.remote_tree(), "tree").isValid()); // the listing was read again
        // Download it back, together with a remote link to a directory (followed).
        QVERIFY(QFile::link(QStringLiteral("tree/sub"), win.rpath("rlink")));
        // Downloading into a second, empty directory avoids the overwrite questions that the
        // original tree would raise, and leaves that tree intact for the comparison.
        QTemporaryDir back;
        win.dlg->chdir_local(back.path());
        // The link was made past the window, so its row exists only after the remote listing is
        // read again.
        QVERIFY(win.reread());
        QVERIFY(select(win.remote_tree(), {"tree", "rlink"}));
        QVERIFY(run_transfer(win, "download_btn"));
        QCOMPARE(tree_difference(win.lpath("tree"), back.filePath("tree")), QString());
        // The link arrives as a real directory under its own name, with the content of the
        // directory it points to.
        QCOMPARE(tree_difference(win.lpath("tree/sub"), back.filePath("rlink")), QString());
        // The local pane shows the new entries without Refresh.
        QCOMPARE(names(win.local_tree()), (QStringList{"rlink", "tree"}));
    }

    void overwriteQuestions_data() {
        // answers: "name=key" for each question expected, in any order (the file system
        // decides the order of a directory's entries).
        QTest::addColumn<QStringList>("answers");
        // Names relative to d. The test looks at a, b and s/c in every row, so a name missing here
        // asserts that the remote file did not take the local content.
        QTest::addColumn<QStringList>("newer"); // remote files that hold the local content after
        QTest::addColumn<bool>("canceled");
        // A declined directory is not entered: no question comes for a or s, and even b, which
        // nothing on the server stands in the way of, is not sent.
        QTest::newRow("No skips the directory and its content") << QStringList{"d=no"} << QStringList{} << false;
        // b is absent on the server and is sent without a question. Declining s settles s/c as
        // well, so c does not appear among the questions.
        QTest::newRow("Yes merges and asks inside")
            << QStringList{"d=yes", "a=yes", "s=no"} << QStringList{"a", "b"} << false;
        // Declining a holds for that one file: b still goes up, and s and c are still asked about.
        QTest::newRow("Yes merges, inside No")
            << QStringList{"d=yes", "a=no", "s=yes", "c=yes"} << QStringList{"b", "s/c"} << false;
        QTest::newRow("YesToAll answers the rest")
            << QStringList{"d=yestoall"} << QStringList{"a", "b", "s/c"} << false;
        QTest::newRow("Cancel ends the upload") << QStringList{"d=cancel"} << QStringList{} << true;
        // An empty key makes the answering code below press Escape instead of a button; the
        // outcome has to equal that of Cancel.
        QTest::newRow("Escape cancels") << QStringList{"d="} << QStringList{} << true;
    }
    void overwriteQuestions() {
        QFETCH(QStringList, answers);
        QFETCH(QStringList, newer);
        QFETCH(bool, canceled);
        Window win;
        for (const char* f : {"d/a", "d/b", "d/s/c"}) {
            QDir().mkpath(QFileInfo(win.lpath(f)).path());
            write_file(win.lpath(f), 1000, 10);
        }
        // The server starts with d, d/a, d/s and d/s/c but no d/b. Its files hold 10 bytes against
        // 1000 locally, so an overwritten file cannot be confused with a kept one.
        QDir().mkpath(win.rpath("d/s"));
        write_file(win.rpath("d/a"), 10, 20);
        write_file(win.rpath("d/s/c"), 10, 20);
        // The colon with no group after it also sets the group to alice's login group.
        QProcess::execute("chown", {"-R", "alice:", win.rpath("d")});
        win.open();
        // "a=yes" becomes the key a with the value yes, and "d=" becomes d with an empty value.
        QMap<QString, QString> by_name;
        for (const QString& a : answers)
            by_name[a.section('=', 0, 0)] = a.section('=', 1);
        QStringList asked;
        // Collected in a flag because a failing QVERIFY does a plain return, which a lambda that
        // has to return a button cannot do.
        bool texts_ok = true;
        AutoAnswer boxes(win.dlg, [&](const AutoAnswer::Asked& q) {
            // "<destination path> exists. Overwrite?", both sides in the details.
            const QString path = q.text.section(QStringLiteral(" exists. Overwrite?"), 0, 0);
            // Just the last part of the path is kept, so the question about d/s/c is recorded as
            // "c". This works because no two entries of the tree share a name.
            const QString name = path.mid(path.lastIndexOf('/') + 1);
            asked << name;
            texts_ok &= q.title == "Confirm Overwrite" && path.startsWith(win.remote + "/d") &&
                        q.details.startsWith("Existing: ") && q.details.contains("\nNew: ") &&
                        q.default_button == QMessageBox::No && q.escape_button == QMessageBox::Cancel;
            // A question about a name without an answer also gets Escape. It cannot pass
            // unnoticed, since the extra name then breaks the comparison of asked with expected.
            const QString key = by_name.value(name);
            return key.isEmpty() ? QMessageBox::Escape : button_for_key(key);
        });
        StatusLines status(win.dlg->model());
        QVERIFY(select(win.local_tree(), {"d"}));
        QVERIFY(run_transfer(win, "upload_btn"));
        QVERIFY(texts_ok);
        // QMap returns its keys sorted and asked is sorted too, so order does not matter, but a
        // missing, additional or repeated question does.
        QStringList expected = by_name.keys();
        asked.sort();
        QCOMPARE(asked, expected);
        for (const char* f : {"a", "b", "s/c"}) {
            const QString name = QString::fromLatin1(f);
            const bool is_new = digest(win.rpath("d/" + name)) == digest(win.lpath("d/" + name));
            QVERIFY2(is_new == newer.contains(name), f);
        }
        QCOMPARE(spied_texts(status).contains("Upload canceled."), canceled);
        // The entry stands for the whole selected directory: it is Skipped when d itself was
        // declined, yet Done when d was merged and some files inside were declined.
        const EntryState outcome = canceled               ? EntryState::Canceled
                                   : by_name["d"] == "no" ? EntryState::Skipped
                                                          : EntryState::Done;
        QCOMPARE(win.dlg->queue()->entries().back().state, outcome);
        if (by_name.value("d") == "yestoall") {
            // A later upload asks again: YesToAll lasted one operation.
            by_name = {{"d", "no"}};
            // The lambda given to AutoAnswer holds by_name and asked by reference, so the new
            // answer and the emptied list apply to the second upload without another AutoAnswer.
            asked.clear();
            QVERIFY(run_transfer(win, "upload_btn"));
            QCOMPARE(asked, QStringList{"d"});
        }
    }

    void cancelLargeFile_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }
    // Cancel in the middle of a large file: nothing under the final name, no partial file
    // left, and the next transfer is not canceled by a left-over mark.
    void cancelLargeFile() {
        QFETCH(bool, upload);
        Window win;
        // 256 << 20 is 268435456 bytes, large enough for progress to be reported, and the cancel
        // to arrive, while the file is still under way.
        const qint64 size = 256 << 20;
        write_file(upload ? win.lpath("big") : win.rpath("big"), size, 5);
        // In the upload row the remote file does not exist yet. chown then just fails, and its
        // exit status is deliberately not looked at.
        QProcess::execute("chown", {"alice:", win.rpath("big")});
        win.open();
        if (!upload) {
            QVERIFY(QDir(win.local.path()).mkdir("down"));
            win.dlg->chdir_local(win.lpath("down"));
        }
        TransferQueue* q = win.dlg->queue();
        // Cancels from the progress notification once bytes have moved, so the transfer is stopped
        // in its middle and not before it began. Later changes of the entry may call cancel()
        // again for the same id, which does no harm to the outcome checked here.
        connect(q, &QAbstractItemModel::dataChanged, win.dlg, [&] {
            if (!q->entries().empty() && q->entries().back().done > 0)
                q->cancel(q->entries().back().id);
        });
        StatusLines status(win.dlg->model());
        QVERIFY(select(upload ? win.local_tree() : win.remote_tree(), {"big"}));
        QVERIFY(run_transfer(win, upload ? "upload_btn" : "download_btn"));
        QCOMPARE(q->entries().back().state, EntryState::Canceled);
        QCOMPARE(spied_texts(status).last(),
                 upload ? QStringLiteral("Upload canceled.") : QStringLiteral("Download canceled."));
        const QString final_name = upload ? win.rpath("big") : win.lpath("down/big");
        // While it is under way the data sits beside its destination as ".NAME.orben-part", which
        // is why both the final and this name are checked.
        const QString partial = upload ? win.rpath(".big.orben-part") : win.lpath("down/.big.orben-part");
        QVERIFY(!QFileInfo::exists(final_name));
        QVERIFY(!QFileInfo::exists(partial));
        // Without this the handler above would cancel the small transfer too, and the test could
        // not tell that from a mark left over from the first one.
        QObject::disconnect(q, &QAbstractItemModel::dataChanged, win.dlg, nullptr);
        write_file(upload ? win.lpath("small") : win.rpath("small"), 3000, 6);
        QProcess::execute("chown", {"alice:", win.rpath("small")});
        // The small file was written past the window: the download needs the new remote listing
        // and the upload the new local one.
        QVERIFY(win.reread());
        win.dlg->_refresh_local();
        QVERIFY(select(upload ? win.local_tree() : win.remote_tree(), {"small"}));
        // Drops the lines of the canceled transfer, whose "canceled" would otherwise fail the
        // check below.
        status.clear();
        QVERIFY(run_transfer(win, upload ? "upload_btn" : "download_btn"));
        QVERIFY2(!spied_texts(status).join('|').contains("canceled"), qPrintable(spied_texts(status).join('|')));
        QCOMPARE(digest(win.rpath("small")), digest(upload ? win.lpath("small") : win.lpath("down/small")));
    }

    void longNameBothWays_data() {
        QTest::addColumn<qint64>("size");
        QTest::newRow("small") << qint64(5000);
        QTest::newRow("over several sessions") << qint64(40 << 20);
    }
    // A name of 250 bytes, whose temporary names would not fit as ".NAME.orben-part", moves
    // both ways, and nothing temporary stays on either side.
    void longNameBothWays() {
        QFETCH(qint64, size);
        Window win;
        // 246 letters and ".bin" make 250 bytes, within the usual limit of 255 for a file name.
        // With the leading dot and the 11 bytes of ".orben-part" it would be 262, so a shorter
        // temporary name is needed.
        const QString name = QString(246, 'n') + ".bin";
        QCOMPARE(name.toUtf8().size(), 250);
        write_file(win.lpath(name), size, 3);
        // The way back goes to its own directory, so the download meets no file of that name and
        // the two copies can be compared.
        QVERIFY(QDir(win.local.path()).mkdir("back"));
        win.open();
        TransferQueue* q = win.dlg->queue();
        QVERIFY(select(win.local_tree(), {name}));
        QVERIFY(run_transfer(win, "upload_btn"));
        QCOMPARE(q->entries().back().state, EntryState::Done);
        QCOMPARE(digest(win.rpath(name)), digest(win.lpath(name)));
        win.dlg->chdir_local(win.lpath("back"));
        QVERIFY(win.reread());
        QVERIFY(select(win.remote_tree(), {name}));
        QVERIFY(run_transfer(win, "download_btn"));
        QCOMPARE(q->entries().back().state, EntryState::Done);
        QCOMPARE(digest(win.lpath("back/" + name)), digest(win.lpath(name)));
        // Hidden is needed to see names that begin with a dot, as the temporary ones do; without
        // it a left-over would go unnoticed. The directory "back" is not listed because Dirs is
        // left out.
        const auto files = QDir::Files | QDir::Hidden | QDir::System;
        // Polled, so a temporary file that vanishes shortly after the entry turns Done is still
        // accepted on the server's side.
        QTRY_COMPARE(QDir(win.remote).entryList(files), QStringList{name});
        QCOMPARE(QDir(win.lpath("back")).entryList(files), QStringList{name});
    }

    void fullDiskSaysSo_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }
    // A destination whose file system fills up (a small tmpfs of this namespace) fails the
    // entry with that reason, in the entry and on the status line.
    void fullDiskSaysSo() {
        QFETCH(bool, upload);
        Window win;
        const QString full = upload ? win.rpath("full") : win.lpath("full");
        QVERIFY(QDir().mkpath(full));
        // A remote one is mounted where the login host's sshd sees it: in its mount namespace.
        QStringList in_namespace;
        if (upload) {
            // win already holds an SSH session of alice at this point, so there is a process to
            // find even though open() comes later.
            const int sshd = sshd_of(sitetest::kAlice);
            QVERIFY(sshd > 0);
            // nsenter runs the command inside the mount namespace of that process. A mount made
            // outside it might not be visible to the server. The "--" ends nsenter's own options,
            // so those of mount and umount reach their program.
            in_namespace = {"nsenter", "-t", QString::number(sshd), "-m", "--"};
        }
        // For a download in_namespace is empty and the command runs as it is. execute() takes the
        // list by reference, so it sees the arguments without the program name that takeFirst()
        // removed.
        const auto run = [&](QStringList command) {
            command = in_namespace + command;
            return QProcess::execute(command.takeFirst(), command);
        };
        // Mode 0777 lets alice write to the new file system, whose root belongs to the user who
        // mounted it.
        QCOMPARE(run({"mount", "-t", "tmpfs", "-o", "size=4m,mode=0777", "tmpfs", full}), 0);
        // Runs on each way out, including a failed check, and before win goes away because it was
        // declared later. The lazy unmount (-l) also works while something still has a file open
        // there.
        const auto unmount = qScopeGuard([&] { run({"umount", "-l", full}); });
        // 40 << 20 is 41943040 bytes against the 4194304 of the tmpfs, so space runs out after
        // about a tenth of the file.
        write_file(upload ? win.lpath("big") : win.rpath("big"), 40 << 20, 8);
        QProcess::execute("chown", {"alice:", win.rpath("big")});
        win.open();
        StatusLines status(win.dlg->model());
        if (upload) {
            win.dlg->chdir_remote(full);
            // Changing the remote directory is done in the background, so the selection has to
            // wait until the new listing is in. The local change needs no such wait.
            QVERIFY(win.idle());
        } else {
            win.dlg->chdir_local(full);
        }
        QVERIFY(select(upload ? win.local_tree() : win.remote_tree(), {"big"}));
        QVERIFY(run_transfer(win, upload ? "upload_btn" : "download_btn"));
        const TransferEntry& e = win.dlg->queue()->entries().back();
        QCOMPARE(e.state, EntryState::Failed);
        // The two texts differ because a full local disk is reported with the system's own words
        // for the error, while the upload's message names the server's side.
        const QString reason = upload ? "No space left on the server's file system" : "No space left on device";
        QVERIFY2(e.result.contains(reason), qPrintable(e.result));
        const QStringList failures = spied_texts(status).filter(upload ? "Upload failed: " : "Download failed: ");
        QVERIFY(!failures.isEmpty());
        QVERIFY2(failures.last().contains(reason), qPrintable(failures.last()));
    }

    // One question for the selection, naming what and how many; No (the default) keeps
    // everything, Yes deletes it all.
    void deleteAnswers() {
        Window win;
        for (const char* n : {"e1", "e2", "e3"})
            write_file(win.rpath(n), 10, 1);
        win.open();
        QSignalSpy done(win.dlg->model(), &SftpItemModel::delete_complete);
        QVERIFY(select(win.remote_tree(), {"e1", "e2", "e3"}));
        {
            // The block ends the first MessageAnswers before the second is made, so the later
            // count of shown boxes starts from zero.
            MessageAnswers boxes;
            // Queued before the click: the question is modal, so click() comes back only after it
            // has been answered.
            boxes.answer("no");
            win.w<QToolButton>("delete_remote_btn")->click();
            QCOMPARE(boxes.shown().size(), 1);
            QCOMPARE(boxes.shown().at(0).title, QStringLiteral("Confirm Delete"));
            QVERIFY2(
                boxes.shown().at(0).text.startsWith("Are you sure you want to delete these 3 entries in " + win.remote),
                qPrintable(boxes.shown().at(0).text));
            QVERIFY(boxes.shown().at(0).text.contains("e1, e2, e3"));
            QCOMPARE(boxes.shown().at(0).default_key, std::optional<QString>("no"));
        }
        QCOMPARE(done.count(), 0);
        QVERIFY(QFileInfo::exists(win.rpath("e2")));
        // With a single entry selected the question names that entry and gives neither a count nor
        // the directory.
        QVERIFY(select(win.remote_tree(), {"e2"}));
        MessageAnswers boxes;
        boxes.answer("yes");
        win.remote_tree()->setFocus();
        QTest::keyClick(win.remote_tree(), Qt::Key_Delete); // the key does what the button does
        QCOMPARE(boxes.shown().size(), 1);
        QCOMPARE(boxes.shown().at(0).text, QStringLiteral("Are you sure you want to delete e2 ?"));
        // The deletion runs in the background; delete_complete marks its end, and only then is the
        // server's directory looked at.
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
        QVERIFY(!QFileInfo::exists(win.rpath("e2")));
        QVERIFY(QFileInfo::exists(win.rpath("e1")));
        // The listing is read again after the deletion, so the row may vanish a little later than
        // the file.
        QTRY_VERIFY(!row(win.remote_tree(), "e2").isValid());
    }

    void deleteLinkAndUnremovable() {
        Window win;
        QDir().mkpath(win.rpath("target/.inner"));
        write_file(win.rpath("target/file"), 10, 1);
        QFile::link(win.rpath("target"), win.rpath("link"));
        QDir().mkpath(win.rpath("p/locked"));
        QDir().mkpath(win.rpath("p/.hidden_dir"));
        write_file(win.rpath("p/locked/stuck"), 10, 1);
        write_file(win.rpath("p/free"), 10, 1);
        // -h changes the owner of the links themselves and not of what they point to.
        QProcess::execute("chown", {"-hR", "alice:", win.remote});
        // This leaves mode 0500: alice can list the directory and enter it, but removing "stuck"
        // needs write permission on the directory that holds it. So the child fails, and then its
        // directory fails for not being empty.
        QFile::setPermissions(win.rpath("p/locked"), QFile::ReadOwner | QFile::ExeOwner);
        win.open();
        MessageAnswers boxes;
        boxes.answer("yes");
        StatusLines status(win.dlg->model());
        QSignalSpy done(win.dlg->model(), &SftpItemModel::delete_complete);
        QVERIFY(select(win.remote_tree(), {"link", "p"}));
        win.w<QToolButton>("delete_remote_btn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
        QCOMPARE(boxes.shown().size(), 1);
        // isSymLink() looks at the link itself. exists() follows it, and would also report false
        // for a link that is still there with its target gone.
        QVERIFY(!QFileInfo(win.rpath("link")).isSymLink());
        // Deleting a link must not walk into the directory behind it, so both the plain and the
        // hidden entry of the target have to survive.
        QVERIFY(QFileInfo::exists(win.rpath("target/file")));
        QVERIFY(QFileInfo::exists(win.rpath("target/.inner")));
        QVERIFY(QFileInfo::exists(win.rpath("p/locked/stuck")));
        // The failure in p/locked does not end the walk: its siblings, the hidden directory among
        // them, are still removed.
        QVERIFY(!QFileInfo::exists(win.rpath("p/free")));
        QVERIFY(!QFileInfo::exists(win.rpath("p/.hidden_dir")));
        const QStringList texts = spied_texts(status);
        QCOMPARE(texts.filter(QRegularExpression("^Error: .*stuck")).size(), 1);
        // The path of the child, p/locked/stuck, contains "locked" as well, so the two expected
        // errors are the one for the file and the one for the directory.
        QCOMPARE(texts.filter(QRegularExpression("^Error: .*locked")).size() >= 2, true); // the child, then its dir
        QVERIFY(texts.contains("Deleted: " + win.rpath("p/free")));
        // The closing line gives the first cause, the file that could not be removed, and not the
        // directories that failed because of it.
        QVERIFY2(texts.last().startsWith("Delete failed: ") && texts.last().contains("stuck"),
                 qPrintable(texts.last()));
    }

    void directoryWithoutPermission() {
        Window win;
        QDir().mkpath(win.rpath("closed"));
        write_file(win.rpath("visible"), 1, 1);
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        // An empty set of permissions is mode 0000, so even the owner cannot read or enter the
        // directory.
        QFile::setPermissions(win.rpath("closed"), QFileDevice::Permissions());
        win.open();
        const QStringList before = names(win.remote_tree());
        QSignalSpy failed(win.dlg->model(), &SftpItemModel::remote_failed);
        // Return acts on the current row, so setting the index and pressing the key opens the
        // directory as a user would.
        win.remote_tree()->setCurrentIndex(row(win.remote_tree(), "closed"));
        QTest::keyClick(win.remote_tree(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        QVERIFY2(win.status().startsWith("Unable to change directory: "), qPrintable(win.status()));
        // A failed change leaves everything as it was: the directory the model holds, the rows and
        // the path line, so the pane does not show one place while acting on another.
        QCOMPARE(win.dlg->model()->getcwd_remote(), win.remote);
        QCOMPARE(names(win.remote_tree()), before);
        QCOMPARE(win.w<QLineEdit>("current_remote_dir_lbl")->text(), win.remote);
    }

    // The server's side of the connection goes away in the middle of an upload.
    void serverClosesMidTransfer() {
        Window win;
        write_file(win.lpath("big"), 256 << 20, 5);
        win.open();
        bool killed = false;
        connect(win.dlg->queue(), &QAbstractItemModel::dataChanged, win.dlg, [&] {
            // Waits for the first bytes, so that the connection breaks during the transfer, and
            // lets the kill happen once although dataChanged keeps coming.
            if (killed || win.dlg->queue()->entries().back().done == 0)
                return;
            killed = true;
            kill_server_side(*win.ssh);
        });
        StatusLines status(win.dlg->model());
        QVERIFY(select(win.local_tree(), {"big"}));
        QVERIFY(run_transfer(win, "upload_btn"));
        QVERIFY(killed);
        // The ".+" asks for a reason after the prefix; a bare "Upload failed: " would not do.
        QVERIFY(spied_texts(status).filter(QRegularExpression("^Upload failed: .+")).size() > 0);
        QCOMPARE(win.dlg->queue()->entries().back().state, EntryState::Failed);
        QVERIFY(!win.dlg->queue()->entries().back().result.isEmpty());
        QVERIFY(!QFileInfo::exists(win.rpath("big"))); // never a partial file under the final name
        // Still usable: buttons follow the selection, navigation reports the failure.
        QVERIFY(win.w<QToolButton>("upload_btn")->isEnabled());
        // This needs the connection, which is gone, so it has to end with a message and leave the
        // window idle instead of waiting for an answer.
        win.dlg->chdir_remote("..");
        QVERIFY(win.idle());
        QVERIFY2(win.status().startsWith("Unable to change directory: "), qPrintable(win.status()));
        win.w<QToolButton>("refresh_local_btn")->click();
        QCOMPARE(names(win.local_tree()), QStringList{"big"});
    }

    // Names a crafted listing could hold never become local paths.
    void unsafeNamesNeverWriteLocally_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "..";
        QTest::newRow("climbs out") << "../escaped";
        QTest::newRow("absolute") << "/tmp/escaped";
        QTest::newRow("inner slash") << "sub/escaped";
        QTest::newRow("dot") << ".";
        QTest::newRow("empty") << "";
    }
    void unsafeNamesNeverWriteLocally() {
        QFETCH(QString, name);
        Window win;
        QDir().mkpath(win.rpath("sub"));
        // The sources exist and can be read, so an empty destination at the end shows that the
        // name was refused and not that there was nothing to fetch.
        write_file(win.rpath("escaped"), 10, 1);
        write_file(win.rpath("sub/escaped"), 10, 1);
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        // Declared before the model so that it is destroyed after it.
        QThreadPool pool;
        SftpItemModel model(win.local.path(), win.sftp, &pool);
        QDir(win.local.path()).mkdir("dest");
        QSignalSpy status(&model, &SftpItemModel::status_update);
        QSignalSpy item(&model, &SftpItemModel::item_transfer_complete);
        TransferEntry entry;
        entry.destination = win.lpath("dest");
        // A real directory listing cannot supply names like these, so the worker is built by hand
        // and its step for one entry is called directly, on the test's own thread, with the name
        // passed apart from the source path.
        DownloadWorker worker(&model, model.queue(), entry, std::make_shared<TransferControl>());
        worker._download_item(win.rpath("sub/escaped"), name, win.lpath("dest"));
        // The one status line says why the entry was left out.
        const QStringList texts = spied_texts(status);
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts.first().startsWith("Skipped: "), qPrintable(texts.first()));
        QCOMPARE(item.count(), 0);
        QCOMPARE(QDir(win.lpath("dest")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        // Catches "../escaped": joined to dest it would lead to the local directory itself, which
        // must still hold nothing but dest. The absolute name is covered by the check on /tmp
        // below.
        QCOMPARE(QDir(win.local.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"dest"});
        QVERIFY(!QFileInfo::exists("/tmp/escaped"));
    }

    // Upload and download follow links; a link back into the walk is skipped, not followed forever.
    void linkLoopsAreBounded_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }
    void linkLoopsAreBounded() {
        QFETCH(bool, upload);
        Window win;
        const QString base = upload ? win.lpath("loop") : win.rpath("loop");
        QDir().mkpath(base + "/inner");
        write_file(base + "/inner/f", 10, 1);
        // The link points to the top of the tree being walked: loop/inner/back is loop again, so
        // following it blindly would give loop/inner/back/inner/back and so on.
        QFile::link(base, base + "/inner/back");
        QProcess::execute("chown", {"-hR", "alice:", win.remote});
        win.open();
        QTemporaryDir down;
        if (!upload)
            win.dlg->chdir_local(down.path());
        StatusLines status(win.dlg->model());
        QVERIFY(select(upload ? win.local_tree() : win.remote_tree(), {"loop"}));
        QVERIFY(run_transfer(win, upload ? "upload_btn" : "download_btn"));
        const QString out = upload ? win.rpath("loop") : down.filePath("loop");
        QCOMPARE(digest(out + "/inner/f"), digest(base + "/inner/f"));
        // The link is still turned into a directory on the other side, but stays without the
        // "inner" that following it would have brought: the walk stops at the first return to a
        // place it is already in.
        QVERIFY(QFileInfo(out + "/inner/back").isDir());
        QVERIFY(!QFileInfo::exists(out + "/inner/back/inner"));
        // The message names the link by its path on the side that is read, local for an upload and
        // remote for a download.
        QVERIFY(spied_texts(status).contains(QStringLiteral("Skipped: %1: a link leads back into the %2")
                                                 .arg(base + "/inner/back", upload ? "upload" : "download")));
    }

    void closeReleasesWaitingWorker() {
        Window win;
        write_file(win.lpath("f"), 10, 1);
        // A file of the same name on the server makes the upload stop and ask.
        write_file(win.rpath("f"), 10, 2);
        QThreadPool pool;
        // A model without the window: nothing is connected that would answer its question, so the
        // worker stays blocked until close() releases it.
        auto model = std::make_unique<SftpItemModel>(win.local.path(), win.sftp, &pool);
        QTRY_VERIFY_WITH_TIMEOUT(!model->remote_busy(), 10000);
        QSignalSpy asked(model->queue(), &TransferQueue::question);
        QSignalSpy done(model.get(), &SftpItemModel::entire_transfer_complete);
        model->start_upload({"f"});
        // close() must not be called before the worker is really waiting, or the case under test
        // would not occur.
        QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 1, 10000);
        // Runs on another thread so that a close() that never returns shows up as a failed check
        // after ten seconds and does not hang the test.
        auto closing = std::async(std::launch::async, [&] { model->close(); });
        const bool returned = closing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // Frees the worker by an answer if close() did not, so that the wait below ends and the
        // thread is done with the model before the model is destroyed.
        if (!returned)
            model->queue()->answer(model->queue()->entries().front().id, Answer::Cancel); // end either way
        closing.wait();
        QVERIFY2(returned, "close() kept waiting for a worker blocked on a question");
        // The interrupted upload still reports its end, and exactly once.
        QCOMPARE(done.count(), 1);
        // Closing the model also closes the SFTP session it was given, although win holds it too.
        QVERIFY(!win.sftp->is_open());
        // An unanswered question must not count as consent: the server's file keeps its own
        // content.
        QCOMPARE(digest(win.rpath("f")) == digest(win.lpath("f")), false);
    }

    void windowRules() {
        Window win;
        // "10" and "9" tell order by value from order by text, which would put "10" first; ".dot"
        // has to stay out of the list until hidden files are switched on.
        for (const char* n : {"10", "9", "a", ".dot"})
            write_file(win.rpath(n), 3, 1);
        QDir().mkpath(win.rpath("realdir/x"));
        QFile::link(win.rpath("realdir"), win.rpath("dirlink"));
        write_file(win.lpath("l1"), 1, 1);
        write_file(win.lpath("l2"), 1, 1);
        write_file(win.lpath(".lhidden"), 1, 1);
        QProcess::execute("chown", {"-hR", "alice:", win.remote});
        win.open();
        QCOMPARE(win.dlg->objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(win.dlg->windowTitle(), QStringLiteral("File Transfer"));
        // Nothing selected: the selection-bound buttons and cancel are off, the rest on.
        for (const char* b : {"upload_btn", "download_btn", "delete_local_btn", "delete_remote_btn", "cancel_btn"})
            QVERIFY2(!win.w(b)->isEnabled(), b);
        for (const char* b :
             {"dotdot_local_btn", "dotdot_remote_btn", "drivelist", "newfolder_local_btn", "newfolder_remote_btn",
              "refresh_local_btn", "refresh_remote_btn", "show_dotfiles_local", "show_dotfiles_remote"})
            QVERIFY2(win.w(b)->isEnabled(), b);
        // Real buttons: icon and text, big enough, reachable by keyboard.
        for (const char* b : {"upload_btn", "download_btn"}) {
            auto* button = win.w<QToolButton>(b);
            QCOMPARE(button->arrowType(), Qt::NoArrow);
            QVERIFY(!button->icon().isNull());
            QVERIFY(button->iconSize().width() >= 24);
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QVERIFY(button->focusPolicy() & Qt::TabFocus);
        }
        QCOMPARE(win.w<QToolButton>("upload_btn")->text(), QStringLiteral("Upload"));
        QCOMPARE(win.w<QToolButton>("download_btn")->text(), QStringLiteral("Download"));
        // The Parent buttons look alike on both sides.
        QCOMPARE(win.w<QToolButton>("dotdot_remote_btn")->icon().pixmap(16).toImage(),
                 win.w<QToolButton>("dotdot_local_btn")->icon().pixmap(16).toImage());
        // Equal panes, whatever the paths shown.
        win.dlg->resize(1000, 600);
        // 300 characters are wider than half the window, so a pane that grew with its path line
        // would push the other one aside.
        win.w<QLineEdit>("current_remote_dir_lbl")->setText(QString(300, 'x'));
        // Polled because the layout takes up the new sizes when events are processed.
        QTRY_COMPARE(win.w("left_side_widget")->width(), win.w("right_side_widget")->width());
        // Refresh reads the server again.
        write_file(win.rpath("appeared"), 1, 1);
        QVERIFY(!row(win.remote_tree(), "appeared").isValid());
        win.w<QToolButton>("refresh_remote_btn")->click();
        QVERIFY(win.idle());
        QVERIFY(row(win.remote_tree(), "appeared").isValid());
        // Removed again so that the exact list of names below does not have to include it.
        QFile::remove(win.rpath("appeared"));
        QVERIFY(win.reread());
        // Folders first, then names by value and code point; the link shows as a file.
        QCOMPARE(ordered(win.remote_tree()), (QStringList{"realdir", "9", "10", "a", "dirlink"}));
        QCOMPARE(names(win.local_tree()), (QStringList{"l1", "l2"}));
        win.w<QToolButton>("show_dotfiles_local")->click();
        QVERIFY(names(win.local_tree()).contains(".lhidden"));
        win.w<QToolButton>("show_dotfiles_remote")->click();
        QVERIFY(names(win.remote_tree()).contains(".dot"));
        // Selections: two rows keep the buttons on after one is deselected.
        QVERIFY(select(win.local_tree(), {"l1", "l2"}));
        QVERIFY(win.w("upload_btn")->isEnabled() && win.w("delete_local_btn")->isEnabled());
        // Deselects l1 over its whole row. l2 stays selected, so the buttons have to look at what
        // is still selected and not at the last change.
        win.local_tree()->selectionModel()->select(row(win.local_tree(), "l1"),
                                                   QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        QVERIFY(win.w("upload_btn")->isEnabled());
        win.local_tree()->selectionModel()->clearSelection();
        QVERIFY(!win.w("upload_btn")->isEnabled() && !win.w("delete_local_btn")->isEnabled());
        // A link to a directory: file icon, opens as a directory.
        QVERIFY(!row(win.remote_tree(), "dirlink").data(FileListModel::IsDirRole).toBool());
        QVERIFY(row(win.remote_tree(), "realdir").data(FileListModel::IsDirRole).toBool());
        win.remote_tree()->setCurrentIndex(row(win.remote_tree(), "dirlink"));
        QTest::keyClick(win.remote_tree(), Qt::Key_Return);
        QTRY_COMPARE(win.status(), QStringLiteral("Changed remote directory to: dirlink"));
        // The current directory is the resolved one, realdir, and not the path through the link.
        QCOMPARE(win.dlg->model()->getcwd_remote(), win.rpath("realdir"));
        QCOMPARE(names(win.remote_tree()), QStringList{"x"});
        win.w<QToolButton>("dotdot_remote_btn")->click();
        QVERIFY(win.idle());
        QCOMPARE(win.dlg->model()->getcwd_remote(), win.remote);
        // A file is no directory: Enter downloads it into the local folder, the remote pane
        // stays where it is.
        win.remote_tree()->setCurrentIndex(row(win.remote_tree(), "a"));
        QTest::keyClick(win.remote_tree(), Qt::Key_Return);
        // The download started by the key runs through the queue, so its end is awaited before the
        // file is compared.
        QVERIFY(queue_done(win));
        QCOMPARE(win.dlg->model()->getcwd_remote(), win.remote);
        QCOMPARE(digest(win.lpath("a")), digest(win.rpath("a")));
    }

    void newFolders_data() {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::newRow("remote new") << true << "fresh"
                                    << "Created new remote folder: fresh";
        QTest::newRow("remote taken by a file") << true << "file"
                                                << "Remote folder already exists.";
        QTest::newRow("remote empty") << true << ""
                                      << "No name specified for new folder, canceled.";
        QTest::newRow("local new") << false << "fresh"
                                   << "Created new local folder: fresh";
        QTest::newRow("local taken by a dir") << false << "dir"
                                              << "Local folder already exists.";
        // Locally a file in the way gives the general error, whereas a folder in the way is said
        // to exist already. On the server a file in the way is reported as an existing folder.
        QTest::newRow("local taken by a file") << false << "file"
                                               << "An error occurred making the new folder.";
    }
    void newFolders() {
        QFETCH(bool, remote);
        QFETCH(QString, name);
        QFETCH(QString, status);
        Window win;
        write_file(win.rpath("file"), 1, 1);
        write_file(win.lpath("file"), 1, 1);
        QDir(win.local.path()).mkdir("dir");
        win.open();
        // Set up before the click, which opens a modal dialog and does not return until that is
        // closed. The name is captured by value.
        orben::test::on_next_modal([name](QWidget* w) {
            auto* input = qobject_cast<QInputDialog*>(w);
            QVERIFY(input);
            QCOMPARE(input->labelText(), QStringLiteral("Enter folder name:"));
            input->setTextValue(name);
            input->accept();
        });
        win.w<QToolButton>(remote ? "newfolder_remote_btn" : "newfolder_local_btn")->click();
        // The remote folder is made in the background, so the status line is polled; the same wait
        // serves the local rows.
        QTRY_COMPARE_WITH_TIMEOUT(win.status(), status, 10000);
        if (status.startsWith("Created")) {
            QVERIFY(QFileInfo(remote ? win.rpath(name) : win.lpath(name)).isDir());
            // The new folder has to appear in its pane with no refresh by the user.
            QTRY_VERIFY(row(remote ? win.remote_tree() : win.local_tree(), name).isValid());
        }
    }

    void localDelete() {
        Window win;
        QDir().mkpath(win.lpath("d/.h/x"));
        write_file(win.lpath("d/.h/x/f"), 1, 1);
        write_file(win.lpath("keep"), 1, 1);
        QDir().mkpath(win.lpath("target"));
        write_file(win.lpath("target/t"), 1, 1);
        QFile::link(win.lpath("target"), win.lpath("link"));
        win.open();
        MessageAnswers boxes;
        // Two answers for the two deletions below, each of which asks one question.
        boxes.answer("yes");
        boxes.answer("yes");
        QVERIFY(select(win.local_tree(), {"d", "link"}));
        win.w<QToolButton>("delete_local_btn")->click();
        QCOMPARE(boxes.shown().size(), 1);
        QVERIFY(!QFileInfo::exists(win.lpath("d")));
        QVERIFY(!QFileInfo(win.lpath("link")).isSymLink());
        QVERIFY(QFileInfo::exists(win.lpath("target/t")));
        QCOMPARE(names(win.local_tree()), (QStringList{"keep", "target"}));
        // The count is of the selected entries, d and link; what lay inside d is not counted.
        QCOMPARE(win.status(), QStringLiteral("Deleted 2 items (local)"));
        // An entry that vanished meanwhile is reported, not fatal.
        QVERIFY(select(win.local_tree(), {"keep"}));
        // Removed after the row was selected, so the window still offers an entry that no longer
        // exists.
        QFile::remove(win.lpath("keep"));
        win.w<QToolButton>("delete_local_btn")->click();
        QVERIFY2(win.status().startsWith("Unable to delete: "), qPrintable(win.status()));
    }

    void dropUploadsFiles() {
        Window win;
        // Lies outside the directory the local pane shows, so the upload has to take its source
        // from the dropped URL and not from the pane.
        QTemporaryDir elsewhere;
        write_file(elsewhere.filePath("dropped"), 4000, 3);
        win.open();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(elsewhere.filePath("dropped"))});
        // The events are built and sent by hand. sendEvent() delivers at once, so isAccepted() can
        // be read on return.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(win.dlg, &enter);
        QVERIFY(enter.isAccepted());
        // A drag that carries text but no file URLs has to be refused already on entering.
        QMimeData text;
        text.setText("not a list");
        QDragEnterEvent other(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(win.dlg, &other);
        QVERIFY(!other.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(win.dlg, &drop);
        // The drop starts the upload before the event returns; were active() false here, the wait
        // below would pass without anything having been sent.
        QVERIFY(win.dlg->active());
        QTRY_VERIFY_WITH_TIMEOUT(!win.dlg->active(), 20000);
        QCOMPARE(digest(win.rpath("dropped")), digest(elsewhere.filePath("dropped")));
        QTRY_VERIFY(row(win.remote_tree(), "dropped").isValid());
    }

    // As a screen reader meets the window: every control that takes focus has a name, the
    // panes and the transfer count are named by what they hold.
    void screenReaderNames() {
        Window win;
        win.open();
        QCOMPARE(orben::test::spoken_name(win.dlg), QStringLiteral("File Transfer"));
        // Collects the names of all offending controls, so that a failure lists them together.
        const QStringList unnamed = orben::test::unnamed_controls(win.dlg);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
        const QList<std::pair<const char*, QString>> names{{"treewidget_local", "Local files"},
                                                           {"treewidget", "Remote files"},
                                                           {"current_remote_dir_lbl", "Remote path"},
                                                           {"parallel_spin", "Transfers at once"},
                                                           {"queue_view", "Transfers"}};
        for (const auto& [control, name] : names)
            QCOMPARE(orben::test::spoken_name(win.w(control)), name);
    }

    // A translation reaches every text of the window: with a translator that marks what it
    // translates, nothing shown lacks the mark but the remote heading ("alice-host:/home/alice").
    void everyTextIsTranslated() {
        orben::test::MarkingTranslator marking;
        // Installed before the window is built, because texts are translated as the widgets are
        // set up.
        QVERIFY(QCoreApplication::installTranslator(&marking));
        // Takes the translator out on every way out, since the other tests compare texts without
        // the mark.
        const auto removed = qScopeGuard([&] { QCoreApplication::removeTranslator(&marking); });
        Window win;
        win.open();
        const QStringList missed = orben::test::untranslated_texts(win.dlg, {QStringLiteral("remote_header_lbl")});
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join(QStringLiteral("\n"))));
    }

    void openerEntry() {
        auto ssh = sitetest::connect_alice();
        int calls = 0;
        // The dialog deletes itself after closing; the QPointer turns null then, which the test
        // relies on below.
        QPointer<FileTransferDialog> dlg = make_filetransfer_dialog(SftpSession::open(ssh), [&] { ++calls; });
        QVERIFY(dlg);
        QVERIFY(dlg->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(dlg->model()->getcwd_remote(), QStringLiteral("/home/alice"), 10000);
        QCOMPARE(dlg->model()->getcwd_local(), QDir::homePath());
        dlg->close();
        // The callback has run by the time close() returns, whereas the deletion of the dialog is
        // left to the event loop and has to be waited for.
        QCOMPARE(calls, 1);
        QTRY_VERIFY(!dlg);
        // A session that is gone: no window, a reason for the opener.
        auto sftp = SftpSession::open(ssh);
        ssh->close();
        QString error;
        // sftp was opened while the connection was alive, so this passes a session object that
        // exists but no longer works; the null pointer further down is the other case. Both must
        // return no window and fill in the error.
        QCOMPARE(make_filetransfer_dialog(
                     sftp, [&] { ++calls; }, &error),
                 nullptr);
        QVERIFY(!error.isEmpty());
        error.clear();
        QCOMPARE(make_filetransfer_dialog(
                     nullptr, [&] { ++calls; }, &error),
                 nullptr);
        QVERIFY(!error.isEmpty());
        // The callback belongs to the closing of a window that was shown, so the two refused
        // attempts leave the count at 1.
        QCOMPARE(calls, 1);
    }
};

FT_SITE_MAIN(TestFileTransferSite)
#include "site_test_file_transfer.moc"
