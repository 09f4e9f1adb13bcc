// What the transfer window's status line says once work ends (the outcome, not the file
// that ran last), and how links that cannot be followed or that lead out of the home
// folder are listed and transferred.
#include "site_test_file_transfer_support.h"

#include "client/file_transfer/window/file_list_model.h"

#include <QRegularExpression>

using namespace orben;
using namespace fttest;
using orben::test::MessageAnswers;

namespace {
const QString kTime = QStringLiteral(" in \\d+\\.\\d s$");
} // namespace

class TestFileTransferStatus : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(sitetest::on_site()); }

    // The outcome of each kind of work, as a pattern of the last status text.
    void outcomeTexts_data() {
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("download one") << "download f1"
                                      << "^Downloaded 1 file, 1\\.0 MiB" + kTime;
        QTest::newRow("upload three") << "upload l1 l2 l3"
                                      << "^Uploaded 3 files, 30 bytes" + kTime;
        QTest::newRow("download folder") << "download dir"
                                         << "^Downloaded 2 files, 2\\.0 MiB" + kTime;
        QTest::newRow("download unreadable") << "download locked"
                                             << "^Download failed: .*locked.*: Permission denied$";
        QTest::newRow("delete one") << "delete newdir"
                                    << "^Deleted newdir \\(remote\\)$";
        QTest::newRow("delete two") << "delete f1 newdir"
                                    << "^Deleted 2 items \\(remote\\)$";
    }
    void outcomeTexts() {
        QFETCH(QString, work);
        QFETCH(QString, pattern);
        Window win;
        write_file(win.rpath("f1"), 1 << 20, 1);
        write_file(win.rpath("locked"), 10, 2);
        QDir().mkpath(win.rpath("dir"));
        QDir().mkpath(win.rpath("newdir/inner"));
        write_file(win.rpath("dir/a"), 1 << 20, 3);
        write_file(win.rpath("dir/b"), 1 << 20, 4);
        for (const char* n : {"l1", "l2", "l3"})
            write_file(win.lpath(n), 10, 5);
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        QFile::setPermissions(win.rpath("locked"), QFileDevice::Permissions());
        win.open();
        QStringList words = work.split(' ');
        const QString verb = words.takeFirst();
        StatusLines status(win.dlg->model());
        if (verb == "delete") {
            MessageAnswers boxes;
            boxes.answer("yes");
            QSignalSpy done(win.dlg->model(), &SftpItemModel::delete_complete);
            QVERIFY(select(win.remote_tree(), words));
            win.w<QToolButton>("delete_remote_btn")->click();
            QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
            QVERIFY(win.idle());
        } else {
            QVERIFY(select(verb == "upload" ? win.local_tree() : win.remote_tree(), words));
            QVERIFY(run_transfer(win, verb == "upload" ? "upload_btn" : "download_btn"));
            // While it ran the line said what ran, with one blank after the colon.
            const QStringList running = status.texts.filter(QRegularExpression("^(Up|Down)loading"));
            if (!work.contains("locked"))
                QVERIFY2(!running.isEmpty() &&
                             running.filter(QRegularExpression("^\\w+: [^ ]")).size() == running.size(),
                         qPrintable(running.join('|')));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(QRegularExpression(pattern).match(win.status()).hasMatch(), qPrintable(win.status()),
                                  5000);
        QVERIFY2(!win.status().contains("  ") && !win.status().contains("log"), qPrintable(win.status()));
    }

    // A downloaded folder holding a link loop, a dangling link and an absolute link out of
    // the home folder: each row names its problem, the download leaves them out with their
    // reasons and brings the rest.
    void linksInADownloadedFolder_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("note"); // the pane's tooltip after "NAME: "
        QTest::addColumn<QString>("skip"); // the entry's reason after "NAME: "
        QTest::newRow("loop") << "loop"
                              << "loop"
                              << "link to loop: link loop"
                              << "link to loop: link loop";
        QTest::newRow("dangling") << "dangling"
                                  << "missing"
                                  << "link to missing: target missing"
                                  << "link to missing: target missing";
        QTest::newRow("outside home") << "passwd"
                                      << "/etc/passwd"
                                      << "link to /etc/passwd"
                                      << "points outside your home folder: /etc/passwd";
    }
    void linksInADownloadedFolder() {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(QString, note);
        QFETCH(QString, skip);
        Window win;
        QDir().mkpath(win.rpath("folder"));
        write_file(win.rpath("folder/kept"), 100, 1);
        QVERIFY(QFile::link(target, win.rpath("folder/" + link)));
        QProcess::execute("chown", {"-hR", "alice:", win.remote});
        win.open();
        win.dlg->chdir_remote("folder");
        QTRY_VERIFY_WITH_TIMEOUT(row(win.remote_tree(), link).isValid(), 10000);
        QCOMPARE(row(win.remote_tree(), link).data(Qt::ToolTipRole).toString(), link + ": " + note);
        win.dlg->chdir_remote(win.remote);
        QTRY_VERIFY_WITH_TIMEOUT(row(win.remote_tree(), "folder").isValid(), 10000);
        QVERIFY(win.idle());

        QVERIFY(select(win.remote_tree(), {"folder"}));
        QVERIFY(run_transfer(win, "download_btn"));
        const TransferEntry& e = win.dlg->queue()->entries().back();
        QCOMPARE(int(e.state), int(EntryState::Done));
        QCOMPARE(e.result, QStringLiteral("some entries skipped (%1: %2)").arg(link, skip));
        QCOMPARE(digest(win.lpath("folder/kept")), digest(win.rpath("folder/kept")));
        QVERIFY(!QFileInfo::exists(win.lpath("folder/" + link)));
        QVERIFY2(win.status().startsWith("Downloaded 1 file, 100 bytes in ") && win.status().contains(skip),
                 qPrintable(win.status()));

        // The link on its own, chosen by the user, is followed wherever it leads; one that
        // cannot be followed is skipped with the same reason.
        win.dlg->chdir_remote("folder");
        QTRY_VERIFY_WITH_TIMEOUT(win.dlg->model()->getcwd_remote() == win.rpath("folder"), 10000);
        QVERIFY(win.idle());
        QVERIFY(select(win.remote_tree(), {link}));
        QVERIFY(run_transfer(win, "download_btn"));
        const TransferEntry& single = win.dlg->queue()->entries().back();
        if (target.startsWith('/')) {
            QCOMPARE(int(single.state), int(EntryState::Done));
            QCOMPARE(digest(win.lpath(link)), digest(target));
        } else {
            QCOMPARE(int(single.state), int(EntryState::Skipped));
            QCOMPARE(single.result, link + ": " + skip);
            QCOMPARE(win.status(), "Download skipped: " + link + ": " + skip);
        }
    }
};

FT_SITE_MAIN(TestFileTransferStatus)
#include "site_test_file_transfer_status.moc"
