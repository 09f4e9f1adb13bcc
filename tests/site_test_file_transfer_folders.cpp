// Folders of many files through the transfer window's queue against the site's sshd: their
// files move several at once, so these check what that must not change. A folder of a
// thousand files arrives byte for byte both ways, with its times; a cancelled folder leaves
// no incomplete file under a final name; the questions of a folder come one at a time, each
// once, and Yes to All answers the rest of it.
#include "site_test_file_transfer_support.h"

#include "client/file_transfer/safe_path.h"

#include <QDirIterator>
#include <QThread>

#include <utime.h>

using namespace orben;
using namespace fttest;

namespace {

constexpr qint64 kTime = 1300000000; // 2011-03-13, far from the time of the run

void set_mtime(const QString& path, qint64 seconds) {
    utimbuf t{time_t(seconds), time_t(seconds)};
    QVERIFY(::utime(QFile::encodeName(path).constData(), &t) == 0);
}

// Sizes around what one SFTP request carries (252 KiB read, 255 KiB written), empty files,
// and a few that take several requests.
qint64 size_of(int i) {
    static const qint64 sizes[] = {
        0, 1, 4096, 65536, (252 << 10) - 1, 252 << 10, (255 << 10), (255 << 10) + 1, 300 << 10, 1 << 20, 3 << 20};
    return i % 10 == 9 ? sizes[std::size_t(i / 10) % std::size(sizes)] : 1000 + (i * 37) % 60000;
}

// files files of their own content under root/name (a tenth of them in a subfolder, a few
// hidden), each with a modification time of its own.
void make_folder(const QString& root, const QString& name, int files) {
    QDir(root).mkpath(name + "/sub");
    for (int i = 0; i < files; ++i) {
        const QString rel = QStringLiteral("%1/%2%3file-%4")
                                .arg(name, i % 10 == 3 ? QStringLiteral("sub/") : QString(),
                                     i % 50 == 7 ? QStringLiteral(".") : QString())
                                .arg(i, 4, 10, QLatin1Char('0'));
        const QString path = QDir(root).filePath(rel);
        write_file(path, size_of(i), quint32(i + 1));
        set_mtime(path, kTime + i);
    }
}

int count_files(const QString& dir) {
    int n = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// The first file under dir whose time is not what make_folder gave its source, empty if none.
QString wrong_time(const QString& source_dir, const QString& copy_dir) {
    QDirIterator it(source_dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString copy = copy_dir + src.mid(source_dir.size());
        if (QFileInfo(copy).lastModified().toSecsSinceEpoch() != QFileInfo(src).lastModified().toSecsSinceEpoch())
            return copy;
    }
    return {};
}

// The client's partial files left anywhere under dir.
QStringList leftovers(const QString& dir) {
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1String(".orben-")))
            found << path;
    }
    return found;
}

} // namespace

