// The transfer window's tools against the site's sshd: the panes' headings, Verify (both
// copies' SHA-256, the remote one by sha256sum over the window's connection) finding one
// changed byte, verifying every transfer, Retry of a failed entry, the Properties box with
// its permission change on both sides, and local bookmarks.
#include "site_test_file_transfer_support.h"

#include "client/file_transfer/file_properties.h"
#include "client/file_transfer/window/pane_settings.h"
#include "client/file_transfer/window/properties_dialog.h"
#include "client/file_transfer/window/transfer_verifier.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>

using namespace orben;
using namespace fttest;

namespace {

QTreeView* queue_view(Window& win) { return win.w<QTreeView>("queue_view"); }

void select_entries(Window& win, const QList<int>& ids) {
    QTreeView* v = queue_view(win);
    v->selectionModel()->clearSelection();
    for (const int id : ids)
        v->selectionModel()->select(v->model()->index(win.dlg->queue()->row_of(id), 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The queue toolbar's button for an action (Retry, Verify).
QAction* queue_action(Window& win, const char* name) {
    for (QAction* a : win.w<QToolBar>("queue_toolbar")->actions())
        if (a->objectName() == QLatin1String(name))
            return a;
    return nullptr;
}

const TransferEntry* entry_named(Window& win, const QString& name) {
    for (const TransferEntry& e : win.dlg->queue()->entries())
        if (e.name == name)
            return &e;
    return nullptr;
}

// Changes one byte in the middle of the file; its size stays.
void flip_byte(const QString& path) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const qint64 at = f.size() / 2;
    QVERIFY(f.seek(at));
    char c = 0;
    QVERIFY(f.getChar(&c));
    QVERIFY(f.seek(at));
    QVERIFY(f.putChar(char(c ^ 0x01)));
}

std::uint32_t mode_on_disk(const QString& path) { return mode_of(QFileInfo(path).permissions()); }

PropertiesDialog* properties_box(Window& win) {
    PropertiesDialog* box = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            box = win.dlg->findChild<PropertiesDialog*>();
            return box && box->isVisible();
        },
        5000);
    return box;
}

// Types mode into the box's octal field and presses its OK (then "Change").
void change_mode_in(PropertiesDialog* box, const QString& octal) {
    auto* field = box->findChild<QLineEdit*>("octal_edit");
    field->selectAll();
    QTest::keyClicks(field, octal);
    QPushButton* ok = box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QCOMPARE(ok->text(), QStringLiteral("Change"));
    ok->click();
}

} // namespace

