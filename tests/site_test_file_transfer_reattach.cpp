// The transfer window across a lost connection, as the application runs it: alice's queue
// on Pallix (a folder and a file to download, two files to upload, one at a time) is cut in
// the middle by the death of the server's side of her connection. The window stays with
// its queue waiting and the remote side shown disconnected; when alice logs in again, the
// new Pallix window hands its connection to that window (no second one opens), the queue
// goes on without a question, the cut file resumes from its partial file, and everything
// arrives byte for byte. And Disconnect with a transfer running asks one question.
#include "site_test_file_transfer_support.h"

#include "client/app/file_transfer_opener.h"
#include "client/app/system_window_factories.h"
#include "client/connection/hpcclient.h"
#include "client/connection/ssh/error.h"
#include "client/widgets/cluster/cluster_window.h"
#include "site_test_cluster_support.h"
#include "tests/support/screenshot.h"

#include <QLabel>
#include <QScopeGuard>

using namespace orben;
using namespace fttest;

namespace {

constexpr qint64 LARGE = qint64(256) << 20; // cut while it moves
constexpr quint64 CUT_AT = quint64(16) << 20;

ClusterWindow* open_pallix(const std::shared_ptr<HpcConnection>& connection) {
    // The application's factory, which also hands a new connection to a waiting window.
    auto* window = static_cast<ClusterWindow*>(default_system_window_factories().pallix(connection, nullptr));
    window->setAttribute(Qt::WA_DeleteOnClose); // as the login window keeps it
    window->show();
    return window;
}

// Opens the transfer window of pallix with File Transfer, as the user does, in these
// folders; null (and the test failed) when it does not come.
FileTransferDialog* file_transfer_in(ClusterWindow* pallix, const QString& remote, const QString& local) {
    FileTransferDialog* result = nullptr;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(!pallix->busy(), 30000);
        pallix->findChild<QAbstractButton*>("btn_file_transfer_hpc")->click();
        QTRY_VERIFY_WITH_TIMEOUT(pallix->file_transfer_window(), 30000);
        auto* dlg = qobject_cast<FileTransferDialog*>(pallix->file_transfer_window());
        QVERIFY(dlg);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->model()->remote_busy(), 20000);
        dlg->chdir_remote(remote);
        dlg->chdir_local(local);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->model()->remote_busy() && dlg->model()->getcwd_remote() == remote, 20000);
        result = dlg;
    }();
    return result;
}

} // namespace