class TestFileTransferFolders : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(sitetest::on_site()); }

    // Up and down again: every file whole, its time kept, nothing of the client's own left
    // beside them, the folder one entry that counts its files.
    void thousandFilesBothWays() {
        Window win;
        const int files = 1000;
        make_folder(win.local.path(), "many", files);
        win.open();
        QVERIFY(select(win.local_tree(), {"many"}));
        QVERIFY(run_transfer(win, "upload_btn", 300000));
        TransferQueue* q = win.dlg->queue();
        QCOMPARE(q->rowCount(), 1);
        QCOMPARE(q->entries().back().state, EntryState::Done);
        QCOMPARE(q->entries().back().files_done, files);
        QCOMPARE(tree_difference(win.lpath("many"), win.rpath("many")), QString());
        QCOMPARE(wrong_time(win.lpath("many"), win.rpath("many")), QString());
        QCOMPARE(leftovers(win.rpath("many")), QStringList());

        QProcess::execute("chown", {"-R", "alice:", win.rpath("many")});
        QTemporaryDir back;
        win.dlg->chdir_local(back.path());
        QVERIFY(select(win.remote_tree(), {"many"}));
        QVERIFY(run_transfer(win, "download_btn", 300000));
        QCOMPARE(q->entries().back().state, EntryState::Done);
        QCOMPARE(q->entries().back().files_done, files);
        QCOMPARE(tree_difference(win.rpath("many"), back.filePath("many")), QString());
        QCOMPARE(wrong_time(win.lpath("many"), back.filePath("many")), QString());
        QCOMPARE(leftovers(back.filePath("many")), QStringList());
        QCOMPARE(count_files(back.filePath("many")), files);
    }

    void cancelledFolder_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }
    // Cancel while a folder's files are in flight (small ones, several-request ones and a
    // large one over several sessions): the entry ends cancelled, every file under its
    // final name is whole, no partial file stays, and the rest never arrived.
    void cancelledFolder() {
        QFETCH(bool, upload);
        Window win;
        const QString src_root = upload ? win.local.path() : win.remote;
        QDir(src_root).mkpath("f");
        for (int i = 0; i < 600; ++i)
            write_file(QDir(src_root).filePath(QStringLiteral("f/s%1").arg(i, 3, 10, QLatin1Char('0'))),
                       i % 20 == 0 ? (6 << 20) : (400 << 10), quint32(i + 1));
        write_file(QDir(src_root).filePath("f/large"), 64 << 20, 999);
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        win.open();
        QTemporaryDir into;
        if (!upload)
            win.dlg->chdir_local(into.path());
        TransferQueue* q = win.dlg->queue();
        connect(q, &QAbstractItemModel::dataChanged, win.dlg, [&] {
            if (!q->entries().empty() && q->entries().back().done >= (16 << 20))
                q->cancel(q->entries().back().id);
        });
        StatusLines status(win.dlg->model());
        QVERIFY(select(upload ? win.local_tree() : win.remote_tree(), {"f"}));
        QVERIFY(run_transfer(win, upload ? "upload_btn" : "download_btn", 120000));
        QCOMPARE(q->entries().back().state, EntryState::Canceled);
        QCOMPARE(status.texts.last(),
                 upload ? QStringLiteral("Upload canceled.") : QStringLiteral("Download canceled."));
        const QString source = QDir(src_root).filePath("f");
        const QString copy = upload ? win.rpath("f") : QDir(into.path()).filePath("f");
        // The removals of what was in flight were sent before the entry ended.
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(copy), QStringList(), 10000);
        const QStringList arrived = QDir(copy).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : arrived)
            QVERIFY2(digest(QDir(copy).filePath(name)) == digest(QDir(source).filePath(name)), qPrintable(name));
        QVERIFY2(arrived.size() < 601, "the cancel did not stop the folder");
    }

    void questionsOnce_data() {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("answer"); // to the overwrite questions of files
        for (bool up : {true, false})
            for (const char* a : {"yestoall", "yes", "no"})
                QTest::addRow("%s, %s", up ? "upload" : "download", a) << up << QString::fromLatin1(a);
    }
    // A folder merged into one that holds some of its files and the partial files of an
    // earlier run for others: the folder's question comes first; then, one box at a time,
    // one question per existing file (none after Yes to All) and one per partial file.
    // What was answered Yes lands, what was answered No stays as it was.
    void questionsOnce() {
        QFETCH(bool, upload);
        QFETCH(QString, answer);
        Window win;
        const QString src_root = upload ? win.local.path() : win.remote;
        QTemporaryDir down;
        const QString dst = upload ? win.rpath("d") : QDir(down.path()).filePath("d");
        QDir(src_root).mkpath("d");
        QDir().mkpath(dst);
        QStringList existing, partial;
        for (int i = 0; i < 60; ++i) {
            const QString name = QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
            write_file(QDir(src_root).filePath("d/" + name), 2000 + i, quint32(i + 1));
            if (i % 3 == 0) {
                write_file(dst + "/" + name, 10, 77); // other content
                existing << name;
            } else if (i % 5 == 1) {
                write_file(dst + "/" + partial_name(name), 500, quint32(i + 1));
                partial << name;
            }
        }
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        win.open();
        if (!upload)
            win.dlg->chdir_local(down.path());
        int open = 0, most_open = 0;
        QStringList overwrite_asked, resume_asked;
        connect(win.dlg->queue(), &TransferQueue::question, win.dlg, [&] { most_open = std::max(most_open, ++open); });
        AutoAnswer boxes(win.dlg, [&](const AutoAnswer::Asked& a) {
            // A moment in which a second question, were it asked meanwhile, would arrive.
            QThread::msleep(2);
            QCoreApplication::processEvents();
            --open;
            if (a.title == "Resume Transfer") {
                const QString path = a.text.section(QStringLiteral(" holds part of "), 0, 0);
                resume_asked << path.mid(path.lastIndexOf('/') + 1);
                return a.text.contains("cannot be resumed") ? QMessageBox::Yes : QMessageBox::Retry;
            }
            const QString path = a.text.section(QStringLiteral(" exists. Overwrite?"), 0, 0);
            const QString name = path.mid(path.lastIndexOf('/') + 1);
            overwrite_asked << name;
            if (name == "d")
                return answer == "yestoall" ? QMessageBox::YesToAll : QMessageBox::Yes;
            return answer == "no" ? QMessageBox::No : QMessageBox::Yes;
        });
        QVERIFY(select(upload ? win.local_tree() : win.remote_tree(), {"d"}));
        QVERIFY(run_transfer(win, upload ? "upload_btn" : "download_btn", 120000));
        QCOMPARE(most_open, 1);
        QStringList expected_overwrite{"d"};
        if (answer != "yestoall")
            expected_overwrite << existing;
        overwrite_asked.sort();
        QCOMPARE(overwrite_asked, expected_overwrite);
        QStringList expected_resume;
        for (const QString& name : partial)
            expected_resume << partial_name(name);
        resume_asked.sort();
        QCOMPARE(resume_asked, expected_resume);
        for (int i = 0; i < 60; ++i) {
            const QString name = QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
            const bool kept_old = answer == "no" && existing.contains(name);
            const bool landed = digest(dst + "/" + name) == digest(QDir(src_root).filePath("d/" + name));
            QVERIFY2(landed != kept_old, qPrintable(name));
        }
        QCOMPARE(leftovers(dst), QStringList());
        QCOMPARE(win.dlg->queue()->entries().back().state, EntryState::Done);
    }
};

FT_SITE_MAIN(TestFileTransferFolders)
#include "site_test_file_transfer_folders.moc"
