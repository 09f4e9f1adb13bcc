// Whole-file transfers on several SFTP sessions at once, against the site's sshd: every
// byte lands where it belongs, progress adds up, and a throwing progress stops them all.
#include "site_test_file_transfer_support.h"

#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/ssh/error.h"
#include "client/file_transfer/stream_transfer.h"

#include <ctime>
#include <stdexcept>

using namespace orben;
using namespace fttest;

namespace {
// CPU time of the whole process so far (every thread), in seconds.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
} // namespace

class TestStreamTransfer : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("streams");
        QTest::addColumn<qint64>("chunk");
        QTest::newRow("odd size, many chunks") << qint64((5 << 20) + 12345) << 4 << qint64(300000);
        QTest::newRow("more streams than chunks") << qint64(700001) << 8 << qint64(1 << 20);
        QTest::newRow("chunk not a multiple of the block") << qint64(3 << 20) << 3 << qint64((1 << 20) + 7);
        QTest::newRow("one stream") << qint64(2 << 20) << 1 << qint64(1 << 20);
        QTest::newRow("empty file") << qint64(0) << 4 << qint64(1 << 20);
    }
    void roundTrip() {
        QFETCH(qint64, size);
        QFETCH(int, streams);
        QFETCH(qint64, chunk);
        Window win;
        write_file(win.lpath("src"), size, 42);
        StreamOptions o;
        o.streams = streams;
        o.chunk = chunk;
        o.single_below = 0;
        o.measured_downloads = false; // the sessions asked for, whatever the line
        std::uint64_t last = 0;
        bool monotonic = true;
        auto progress = [&](std::uint64_t done, std::uint64_t total) {
            monotonic = monotonic && done >= last && total == std::uint64_t(size);
            last = done;
        };
        stream_put(*win.sftp, win.lpath("src"), win.rpath("dst"), progress, o);
        QCOMPARE(QFileInfo(win.rpath("dst")).size(), size);
        QCOMPARE(digest(win.rpath("dst")), digest(win.lpath("src")));
        QVERIFY(monotonic);
        QCOMPARE(last, std::uint64_t(size));
        last = 0;
        write_file(win.lpath("back"), 99, 1); // an existing, longer-lived destination is replaced
        stream_get(*win.sftp, win.rpath("dst"), win.lpath("back"), progress, o);
        QCOMPARE(digest(win.lpath("back")), digest(win.lpath("src")));
        QVERIFY(monotonic);
        QCOMPARE(last, std::uint64_t(size));
    }

    void progressThrowStops_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }
    void progressThrowStops() {
        QFETCH(bool, upload);
        Window win;
        const qint64 size = 64 << 20;
        write_file(upload ? win.lpath("f") : win.rpath("f"), size, 3);
        StreamOptions o;
        o.streams = 4;
        o.chunk = 1 << 20;
        o.single_below = 0;
        o.measured_downloads = false; // the sessions asked for, whatever the line
        int calls = 0;
        auto progress = [&](std::uint64_t, std::uint64_t) {
            if (++calls == 3)
                throw std::logic_error("stop");
        };
        bool thrown = false;
        bool resumable = false;
        try {
            if (upload)
                stream_put(*win.sftp, win.lpath("f"), win.rpath("f"), progress, o, &resumable);
            else
                stream_get(*win.sftp, win.rpath("f"), win.lpath("f"), progress, o);
        } catch (const std::logic_error&) {
            thrown = true;
        }
        QVERIFY(thrown);
        QCOMPARE(calls, 3);
        // The session still works after the streams stopped.
        QVERIFY(win.sftp->stat(win.rpath("f")).is_regular());
        // What stays is a clean prefix of the source: chunks past a gap were cut off, so a
        // resume from its size continues correctly.
        QVERIFY(!upload || resumable);
        const QString source = upload ? win.lpath("f") : win.rpath("f");
        const QString kept = upload ? win.rpath("f") : win.lpath("f");
        QFile a(source), b(kept);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        const QByteArray have = b.readAll();
        QVERIFY(have.size() < size);
        QCOMPARE(have, a.read(have.size()));
    }

    void stoppedRunWaitsIdle_data() { progressThrowStops_data(); }
    // A run stopped while the server does not answer waits for its sessions' requests to
    // end (by their deadline) without using the processor meanwhile.
    void stoppedRunWaitsIdle() {
        QFETCH(bool, upload);
        Window win;
        const qint64 size = 1LL << 30;
        sparse_file(upload ? win.lpath("f") : win.rpath("f"), size);
        QProcess::execute("chown", {"alice:", win.rpath("f")});
        win.sftp->set_timeout(std::chrono::seconds(2));
        StreamOptions o;
        o.chunk = 8 << 20;
        o.single_below = 0;
        o.measured_downloads = false; // the sessions asked for, whatever the line
        std::unique_ptr<StoppedServer> server;
        double cpu_at_stop = 0;
        auto progress = [&](std::uint64_t done, std::uint64_t) {
            if (done < (4u << 20))
                return;
            server = std::make_unique<StoppedServer>();
            cpu_at_stop = process_cpu_seconds();
            throw std::logic_error("stop");
        };
        bool thrown = false;
        try {
            if (upload)
                stream_put(*win.sftp, win.lpath("f"), win.rpath("f"), progress, o);
            else
                stream_get(*win.sftp, win.rpath("f"), win.lpath("f"), progress, o);
        } catch (const std::logic_error&) {
            thrown = true;
        }
        const double used = process_cpu_seconds() - cpu_at_stop;
        QVERIFY(thrown);
        QVERIFY(server && server->stopped_any());
        server.reset();
        QVERIFY2(used < 0.1, qPrintable(QStringLiteral("%1 CPU-seconds while winding down").arg(used)));
    }

    // Starting a session (what a large transfer does for each of its streams) while the
    // server does not answer ends at its deadline, or at once on its cancel mark.
    void openEndsByDeadlineOrCancel() {
        Window win;
        StoppedServer server;
        QVERIFY(server.stopped_any());
        const auto attempt = [&](const SftpSession::OpenOptions& o) {
            return std::async(std::launch::async, [&win, o] {
                try {
                    (void)SftpSession::open(win.ssh, o);
                    return QStringLiteral("opened");
                } catch (const SftpCancelledError&) {
                    return QStringLiteral("cancelled");
                } catch (const SftpError& e) {
                    return e.is_timeout() ? QStringLiteral("timed out") : QString::fromUtf8(e.what());
                }
            });
        };
        SftpCancel cancel;
        SftpSession::OpenOptions by_cancel;
        by_cancel.cancel = &cancel;
        auto cancelled = attempt(by_cancel);
        QTest::qWait(300);
        cancel.cancel();
        QVERIFY(cancelled.wait_for(std::chrono::seconds(1)) == std::future_status::ready);
        QCOMPARE(cancelled.get(), QStringLiteral("cancelled"));
        SftpSession::OpenOptions by_deadline;
        by_deadline.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        auto timed = attempt(by_deadline);
        QVERIFY(timed.wait_for(std::chrono::seconds(2)) == std::future_status::ready);
        QCOMPARE(timed.get(), QStringLiteral("timed out"));
        server.resume();
        QVERIFY(SftpSession::open(win.ssh)->stat(win.remote).is_dir()); // the transport is fine
    }

    void missingSourceFails() {
        Window win;
        QVERIFY_THROWS_EXCEPTION(SftpError, stream_put(*win.sftp, win.lpath("none"), win.rpath("x"), {}));
        QVERIFY_THROWS_EXCEPTION(SftpError, stream_get(*win.sftp, win.rpath("none"), win.lpath("x"), {}));
    }
};

FT_SITE_MAIN(TestStreamTransfer)
#include "site_test_file_transfer_stream.moc"
