// A remote directory of 100,000 entries in the file transfer window: the pane fills while
// the listing arrives and the GUI thread keeps running meanwhile. The figure the design
// aims at (longest stall 100 ms) is measured by bench/bench_file_listing; this test checks
// a generous bound, so that a loaded machine does not fail it, and that the fill is
// progressive.
#include "site_test_file_transfer_support.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace orben;
using namespace fttest;

class TestFileTransferLarge : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(sitetest::on_site()); }

    void hundredThousandEntries() {
        constexpr int kEntries = 100000;
        Window win;
        QDir().mkpath(win.rpath("many"));
        for (int i = 0; i < kEntries; ++i)
            QFile(win.rpath(QStringLiteral("many/entry-%1").arg(i, 6, 10, QLatin1Char('0'))))
                .open(QIODevice::WriteOnly);
        QProcess::execute("chown", {"-R", "alice:", win.remote});
        win.open();
        double longest_ms = 0;
        int rows_while_busy = 0;
        QElapsedTimer since;
        QTimer probe;
        probe.setInterval(1);
        connect(&probe, &QTimer::timeout, this, [&] {
            longest_ms = std::max(longest_ms, double(since.nsecsElapsed()) / 1e6);
            since.restart();
            if (win.dlg->model()->remote_busy() && win.dlg->model()->getcwd_remote() == win.rpath("many"))
                rows_while_busy = std::max(rows_while_busy, win.dlg->remote_rows()->rowCount());
        });
        since.start();
        probe.start();
        win.dlg->chdir_remote("many");
        QVERIFY(win.idle(120000));
        probe.stop();
        QCOMPARE(win.dlg->remote_rows()->rowCount(), kEntries);
        QCOMPARE(ordered(win.remote_tree()).first(), QStringLiteral("entry-000000"));
        QCOMPARE(ordered(win.remote_tree()).last(), QStringLiteral("entry-099999"));
        // Rows showed before the whole listing had come.
        QVERIFY2(rows_while_busy > 0 && rows_while_busy < kEntries, qPrintable(QString::number(rows_while_busy)));
        qInfo("longest GUI-thread stall while listing %d entries: %.0f ms", kEntries, longest_ms);
        QVERIFY2(longest_ms < 1000, qPrintable(QString::number(longest_ms)));
    }
};

FT_SITE_MAIN(TestFileTransferLarge)
#include "site_test_file_transfer_large.moc"
