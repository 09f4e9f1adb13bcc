// The SSH transport against the site's OpenSSH sshd: commands, authentication, PTY
// shells, direct-tcpip channels and SFTP.
#include "site_test_ssh_support.h"

#include "tests/support/log_capture.h"

#include "client/connection/ssh/channel.h"
#include "client/connection/ssh/cipher_order.h"
#include "client/connection/ssh/error.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/file_transfer/stream_transfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>

using namespace orben;
using namespace sitetest;

// Most tests open a connection of their own, so closing or breaking one does not disturb the next.
// Tests that need other server settings start a variant sshd and keep it in a function static.
// Several tests check results outside the client, through the server's log, /proc or the files
// under /home, so the process must run where it sees these.
class TestSsh : public QObject {
    Q_OBJECT
    static constexpr int kKbdIntPort = 2222;
    // Filled when the server starts. It is a member because the server starts once, while the log
    // is read in whichever data row logs in.
    QString m_kbdint_log;

    // A second sshd with Pallix's keys on port in the test's own network, its
    // configuration changed: lines starting with a key in `dropped` go, `extra` is added.
    QProcess* start_variant_sshd(const QByteArray& tag, int port, const QList<QByteArray>& dropped,
                                 const QByteArray& extra, QString* log_path) {
        const QString dir = site_dir() + "/hosts/pallix";
        QFile in(dir + "/sshd_config");
        if (!in.open(QIODevice::ReadOnly))
            return nullptr;
        QByteArray config;
        for (const QByteArray& line : in.readAll().split('\n')) {
            // Matching is by plain prefix: with MaxSessions in the list, "MaxSessions 10" goes but
            // "#MaxSessions 10" stays. The old line has to go because sshd keeps the first value
            // it reads for a keyword, so a line added at the end would have no effect.
            const bool drop =
                std::any_of(dropped.begin(), dropped.end(), [&](const QByteArray& k) { return line.startsWith(k); });
            if (!drop && !line.startsWith("ListenAddress") && !line.startsWith("PidFile"))
                config += line + '\n';
        }
        // The original address and PID file lines were left out above, so the variant neither
        // binds the address of Pallix's sshd nor overwrites its PID file.
        config += "ListenAddress " + kWorkstation.toLatin1() + ":" + QByteArray::number(port) + "\n";
        config += extra + "PidFile " + dir.toLatin1() + "/sshd-" + tag + ".pid\n";
        QFile out(dir + "/sshd_config-" + tag);
        if (!out.open(QIODevice::WriteOnly))
            return nullptr;
        out.write(config);
        // Closed before the start, so that sshd reads a complete file and not one still partly in
        // Qt's buffer.
        out.close();
        *log_path = site_dir() + "/sshd-" + tag + ".log";
        auto* p = new QProcess; // lives as long as the test; dies with the site
        p->start(QStringLiteral("/usr/sbin/sshd"), {"-D", "-f", out.fileName(), "-E", *log_path});
        // A started process need not be listening yet, so the port is awaited as well. Each
        // failure on the way returns null, which the callers check before connecting.
        if (!p->waitForStarted() || !wait_listening(kWorkstationAddress, port))
            return nullptr;
        return p;
    }

    // Password authentication switched off: keyboard-interactive only.
    QProcess* start_kbdint_sshd() {
        return start_variant_sshd("kbdint", kKbdIntPort, {"PasswordAuthentication"}, "PasswordAuthentication no\n",
                                  &m_kbdint_log);
    }

    // The server-side processes of user's SSH sessions (sshd's session process and
    // the SFTP server it runs), found by owner and command line.
    static QList<int> session_processes(const QString& user) {
        QList<int> pids;
        // sshd shows its session in the process title. "sshd: bob@notty" matches, while the
        // privileged parent, "sshd: bob [priv]", does not, because the prefix ends in @.
        const QByteArray prefix = "sshd: " + user.toUtf8() + "@";
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            // Names that are not numbers, such as "self", convert to 0 and are skipped.
            const int pid = entry.toInt();
            if (pid <= 0)
                continue;
            QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
            // A process can end between the directory listing and this open; it is then left out.
            if (f.open(QIODevice::ReadOnly) && f.readAll().startsWith(prefix))
                pids << pid;
        }
        return pids;
    }

