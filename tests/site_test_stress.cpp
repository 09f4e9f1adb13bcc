// One SSH connection under load: dozens of tunnel connections moving data both ways at
// once while commands and an SFTP transfer run on the same transport. Every byte is
// checked; any error or hang fails.
#include "site_test_ssh_support.h"

#include "client/connection/free_port.h"
#include "client/connection/hpcclient.h"
#include "client/connection/sftp/sftp_session.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sys/time.h>

#include <atomic>
#include <mutex>

using namespace orben;
using namespace sitetest;

namespace {

// Together the tunnel connections push 32 × 3 MiB = 96 MiB out and the same amount back, so both
// directions of the transport stay busy while the other work runs.
constexpr int kConnections = 32;
constexpr qsizetype kBytesEach = 3 * 1024 * 1024;
constexpr int kConcurrentExecs = 200;

// Errors from all threads are gathered here, because a QVERIFY in a worker lambda would only
// return from that lambda. The list is read without the lock, which is sound only once every
// thread that adds to it has been joined.
struct Failures {
    std::mutex mutex;
    QStringList list;
    void add(const QString& what) {
        std::lock_guard lock(mutex);
        list << what;
    }
};

// The limit applies to each recv or send call, not to the whole transfer. When it expires the call
// returns -1, recv_all stops with what it has, and the short result then fails the digest check.
void set_timeouts(int fd) {
    timeval tv{120, 0}; // turns a hang into a failure
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Far-side echo server for every tunnel connection.
int start_echo() {
    // Allocated on the heap because the detached accept thread goes on using it after this
    // function has returned.
    auto* target = new Listener;
    std::thread([target] {
        for (;;) {
            const int fd = target->accept();
            if (fd < 0)
                return;
            // Each connection gets its own thread, so one that is slow to drain its echo does not
            // hold up the others.
            std::thread([fd] {
                set_timeouts(fd);
                char buf[16384];
                for (;;) {
                    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0 || !send_all(fd, QByteArray(buf, n)))
                        break;
                }
                ::close(fd);
            }).detach();
        }
    }).detach();
    // The Listener constructor has already bound and listened, so the port takes connections even
    // before the accept thread first runs.
    return target->port;
}

} // namespace