class TestFileTransferTools : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(sitetest::on_site());
        PaneSettings({}).set_verify_all(false);
    }

    // "Local" and "<system>:<directory>", following the remote side as it moves.
    void paneHeadings() {
        Window win;
        QDir().mkpath(win.rpath("sub"));
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        win.open();
        QCOMPARE(win.dlg->local_heading(), QStringLiteral("Local"));
        QCOMPARE(win.dlg->remote_heading(), sitetest::kPallix + ":" + win.remote);
        win.dlg->set_system("Pallix", "alice");
        QCOMPARE(win.dlg->windowTitle(), QStringLiteral("File Transfer \u2014 Pallix (alice)"));
        QCOMPARE(win.dlg->remote_heading(), "pallix:" + win.remote);
        win.dlg->chdir_remote("sub");
        QVERIFY(win.idle());
        QTRY_COMPARE(win.dlg->remote_heading(), "pallix:" + win.rpath("sub"));
        auto* header = win.w<QLabel>("remote_header_lbl");
        QVERIFY(header && header->isVisible());
        QCOMPARE(header->accessibleName(), "pallix:" + win.rpath("sub"));
    }

    void verifyDetectsChangedByte_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }
    // Verify after a transfer says Verified; after one byte of one copy changed, Differs,
    // with both digests. The name needs quoting in the remote command.
    void verifyDetectsChangedByte() {
        QFETCH(bool, upload);
        Window win;
        const QString name = QStringLiteral("it's a $(file).bin");
        write_file(upload ? win.lpath(name) : win.rpath(name), qint64(5) << 20, 42);
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        win.open();
        QVERIFY(select(upload ? win.local_tree() : win.remote_tree(), {name}));
        QVERIFY(run_transfer(win, upload ? "upload_btn" : "download_btn"));
        const TransferEntry* e = entry_named(win, name);
        QVERIFY(e && e->state == EntryState::Done);
        const int id = e->id;
        QVERIFY(!queue_action(win, "verify_btn")->isEnabled()); // nothing selected yet
        select_entries(win, {id});
        QVERIFY(queue_action(win, "verify_btn")->isEnabled());
        queue_action(win, "verify_btn")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(win.dlg->queue()->entry(id)->verify, VerifyState::Verified, 30000);
        const QModelIndex cell = win.dlg->queue()->index(win.dlg->queue()->row_of(id), TransferQueue::VERIFY);
        QCOMPARE(cell.data().toString(), QStringLiteral("Verified"));
        QCOMPARE(win.dlg->queue()->index(cell.row(), TransferQueue::STATE).data().toString(), QStringLiteral("Done"));
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(),
                 "SHA-256 of both copies: " + QString::fromLatin1(digest(win.lpath(name)).toHex()));
        QVERIFY(win.status().startsWith("Verified"));

        // One byte of the remote copy (the local one for the download's case too: the
        // copy the transfer wrote).
        flip_byte(upload ? win.rpath(name) : win.lpath(name));
        queue_action(win, "verify_btn")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(win.dlg->queue()->entry(id)->verify, VerifyState::Differs, 30000);
        QCOMPARE(cell.data().toString(), QStringLiteral("Differs"));
        const QString detail = cell.data(Qt::ToolTipRole).toString();
        QVERIFY2(detail.contains(QString::fromLatin1(digest(win.lpath(name)).toHex())) &&
                     detail.contains(QString::fromLatin1(digest(win.rpath(name)).toHex())),
                 qPrintable(detail));
        QVERIFY2(win.status().contains("differs"), qPrintable(win.status()));

        // A remote copy that went away cannot be verified: the user reads why.
        QFile::remove(win.rpath(name));
        queue_action(win, "verify_btn")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(win.dlg->queue()->entry(id)->verify, VerifyState::Failed, 30000);
        QVERIFY2(win.status().startsWith("Unable to verify") && win.status().contains("No such file"),
                 qPrintable(win.status()));
    }

    // With the option on, every file is verified once it arrives; a folder is marked as
    // not offered. The option outlives the window.
    void verifyEveryTransfer() {
        Window win;
        write_file(win.lpath("one.bin"), 300000, 7);
        QDir().mkpath(win.lpath("folder"));
        write_file(win.lpath("folder/inner.bin"), 1000, 8);
        win.open();
        auto* box = win.w<QCheckBox>("verify_all_box");
        QVERIFY(!box->isChecked());
        box->setChecked(true);
        QVERIFY(select(win.local_tree(), {"one.bin", "folder"}));
        QVERIFY(run_transfer(win, "upload_btn"));
        QTRY_COMPARE_WITH_TIMEOUT(entry_named(win, "one.bin")->verify, VerifyState::Verified, 30000);
        QTRY_COMPARE(entry_named(win, "folder")->verify, VerifyState::NotOffered);
        select_entries(win, {entry_named(win, "folder")->id});
        QVERIFY(!queue_action(win, "verify_btn")->isEnabled());
        QVERIFY(PaneSettings({}).verify_all());
        win.dlg->close();
        Window next;
        next.open();
        QVERIFY(next.w<QCheckBox>("verify_all_box")->isChecked());
        next.w<QCheckBox>("verify_all_box")->setChecked(false);
        QVERIFY(!PaneSettings({}).verify_all());
    }

    // A download that failed (the file could not be read) runs again in its place once
    // the cause is gone, and arrives whole.
    void retryFailedEntry() {
        Window win;
        write_file(win.rpath("locked.bin"), 2 << 20, 5); // root's, 0644 by umask
        QFile::setPermissions(win.rpath("locked.bin"), QFile::ReadOwner | QFile::WriteOwner);
        win.open();
        QVERIFY(select(win.remote_tree(), {"locked.bin"}));
        QVERIFY(run_transfer(win, "download_btn"));
        const int id = entry_named(win, "locked.bin")->id;
        QCOMPARE(win.dlg->queue()->entry(id)->state, EntryState::Failed);
        QVERIFY(!queue_action(win, "retry_btn")->isEnabled());
        select_entries(win, {id});
        QVERIFY(queue_action(win, "retry_btn")->isEnabled());
        QProcess::execute("chown", {"alice:", win.rpath("locked.bin")});
        const int rows = win.dlg->queue()->rowCount();
        queue_action(win, "retry_btn")->trigger();
        QVERIFY(queue_done(win));
        QCOMPARE(win.dlg->queue()->rowCount(), rows);
        QCOMPARE(win.dlg->queue()->entry(id)->state, EntryState::Done);
        QCOMPARE(digest(win.lpath("locked.bin")), digest(win.rpath("locked.bin")));
        QVERIFY(!queue_action(win, "retry_btn")->isEnabled());
    }

    // A download that failed in the middle (the server stopped answering) keeps its
    // partial file; Retry asks to resume it and the file arrives whole.
    void retryResumesPartialFile() {
        Window win;
        sparse_file(win.rpath("big"), qint64(1) << 30);
        QProcess::execute("chown", {"alice:", win.rpath("big")});
        win.open();
        QVERIFY(select(win.remote_tree(), {"big"}));
        win.w<QToolButton>("download_btn")->click();
        const int id = win.dlg->queue()->entries().back().id;
        QTRY_VERIFY_WITH_TIMEOUT(win.dlg->queue()->entry(id)->done > (64u << 20), 20000);
        {
            StoppedServer server;
            QVERIFY(server.stopped_any());
            QTRY_COMPARE_WITH_TIMEOUT(win.dlg->queue()->entry(id)->state, EntryState::Failed, 30000);
        }
        const std::uint64_t had = std::uint64_t(QFileInfo(win.lpath(".big.orben-part")).size());
        QVERIFY2(had > 0, "the partial file stays after a failure");
        AutoAnswer boxes(win.dlg, [](const AutoAnswer::Asked& a) {
            return a.title == "Resume Transfer" ? QMessageBox::Retry : QMessageBox::Cancel;
        });
        select_entries(win, {id});
        queue_action(win, "retry_btn")->trigger();
        QVERIFY(queue_done(win, 120000));
        QCOMPARE(win.dlg->queue()->entry(id)->state, EntryState::Done);
        QCOMPARE(boxes.asked.size(), 1);
        QVERIFY(win.dlg->queue()->entry(id)->resumed_from > 0);
        QCOMPARE(QFileInfo(win.lpath("big")).size(), qint64(1) << 30);
        QCOMPARE(digest(win.lpath("big")), digest(win.rpath("big")));
    }

    // Properties of a remote and a local file, and chmod on both sides; a refused change
    // is told with the server's reason.
    void propertiesAndPermissions() {
        Window win;
        write_file(win.rpath("run.sh"), 1234, 1);
        write_file(win.rpath("roots"), 10, 2);
        QProcess::execute("chown", {"alice:", win.remote, win.rpath("run.sh")});
        QFile::setPermissions(win.rpath("run.sh"), permissions_of(0644));
        write_file(win.lpath("mine.txt"), 55, 3);
        QFile::setPermissions(win.lpath("mine.txt"), permissions_of(0644));
        win.open();

        QVERIFY(select(win.remote_tree(), {"run.sh"}));
        win.dlg->show_properties(false);
        PropertiesDialog* box = properties_box(win);
        QVERIFY(box);
        QCOMPARE(box->findChild<QLabel*>("owner_value")->text(), QStringLiteral("alice"));
        QCOMPARE(box->findChild<QLabel*>("permissions_value")->text(), QStringLiteral("rw-r--r-- (0644)"));
        QCOMPARE(box->findChild<QLabel*>("path_value")->text(), win.rpath("run.sh"));
        QVERIFY(box->findChild<QLabel*>("size_value")->text().contains(QLocale().toString(1234)));
        QVERIFY(!box->findChild<QLabel*>("modified_value")->text().isEmpty());
        change_mode_in(box, "750");
        QTRY_COMPARE_WITH_TIMEOUT(mode_on_disk(win.rpath("run.sh")), 0750u, 10000);
        QTRY_COMPARE(win.status(), QStringLiteral("Changed the permissions of run.sh to 0750"));

        QVERIFY(win.idle());
        QVERIFY(select(win.remote_tree(), {"roots"}));
        win.dlg->show_properties(false);
        box = properties_box(win);
        QVERIFY(box);
        change_mode_in(box, "777");
        QTRY_VERIFY_WITH_TIMEOUT(win.status().startsWith("Unable to change the permissions of roots:"), 10000);
        QVERIFY2(win.status().contains("ermission"), qPrintable(win.status()));
        QCOMPARE(mode_on_disk(win.rpath("roots")), 0644u);

        QVERIFY(select(win.local_tree(), {"mine.txt"}));
        win.dlg->show_properties(true);
        box = properties_box(win);
        QVERIFY(box);
        QCOMPARE(box->findChild<QLabel*>("kind_value")->text(), QStringLiteral("File"));
        change_mode_in(box, "600");
        QCOMPARE(mode_on_disk(win.lpath("mine.txt")), 0600u);
        QCOMPARE(win.status(), QStringLiteral("Changed the permissions of mine.txt to 0600"));
        // The file went away while the box was open.
        QVERIFY(select(win.local_tree(), {"mine.txt"})); // the pane was read again
        win.dlg->show_properties(true);
        box = properties_box(win);
        QVERIFY(box);
        QVERIFY(QFile::remove(win.lpath("mine.txt")));
        change_mode_in(box, "644");
        QVERIFY2(win.status().startsWith("Unable to change the permissions of mine.txt"), qPrintable(win.status()));
    }

    // Local folders are bookmarked like remote ones, for every system's window.
    void localBookmarks() {
        Window win;
        QDir(win.local.path()).mkdir("marked");
        const QString system = QStringLiteral("test-%1").arg(QCoreApplication::applicationPid());
        win.open(system);
        win.dlg->chdir_local(win.lpath("marked"));
        win.dlg->add_local_bookmark();
        QVERIFY(win.dlg->local_bookmarks().contains(win.lpath("marked")));
        QVERIFY(PaneSettings(QStringLiteral("another-system")).local_bookmarks().contains(win.lpath("marked")));
        win.dlg->chdir_local(win.local.path());
        // The menu leads there.
        // (Its button may sit in the toolbar's overflow menu in a narrow window.)
        auto* action = win.dlg->findChild<QAction*>("bookmarks_local_btn");
        QVERIFY(action && action->isVisible());
        QMenu* menu = action->menu();
        QVERIFY(menu);
        emit menu->aboutToShow();
        QAction* mark = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == QDir::toNativeSeparators(win.lpath("marked")))
                mark = a;
        QVERIFY(mark);
        mark->trigger();
        QCOMPARE(win.dlg->model()->getcwd_local(), win.lpath("marked"));
        PaneSettings(system).remove_local_bookmark(win.lpath("marked"));
        QVERIFY(!win.dlg->local_bookmarks().contains(win.lpath("marked")));
    }
};

FT_SITE_MAIN(TestFileTransferTools)
#include "site_test_file_transfer_tools.moc"