private slots:
    void execStreams_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("status");
        QTest::newRow("stdout") << QByteArray("printf 'a\\nb'") << QByteArray("a\nb") << QByteArray() << 0;
        QTest::newRow("stderr and status")
            << QByteArray("echo oops >&2; exit 3") << QByteArray() << QByteArray("oops\n") << 3;
        // More stderr than a channel window holds while only stdout is read: must not stall,
        // and what is kept of it unread is bounded: its last 256 KiB, after a line that says so.
        QTest::newRow("large stderr") << QByteArray("head -c 3000000 /dev/zero >&2; echo done") << QByteArray("done\n")
                                      << QByteArray("[2737856 earlier bytes of standard error dropped]\n") +
                                             QByteArray(256 * 1024, '\0')
                                      << 0;
    }
    void execStreams() {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, status);
        auto ssh = connect_alice();
        auto channel = ssh->exec(command);
        // Standard output is read to its end first, so everything on standard error piles up
        // unread in the meantime.
        QCOMPARE(channel->read_all(SshChannel::Stream::STDOUT), out);
        // In the large row 3000000 bytes arrive and 256 * 1024 = 262144 are kept, so the notice
        // must name 3000000 - 262144 = 2737856 dropped bytes.
        QCOMPARE(channel->read_all(SshChannel::Stream::STDERR), err);
        QCOMPARE(channel->exit_status(), status);
    }

    void stdinLines() {
        auto ssh = connect_alice();
        auto channel = ssh->exec("while IFS= read -r l; do echo \"<$l>\"; done");
        channel->write(QByteArray("one\ntwo \n"));
        // The remote loop ends only at end of input; without this the third read_line would wait
        // for a line that never comes.
        channel->send_eof();
        QCOMPARE(channel->read_line(), QByteArray("<one>\n"));
        QCOMPARE(channel->read_line(), QByteArray("<two >\n"));
        // An empty result means end of stream. A blank line would still carry its line feed.
        QCOMPARE(channel->read_line(), QByteArray());
        QCOMPARE(channel->exit_status(), 0);
    }

    void authentication_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        QTest::newRow("alice") << kAlice << kAlicePassword << true;
        QTest::newRow("quotes and dollars") << kBob << kBobPassword << true;
        QTest::newRow("wrong password") << kAlice << QStringLiteral("wrong") << false;
        QTest::newRow("no such user") << QStringLiteral("nobody-here") << QStringLiteral("x") << false;
    }
    void authentication() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, ok);
        // Both outcomes check ok: a login that should have failed stops at the first check, and a
        // refusal that should not have happened stops in the handler with the server's reason.
        try {
            auto ssh = SshSession::connect(options(kPallix, user, password));
            QVERIFY(ok);
            QCOMPARE(ssh->exec("id -un")->read_all(), user.toUtf8() + '\n');
        } catch (const SshAuthenticationError& e) {
            QVERIFY2(!ok, e.what());
            // The message may reach a log or a window, so it must not contain the password. For
            // the unknown user that password is the single letter x, so no x may occur in the
            // message at all.
            QVERIFY(!QString::fromUtf8(e.what()).contains(password));
        }
    }

    // A server that offers keyboard-interactive only gets the same password there.
    void keyboardInteractiveFallback_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        QTest::newRow("right password") << kAlicePassword << true;
        QTest::newRow("wrong password") << QStringLiteral("not-it") << false;
    }
    void keyboardInteractiveFallback() {
        QFETCH(QString, password);
        QFETCH(bool, ok);
        // Static, so the second data row reuses the running server; another start would find the
        // port taken.
        static QProcess* sshd = start_kbdint_sshd();
        QVERIFY(sshd && sshd->state() == QProcess::Running);
        SshConnectOptions o = options(kWorkstation, kAlice, password);
        o.port = kKbdIntPort;
        o.known_hosts_host = kPallix; // the same host keys as Pallix's sshd
        // OpenSSH's known_hosts format writes ports other than 22 as [host]:port, so the lookup
        // has to use Pallix's port along with its name.
        o.known_hosts_port = 22;
        try {
            auto ssh = SshSession::connect(o);
            QVERIFY(ok);
            QCOMPARE(ssh->exec("id -un")->read_all(), QByteArray("alice\n"));
            QFile log(m_kbdint_log);
            QVERIFY(log.open(QIODevice::ReadOnly));
            // A successful login alone would not show which method was used; the server's log
            // does.
            QVERIFY(log.readAll().contains("Accepted keyboard-interactive"));
        } catch (const SshAuthenticationError& e) {
            QVERIFY2(!ok, e.what());
        }
    }

    // The order reaches the server: AES-GCM where this processor has AES instructions,
    // ChaCha20-Poly1305 elsewhere, in both directions.
    void negotiatedCipher() {
        const QString expected = aes_in_hardware() ? QStringLiteral("aes128-gcm@openssh.com")
                                                   : QStringLiteral("chacha20-poly1305@openssh.com");
        // The capture must exist before the connection, since the cipher is logged while
        // connecting.
        testlog::LogCapture log;
        auto ssh = connect_alice();
        // Both placeholders take the same name, so the line matches only if the two directions
        // agree on the cipher.
        QCOMPARE(log.count(QStringLiteral("cipher %1 / %1").arg(expected)), 1);
        // One machine can negotiate just one of the two, so the order for either kind of processor
        // is checked directly.
        QVERIFY(QString::fromStdString(cipher_order(false)).startsWith(QStringLiteral("chacha20-poly1305")));
        QVERIFY(QString::fromStdString(cipher_order(true)).startsWith(QStringLiteral("aes128-gcm")));
        ssh->close();
    }

    // At the server's limit of session channels, an SFTP session that may not wait fails at
    // once (a waiting open would take the 20 s open deadline), and a transfer over several
    // sessions moves the file on the sessions it has.
    void sessionLimitWithoutWaiting() {
        constexpr int kLimitPort = 2223;
        QString log_path;
        static QProcess* sshd = start_variant_sshd("limit", kLimitPort, {"MaxSessions"}, "MaxSessions 2\n", &log_path);
        QVERIFY(sshd && sshd->state() == QProcess::Running);
        SshConnectOptions o = options(kWorkstation);
        o.port = kLimitPort;
        o.known_hosts_host = kPallix;
        o.known_hosts_port = 22;
        auto ssh = SshSession::connect(o);
        // This SFTP session takes the first of the two places and stays open for the transfer
        // below.
        auto sftp = SftpSession::open(ssh);
        auto busy = ssh->exec("sleep 60"); // the second and last session
        SftpSession::OpenOptions no_wait;
        no_wait.wait_for_slot = false;
        for (int attempt = 0; attempt < 2; ++attempt) { // learning the limit, then knowing it
            QElapsedTimer t;
            t.start();
            QVERIFY_THROWS_EXCEPTION(SftpError, (void)SftpSession::open(ssh, no_wait));
            // Half the open deadline: an attempt that waited for a place would exceed it.
            QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        }
        QTemporaryDir local;
        QFile src(local.filePath("src"));
        QVERIFY(src.open(QIODevice::WriteOnly));
        QByteArray data(3 << 20, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((unsigned(i) * 7919u) >> 3);
        src.write(data);
        src.close();
        StreamOptions three;
        // With 1 MiB chunks the 3 MiB file is three chunks long, enough work for several sessions
        // if they could be opened.
        three.chunk = 1 << 20;
        three.single_below = 0;
        QElapsedTimer t;
        t.start();
        stream_put(*sftp, src.fileName(), "/home/alice/limit-test.bin", {}, three);
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        // Read straight from the file system, not over SFTP, so the check does not depend on the
        // code under test.
        QFile landed("/home/alice/limit-test.bin");
        QVERIFY(landed.open(QIODevice::ReadOnly));
        QCOMPARE(landed.readAll(), data);
        landed.remove();
        // Held until here so that the server stays at its limit during the whole transfer.
        busy.reset();
        ssh->close();
    }

    void networkErrors() {
        // Nothing listens on port 23 of the login host: refused, a network error.
        SshConnectOptions o = options();
        o.port = 23;
        try {
            (void)SshSession::connect(o);
            QFAIL("connected to a closed port");
        } catch (const SshNetworkError& e) {
            // The system's error number has to survive in the exception. An exception of another
            // type is not caught here and fails the test too.
            QCOMPARE(e.os_error(), ECONNREFUSED);
        }
    }

    void ptyShell() {
        auto ssh = connect_alice();
        auto shell = ssh->shell();
        // The terminal echoes the typed command, which contains marker-$((40+2)). The text
        // marker-42 appears only once the shell has evaluated it, so an echo cannot end the loop
        // below.
        shell->write(QByteArray("tty; echo marker-$((40+2))\n"));
        QByteArray seen;
        // A read may return any part of the output, so pieces are collected until the marker is
        // whole. A count of zero or less means the shell ended first.
        while (!seen.contains("marker-42")) {
            char buf[1024];
            const qint64 n = shell->read(buf, sizeof buf);
            QVERIFY(n > 0);
            seen.append(buf, n);
        }
        // tty runs before the echo, so its answer is already in seen. Without a terminal it would
        // print "not a tty" instead of a device path.
        QVERIFY2(seen.contains("/dev/pts/"), seen.constData());
        shell->write(QByteArray("exit\n"));
    }

    void directTcpip() {
        Listener target;
        // The far end needs its own thread, because this one blocks in opening the channel and in
        // reading the reply.
        std::thread server([&] {
            const int fd = target.accept();
            const QByteArray got = recv_all(fd, 5);
            send_all(fd, "echo:" + got);
            ::close(fd);
        });
        auto ssh = connect_alice();
        auto channel = ssh->direct_tcpip(kWorkstation, target.port);
        channel->write(QByteArray("hello"));
        // read_all returns once the server thread closes its socket and the channel reaches its
        // end.
        QCOMPARE(channel->read_all(), QByteArray("echo:hello"));
        server.join();
        // Nothing listens there: the server refuses the channel.
        QVERIFY_THROWS_EXCEPTION(SshError, (void)ssh->direct_tcpip(QStringLiteral("127.0.0.1"), 1));
        // The transport is still usable afterwards.
        QCOMPARE(ssh->exec("echo ok")->read_all(), QByteArray("ok\n"));
    }

    void closedTransport() {
        auto ssh = connect_alice();
        // The command is still running when the transport closes, so the read below meets an open
        // channel losing its connection and not one that had finished.
        auto channel = ssh->exec("sleep 30");
        ssh->close();
        QVERIFY(!ssh->is_connected());
        char buf[16];
        QVERIFY_THROWS_EXCEPTION(SshClosedError, (void)channel->read(buf, sizeof buf));
        // A new channel on the closed transport must fail with the same error type as the old one.
        QVERIFY_THROWS_EXCEPTION(SshClosedError, (void)ssh->exec("true"));
    }

    void sftpRoundTrip() {
        auto ssh = connect_alice();
        auto sftp = SftpSession::open(ssh);
        // Changing to "." makes the session resolve its start directory to an absolute path. The
        // relative names below then lie in alice's home, where the sha256sum command also looks
        // for them.
        sftp->chdir(QStringLiteral("."));
        QCOMPARE(sftp->getcwd(), QStringLiteral("/home/alice"));
        const QString dir = QStringLiteral("sftp-rt-%1").arg(QCoreApplication::applicationPid());
        sftp->mkdir(dir);
        QVERIFY(sftp->stat(dir).is_dir());
        QTemporaryDir local;
        // 5242880 + 123 = 5243003 bytes: the odd remainder leaves the last block partly filled,
        // whichever power of two above one is used as block size.
        const QByteArray data = pattern(5 * 1024 * 1024 + 123, 7);
        {
            // The enclosing block closes the file, and so flushes it, before put reads it.
            QFile f(local.filePath("up"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        }
        quint64 last_done = 0, last_total = 0;
        sftp->put(local.filePath("up"), dir + "/file", [&](quint64 done, quint64 total) {
            // Progress must grow with each call, so a repeated or zero report fails. A failed
            // check here leaves only the lambda; the test goes on but counts as failed.
            QVERIFY(done > last_done);
            last_done = done;
            last_total = total;
        });
        QCOMPARE(last_done, quint64(data.size()));
        QCOMPARE(last_total, quint64(data.size()));
        QCOMPARE(sftp->stat(dir + "/file").size.value_or(0), quint64(data.size()));
        // The server's own view of the bytes.
        QCOMPARE(ssh->exec(("sha256sum " + dir + "/file | cut -d' ' -f1").toUtf8())->read_all().trimmed(),
                 sha256(data).toHex());
        sftp->get(dir + "/file", local.filePath("down"));
        QFile down(local.filePath("down"));
        QVERIFY(down.open(QIODevice::ReadOnly));
        QCOMPARE(sha256(down.readAll()), sha256(data));

        sftp->rename(dir + "/file", dir + "/moved");
        const auto entries = sftp->listdir_attr(dir);
        // One entry shows two things: the old name is gone, and "." and ".." are not listed.
        QCOMPARE(int(entries.size()), 1);
        QCOMPARE(entries[0].filename, QStringLiteral("moved"));
        QVERIFY(entries[0].longname.contains(QStringLiteral("moved")));
        QVERIFY(entries[0].is_regular());
        // The directory must be empty before rmdir can remove it.
        sftp->unlink(dir + "/moved");
        sftp->rmdir(dir);
        try {
            (void)sftp->stat(dir);
            QFAIL("stat of a removed directory succeeded");
        } catch (const SftpError& e) {
            QCOMPARE(e.fx_status(), 2UL); // no such file
        }
    }

    // A server that stops answering makes SFTP calls fail with a timeout, not hang.
    void sftpTimeout() {
        // Bob logs in here because the processes to freeze are found by user name; alice's
        // sessions keep running.
        auto ssh = SshSession::connect(options(kPallix, kBob, kBobPassword));
        auto sftp = SftpSession::open(ssh);
        sftp->set_timeout(std::chrono::milliseconds(500));
        // Shows that a server in normal state answers within the 500 ms, so the later timeout
        // comes from the freeze.
        QVERIFY(sftp->stat(QStringLiteral(".")).is_dir());
        const QList<int> frozen = session_processes(kBob);
        // With no process found nothing would be stopped, and the stat below would simply succeed.
        QVERIFY(!frozen.isEmpty());
        for (int pid : frozen)
            ::kill(pid, SIGSTOP);
        try {
            (void)sftp->stat(QStringLiteral("."));
            QFAIL("stat answered by a stopped server");
        } catch (const SftpError& e) {
            // SftpError also covers refusals by the server, so the type alone would not prove a
            // timeout.
            QVERIFY2(e.is_timeout(), e.what());
        }
        // The same processes are resumed before the next call, which needs a server that answers
        // again.
        for (int pid : frozen)
            ::kill(pid, SIGCONT);
        // A timed-out SFTP channel is dropped; the next call gets a fresh one.
        QVERIFY(sftp->stat(QStringLiteral(".")).is_dir());
    }

    void sftpLinksAndErrors() {
        auto ssh = connect_alice();
        // The old tree is removed first so that a repeated run starts alike. The steps are
        // chained, so ok appears only if all of them succeeded.
        QCOMPARE(ssh->exec("rm -rf lk && mkdir -p lk/d && ln -s d lk/link && echo ok")->read_all(), QByteArray("ok\n"));
        auto sftp = SftpSession::open(ssh);
        // stat follows the link to the directory d, while lstat on the next line describes the
        // link itself.
        QVERIFY(sftp->stat(QStringLiteral("lk/link")).is_dir());
        QVERIFY(sftp->lstat(QStringLiteral("lk/link")).is_link());
        QCOMPARE(sftp->realpath(QStringLiteral("lk/d/..")), QStringLiteral("/home/alice/lk"));
        QVERIFY_THROWS_EXCEPTION(SftpError, sftp->rmdir(QStringLiteral("lk")));      // not empty
        QVERIFY_THROWS_EXCEPTION(SftpError, sftp->mkdir(QStringLiteral("/root/x"))); // permission
        QVERIFY_THROWS_EXCEPTION(SftpError, sftp->chdir(QStringLiteral("no-such")));
        sftp->close();
        // After an explicit close the session must not open a fresh channel, unlike after a
        // timeout.
        QVERIFY_THROWS_EXCEPTION(SftpError, (void)sftp->stat(QStringLiteral("lk")));
    }
};

SITE_TEST_MAIN(TestSsh)
#include "site_test_ssh.moc"