// Each test loads one SSH connection from many threads, joins them all, and only then checks the
// collected failures on the test's own thread. Joining first matters: a failed check returns from
// the test, and destroying a std::thread that is still joinable ends the process.
class TestStress : public QObject {
    Q_OBJECT
private slots:
    void tunnelsCommandsAndSftpTogether() {
        auto ssh = connect_alice();
        HpcConnection connection(ssh, ConnectionInfo{}, nullptr);
        const int port = find_free_port();
        connection.forward_port(port, kWorkstation, start_echo());
        // The probe is itself a tunnel connection that closes without sending, so the echo side
        // just reads end of stream and drops it.
        QVERIFY(wait_listening("127.0.0.1", port));
        Failures failures;
        std::atomic<bool> tunnels_done{false};

        std::vector<std::thread> threads;
        for (int i = 0; i < kConnections; ++i) {
            // i is captured by value because the loop changes it while the threads run. It also
            // seeds the pattern, so data delivered to the wrong connection fails the digest check.
            threads.emplace_back([&, i] {
                const QByteArray data = pattern(kBytesEach, quint32(i + 1));
                const int fd = connect_to("127.0.0.1", port);
                if (fd < 0)
                    return failures.add(QStringLiteral("connection %1 refused").arg(i));
                set_timeouts(fd);
                // Sending needs its own thread: with nobody reading the echo, the buffers on the
                // way would fill, the echo server would block in send, and both sides would wait
                // on each other. A failed send is not checked here, as it shows up as missing
                // bytes in the reply.
                std::thread writer([&] { send_all(fd, data); });
                // The size limit ends the read once everything has come back, since the echo
                // server does not close first.
                const QByteArray back = recv_all(fd, data.size());
                writer.join();
                ::close(fd);
                if (sha256(back) != sha256(data))
                    failures.add(QStringLiteral("connection %1: %2 of %3 bytes, digest differs")
                                     .arg(i)
                                     .arg(back.size())
                                     .arg(data.size()));
            });
        }

        // Commands on the same transport meanwhile, each with stdin and a checked result.
        std::thread commands([&] {
            int n = 0;
            try {
                // Runs for as long as the tunnels do, but for at least five commands even if they
                // finish early.
                while (!tunnels_done || n < 5) {
                    // Size and seed both change with n, so each command has its own digest: n = 3
                    // sends 200003 bytes with seed 1003.
                    const QByteArray input = pattern(200000 + n, quint32(1000 + n));
                    ExecStreams s = connection.cleanExec(QStringLiteral("head -c %1 | sha256sum").arg(input.size()));
                    s.in.write(input);
                    s.in.close();
                    // sha256sum prints the 64 hex digits followed by a file name column, which is
                    // cut off here.
                    const QByteArray out = s.out.readAll().left(64);
                    if (out != sha256(input).toHex())
                        failures.add(QStringLiteral("command %1: wrong digest").arg(n));
                    ++n;
                }
            } catch (const std::exception& e) {
                failures.add(QStringLiteral("command %1: %2").arg(n).arg(e.what()));
            }
        });

        // And an SFTP upload and download.
        QTemporaryDir local;
        std::thread transfer([&] {
            try {
                const QByteArray data = pattern(24 * 1024 * 1024, 99);
                QFile f(local.filePath("up"));
                if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
                    return failures.add(QStringLiteral("local file"));
                // Closing flushes QFile's buffer, so put reads the complete file.
                f.close();
                auto sftp = connection.get_sftpclient();
                sftp->put(local.filePath("up"), QStringLiteral("stress.bin"));
                sftp->get(QStringLiteral("stress.bin"), local.filePath("down"));
                QFile d(local.filePath("down"));
                if (!d.open(QIODevice::ReadOnly) || sha256(d.readAll()) != sha256(data))
                    failures.add(QStringLiteral("sftp: digest differs"));
                sftp->unlink(QStringLiteral("stress.bin"));
            } catch (const std::exception& e) {
                failures.add(QStringLiteral("sftp: %1").arg(e.what()));
            }
        });

        for (auto& t : threads)
            t.join();
        // Set only after the tunnels are joined and before commands is joined; the command loop
        // waits for this flag, so joining it first would never return.
        tunnels_done = true;
        commands.join();
        transfer.join();
        QVERIFY2(failures.list.isEmpty(), qPrintable(failures.list.join('\n')));
        // The transport is still healthy afterwards.
        QCOMPARE(connection.cleanerExec(QStringLiteral("echo still-here")), QStringLiteral("still-here"));
        connection.close();
    }