class TestFileTransferReattach : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(sitetest::on_site()); }

    void queueCompletesAfterNewLogin() {
        // The remote side: a folder with small files and a large one, and a file.
        const QString remote = QStringLiteral("/home/alice/ft-reattach-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(remote + "/tree/sub");
        write_file(remote + "/tree/a.txt", 10000, 1);
        write_file(remote + "/tree/sub/large.bin", LARGE, 2);
        write_file(remote + "/tree/sub/z.txt", 5000, 3);
        write_file(remote + "/big.bin", qint64(40) << 20, 4);
        QProcess::execute("chown", {"-R", "alice:", remote});
        const auto cleanup = qScopeGuard([&] { QDir(remote).removeRecursively(); });
        QTemporaryDir local;
        write_file(local.filePath("up.bin"), qint64(48) << 20, 5);
        write_file(local.filePath("small.txt"), 3000, 6);

        auto first = cluster_site::log_in(cluster_site::PALLIX, cluster_site::site::ALICE);
        QPointer<ClusterWindow> pallix = open_pallix(first);
        QPointer<FileTransferDialog> dlg = file_transfer_in(pallix, remote, local.path());
        QVERIFY(dlg);
        AutoAnswer boxes(dlg, [](const AutoAnswer::Asked&) { return QMessageBox::Cancel; });

        TransferQueue* q = dlg->queue();
        q->set_max_parallel(1);
        bool cut = false;
        connect(q, &QAbstractItemModel::dataChanged, dlg, [&] {
            if (cut || q->entries().empty() || q->entries().front().done < CUT_AT)
                return;
            cut = true;
            kill_server_side(*first->transport());
        });
        dlg->model()->start_download({"tree", "big.bin"});
        dlg->model()->start_upload({"up.bin", "small.txt"});
        QCOMPARE(q->rowCount(), 4);

        // Lost: the window stays, every unfinished entry waits, nothing asks.
        QTRY_VERIFY_WITH_TIMEOUT(pallix->lost(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(dlg && dlg->waiting_for_connection(), 5000);
        QVERIFY(cut);
        QVERIFY(dlg->isVisible());
        QVERIFY(!pallix->file_transfer_window()); // the lost window let it go
        for (const TransferEntry& e : q->entries())
            QCOMPARE(e.state, EntryState::Disconnected);
        QCOMPARE(dlg->running_transfers(), 0);
        QVERIFY(dlg->findChild<QLabel*>("remote_disconnected_lbl")->isVisible());
        QVERIFY(!dlg->remote_view()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(q->running(), 0, 10000); // the stopped worker ended by itself
        const QString partial = local.filePath("tree/sub/.large.bin.orben-part");
        const qint64 kept = QFileInfo(partial).size();
        QVERIFY2(kept > 0 && kept < LARGE, qPrintable(QString::number(kept)));
        QVERIFY(!QFileInfo::exists(local.filePath("tree/sub/large.bin")));
        test::save_screenshot(*dlg, QStringLiteral("file_transfer_waiting_for_connection"));

        // Logging in again, as the login window does it: the lost window goes, the new one
        // takes its place and the transfer window with it.
        pallix->close();
        QTRY_VERIFY(!pallix);
        QVERIFY(dlg && dlg->isVisible() && dlg->waiting_for_connection());
        auto second = cluster_site::log_in(cluster_site::PALLIX, cluster_site::site::ALICE);
        QPointer<ClusterWindow> again = open_pallix(second);
        QTRY_VERIFY_WITH_TIMEOUT(dlg && !dlg->waiting_for_connection(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(again->file_transfer_window(), static_cast<QWidget*>(dlg.data()), 10000);
        QVERIFY(!dlg->findChild<QLabel*>("remote_disconnected_lbl")->isVisible());
        QVERIFY(dlg->remote_view()->isEnabled());
        QVERIFY(!again->findChild<QAbstractButton*>("btn_file_transfer_hpc")->isEnabled());

        QTRY_VERIFY_WITH_TIMEOUT(!dlg->active(), 180000);
        for (const TransferEntry& e : q->entries())
            QVERIFY2(e.state == EntryState::Done, qPrintable(e.name + ": " + state_text(e.state) + " " + e.result));
        QVERIFY2(boxes.asked.isEmpty(), qPrintable(boxes.asked.value(0).text));
        const TransferEntry& tree = q->entries().front();
        QVERIFY(tree.rerun);
        QCOMPARE(qint64(tree.resumed_from), kept); // only the rest of the cut file moved
        QCOMPARE(tree_difference(remote + "/tree", local.filePath("tree")), QString());
        QCOMPARE(digest(local.filePath("big.bin")), digest(remote + "/big.bin"));
        for (const char* up : {"up.bin", "small.txt"})
            QCOMPARE(digest(remote + "/" + up), digest(local.filePath(up)));
        QVERIFY(!QFileInfo::exists(partial));

        // One window per system and user: opening the file transfer again brings it back.
        QPointer<QWidget> opened = open_transfer_window(second->get_sftpclient(), again, second.get(), [] {});
        QCOMPARE(opened.data(), static_cast<QWidget*>(dlg.data()));

        again->close();
        QTRY_VERIFY(!dlg);
        QTRY_VERIFY(!again);
    }

    // Disconnect while a transfer runs asks once, naming the transfers: No keeps the
    // connection and the transfer going; Yes cancels it and closes both windows without a
    // second question.
    void disconnectAsksOnceWhileTransfersRun() {
        const QString remote = QStringLiteral("/home/alice/ft-disconnect-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(remote);
        write_file(remote + "/slow.bin", LARGE, 7);
        QProcess::execute("chown", {"-R", "alice:", remote});
        const auto cleanup = qScopeGuard([&] { QDir(remote).removeRecursively(); });
        QTemporaryDir local;

        auto connection = cluster_site::log_in(cluster_site::PALLIX, cluster_site::site::ALICE);
        QPointer<ClusterWindow> pallix = open_pallix(connection);
        QPointer<FileTransferDialog> dlg = file_transfer_in(pallix, remote, local.path());
        QVERIFY(dlg);
        // The file moves slowly enough to be running when Disconnect is pressed.
        StoppedServer stalled;
        QVERIFY(stalled.stopped_any());
        dlg->model()->start_download({"slow.bin"});
        TransferQueue* q = dlg->queue();
        QTRY_COMPARE(q->entries().back().state, EntryState::Running);
        QAbstractButton* disconnect = pallix->findChild<QAbstractButton*>("pushButton_disconnect");
        {
            test::MessageAnswers answers;
            answers.answer("no");
            disconnect->click();
            QCOMPARE(answers.shown().size(), 1);
            QCOMPARE(answers.shown()[0].text, QString("1 transfer not finished yet. Disconnect and cancel them?"));
        }
        QVERIFY(pallix && pallix->isVisible() && !pallix->lost());
        QVERIFY(dlg && dlg->isVisible());
        QCOMPARE(q->entries().back().state, EntryState::Running);
        stalled.resume();

        test::MessageAnswers answers;
        answers.answer("yes");
        disconnect->click();
        QCOMPARE(answers.shown().size(), 1); // the transfer window does not ask again
        QTRY_VERIFY(!pallix);
        QTRY_VERIFY(!dlg);
        QVERIFY(!QFileInfo::exists(local.filePath("slow.bin")));
    }
};

FT_SITE_MAIN(TestFileTransferReattach)
#include "site_test_file_transfer_reattach.moc"