    // Many commands at once (more than the server's session channels per connection), while
    // directories are listed again and again over SFTP and by command, two at a time as
    // the cloud window does.
    void manyExecsAndListings() {
        auto ssh = connect_alice();
        HpcConnection connection(ssh, ConnectionInfo{}, nullptr);
        // ls -A leaves out "." and "..", so the count matches the SFTP listing only if that leaves
        // them out too.
        const QString expected = connection.cleanerExec(QStringLiteral("ls -A /etc | wc -l"));
        Failures failures;
        std::vector<std::thread> threads;
        for (int i = 0; i < kConcurrentExecs; ++i)
            threads.emplace_back([&, i] {
                try {
                    // The remote shell does the sum, so i = 3 must answer 21; an answer belonging
                    // to another command is noticed because every i gives a different product.
                    const QString out = connection.cleanerExec(QStringLiteral("echo $((%1 * 7))").arg(i));
                    if (out != QString::number(i * 7))
                        failures.add(QStringLiteral("exec %1: got %2").arg(i).arg(out));
                } catch (const std::exception& e) {
                    failures.add(QStringLiteral("exec %1: %2").arg(i).arg(e.what()));
                }
            });
        for (int l = 0; l < 2; ++l)
            threads.emplace_back([&, l] {
                try {
                    auto sftp = connection.get_sftpclient();
                    // Two threads of 20 rounds add 40 more commands to the 200 above, alternating
                    // with the SFTP listings.
                    for (int round = 0; round < 20; ++round) {
                        const auto entries = sftp->listdir_attr(QStringLiteral("/etc"));
                        if (QString::number(entries.size()) != expected)
                            failures.add(
                                QStringLiteral("listing %1.%2: %3 entries").arg(l).arg(round).arg(entries.size()));
                        if (connection.cleanerExec(QStringLiteral("ls -A /etc | wc -l")) != expected)
                            failures.add(QStringLiteral("ls %1.%2 differs").arg(l).arg(round));
                    }
                } catch (const std::exception& e) {
                    failures.add(QStringLiteral("listing %1: %2").arg(l).arg(e.what()));
                }
            });
        for (auto& t : threads)
            t.join();
        QVERIFY2(failures.list.isEmpty(), qPrintable(failures.list.join('\n')));
        QCOMPARE(connection.cleanerExec(QStringLiteral("echo still-here")), QStringLiteral("still-here"));
    }

    // One SFTP session shared by several threads, as a transfer window and its workers do.
    void sharedSftpSession() {
        auto ssh = connect_alice();
        auto sftp = SftpSession::open(ssh);
        sftp->chdir(QStringLiteral("."));
        // Created before any thread starts, since the workers upload into it and the lister would
        // throw if it were absent.
        sftp->mkdir(QStringLiteral("shared"));
        QTemporaryDir local;
        Failures failures;
        std::atomic<bool> done{false};
        std::vector<std::thread> workers;
        for (int i = 0; i < 6; ++i) {
            workers.emplace_back([&, i] {
                try {
                    // Sizes differ by a byte per worker as well as in content: worker 2 writes
                    // 3145730 bytes with seed 502.
                    const QByteArray data = pattern(3 * 1024 * 1024 + i, quint32(500 + i));
                    const QString up = local.filePath(QStringLiteral("up%1").arg(i));
                    QFile f(up);
                    f.open(QIODevice::WriteOnly);
                    f.write(data);
                    f.close();
                    const QString remote = QStringLiteral("shared/f%1").arg(i);
                    sftp->put(up, remote);
                    sftp->get(remote, up + ".back");
                    QFile b(up + ".back");
                    b.open(QIODevice::ReadOnly);
                    if (sha256(b.readAll()) != sha256(data))
                        failures.add(QStringLiteral("worker %1: digest differs").arg(i));
                } catch (const std::exception& e) {
                    failures.add(QStringLiteral("worker %1: %2").arg(i).arg(e.what()));
                }
            });
        }
        // Listing results are ignored because files appear while it runs; only an exception counts
        // as a failure.
        std::thread lister([&] {
            try {
                while (!done) {
                    (void)sftp->listdir_attr(QStringLiteral("shared"));
                    (void)sftp->stat(QStringLiteral("shared"));
                }
            } catch (const std::exception& e) {
                failures.add(QStringLiteral("lister: %1").arg(e.what()));
            }
        });
        for (auto& w : workers)
            w.join();
        // The lister loops until this is set, so it has to come between the two joins.
        done = true;
        lister.join();
        QVERIFY2(failures.list.isEmpty(), qPrintable(failures.list.join('\n')));
        QCOMPARE(int(sftp->listdir_attr(QStringLiteral("shared")).size()), 6);
        // The listing is complete before the first unlink, so deleting does not disturb the loop.
        // The directory has to be empty for the rmdir that follows.
        for (const auto& e : sftp->listdir_attr(QStringLiteral("shared")))
            sftp->unlink("shared/" + e.filename);
        sftp->rmdir(QStringLiteral("shared"));
    }
};

SITE_TEST_MAIN(TestStress)
#include "site_test_stress.moc"
