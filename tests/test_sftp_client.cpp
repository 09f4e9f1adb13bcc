// The SFTP engine against OpenSSH's real sftp-server, run locally over a socket pair:
// attributes, the server's error statuses, links and long names, whole files checked by
// SHA-256, short reads, resume, several threads on one session, a stalled server, cancel
// and close.
#include "client/connection/sftp/sftp_client.h"
#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/sftp/sftp_messages.h"
#include "client/connection/sftp/sftp_protocol.h"
#include "tests/support/sftp_server_process.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace orben;
using orben::test::SftpServerProcess;

namespace {

// Passed to the server as the user to run as, and used in attributes() as both owner and group of
// a file that the server must be able to change.
constexpr uid_t kNobody = 65534;

// Fills whole 32-bit words from the generator, then the up to three bytes left over from their
// index, because fillRange counts in words. For size 6 one word covers bytes 0 to 3, and bytes 4
// and 5 become 28 and 35.
QByteArray random_bytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    auto* words = reinterpret_cast<quint32*>(data.data());
    QRandomGenerator::global()->fillRange(words, size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        data[i] = char(i * 7);
    return data;
}

QByteArray sha256(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

// Hashes through the open file instead of loading it whole. A file that cannot be opened gives an
// empty array, which never equals a 32-byte digest, so a missing file fails the comparison in the
// test.
QByteArray file_sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

// Replaces the whole content, but an existing file keeps its mode and owner. The check macros
// return from this helper only: the test is marked as failed, yet its body carries on after the
// call.
void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// A file that cannot be opened looks the same as an empty one, so compare the result with
// non-empty content only.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Passes bytes through and counts the packets handed to the server, so that a test can wait
// until its requests are out. With shrink_reads it also cuts the length of every READ
// request to a third, so that the real server answers with short reads in the middle of a
// file.
class RequestTap : public SftpByteChannel {
public:
    RequestTap(std::unique_ptr<SftpByteChannel> inner, bool shrink_reads)
        : m_inner(std::move(inner)), m_shrink_reads(shrink_reads) {}
    // The caller may hand over any slice of the stream, so bytes are collected until a packet is
    // whole and only whole packets go on. Ten bytes of a 29-byte packet forward nothing; the next
    // 19 release it.
    void write(const char* data, std::size_t size, Deadline deadline) override {
        m_pending.append(data, size);
        std::string out;
        std::size_t packets = 0;
        while (m_pending.size() >= 4) {
            // The length field does not count its own four bytes, hence the added 4: a field of 25
            // means 29 bytes on the wire.
            const std::size_t len = sftp::get_u32(m_pending.data()) + 4;
            if (m_pending.size() < len)
                break;
            std::string packet = m_pending.substr(0, len);
            m_pending.erase(0, len);
            // Byte 4, right after the length field, holds the packet type.
            if (m_shrink_reads && std::uint8_t(packet[4]) == sftp::FXP_READ) {
                // The requested length follows the packet length (4), type (1), request id (4),
                // the handle with its own length field, and the file offset (8). With a 4-byte
                // handle that is 9 + 4 + 4 + 8 = 25.
                const std::size_t at = 9 + 4 + sftp::get_u32(packet.data() + 9) + 8;
                // Overwrites the field in place, so the packet keeps its size and its length
                // prefix stays right. A request for 32768 bytes becomes 10922; one for 2 bytes
                // would round down to 0, which the minimum of 1 prevents.
                sftp::put_u32(packet.data() + at, std::max<std::uint32_t>(1, sftp::get_u32(packet.data() + at) / 3));
                ++shrunk;
            }
            out += packet;
            ++packets;
        }
        m_inner->write(out.data(), out.size(), deadline);
        // Counted only after the inner write has returned, so a test that sees the new value knows
        // the bytes were handed over, and a write that throws adds nothing.
        written += int(packets);
    }
    std::size_t read_some(char* data, std::size_t size, Deadline deadline) override {
        return m_inner->read_some(data, size, deadline);
    }
    void close() noexcept override { m_inner->close(); }
    bool is_closed() const override { return m_inner->is_closed(); }
    std::atomic<int> written{0}; // whole packets the server's channel took
    // READ requests whose length was cut; stays 0 unless shrink_reads is set.
    std::atomic<int> shrunk{0};

private:
    std::unique_ptr<SftpByteChannel> m_inner;
    const bool m_shrink_reads;
    // The start of a packet whose end has not been written yet. No lock guards it, so calls to
    // write() must not overlap.
    std::string m_pending;
};

// Runs f and returns the text of the SftpError it throws, or nullopt if it returns normally, so
// that a call which wrongly succeeds cannot match an expected text. Other exception types pass
// through.
template <typename F>
std::optional<QString> error_of(F&& f) {
    try {
        f();
    } catch (const SftpError& e) {
        return QString::fromStdString(e.what());
    }
    return std::nullopt;
}

} // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so each starts
// with its own directory, server and session. Most tests act from two sides: the client uses names
// relative to the server's directory, while local file calls on path() prepare and check the same
// files.
class TestSftpClient : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared between directory and client so that destruction runs client, server, directory:
    // nothing goes away while something built on it still exists.
    std::unique_ptr<SftpServerProcess> m_server;
    std::unique_ptr<SftpClient> m_client;
    // Owned by m_client through the channel it was given, so it must not be used once m_client is
    // reset. start() points it at the new tap.
    RequestTap* m_tap = nullptr;

    // The local path of a file that the client reaches by its bare name.
    QString path(const QString& name) const { return m_dir->filePath(name); }

    // A server in a fresh directory (as nobody when the tests run as root, so that
    // permissions apply) and a client on it, through a RequestTap.
    void start(bool shrink_reads = false, SftpClient::Options options = {}) {
        // A test may call start() again after init() has run, so the old session is taken down
        // first, the client before its server.
        m_client.reset();
        m_server.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // QTemporaryDir creates the directory for its owner alone; a server running as another
        // user could not enter it or create files there.
        QVERIFY(::chmod(m_dir->path().toLocal8Bit().constData(), 0777) == 0);
        m_server = std::make_unique<SftpServerProcess>(SftpServerProcess::Options{m_dir->path(), kNobody, {}});
        auto tap = std::make_unique<RequestTap>(m_server->take_channel(), shrink_reads);
        // The plain pointer has to be taken before the tap is moved into the client.
        m_tap = tap.get();
        m_client = std::make_unique<SftpClient>(std::move(tap), options);
    }

private slots:
    // Without the server binary a local run is skipped, but a CI run fails, so that a missing
    // package cannot pass for success there. Either way Qt Test runs none of the test functions.
    void initTestCase() {
        if (!SftpServerProcess::server_path().isEmpty())
            return;
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("no /usr/lib/openssh/sftp-server (package openssh-sftp-server)");
        QSKIP("no /usr/lib/openssh/sftp-server (package openssh-sftp-server)");
    }

    void init() { start(); }

    // Also runs after a test that failed halfway, since the check macros simply return from the
    // test function.
    void cleanup() {
        m_client.reset();
        m_server.reset();
        m_dir.reset();
    }

    void handshake() {
        QCOMPARE(m_client->server_version(), 3u);
        for (const char* ext :
             {sftp::EXT_POSIX_RENAME, sftp::EXT_STATVFS, sftp::EXT_HARDLINK, sftp::EXT_FSYNC, sftp::EXT_LIMITS})
            QVERIFY2(m_client->has_extension(ext), ext);
        // roundTrip_data() builds its boundary sizes on these two constants, so they must be the
        // sizes really in use with this server.
        QCOMPARE(m_client->read_size(), sftp::MAX_READ);
        QCOMPARE(m_client->write_size(), sftp::MAX_WRITE);
        // The temporary directory may itself be reached through a symbolic link, and the server
        // answers with the resolved path.
        QCOMPARE(m_client->realpath(QStringLiteral(".")), QFileInfo(m_dir->path()).canonicalFilePath());
        QVERIFY(m_client->statvfs(QStringLiteral(".")).bsize > 0);
    }

    void attributes() {
        write_file(path("f"), QByteArray(1234, 'x'));
        QVERIFY(::chmod(path("f").toLocal8Bit().constData(), 0640) == 0);
        const SftpAttributes a = m_client->stat(QStringLiteral("f"));
        QVERIFY(a.is_regular() && !a.is_dir() && !a.is_link());
        QCOMPARE(a.size.value_or(0), 1234u);
        // The mask drops the file type bits, which share the field with the permissions: 0100640
        // becomes 0640.
        QCOMPARE(*a.permissions & 07777u, 0640u);
        QCOMPARE(*a.mtime, QFileInfo(path("f")).lastModified().toSecsSinceEpoch());
        QVERIFY(m_client->lstat(QStringLiteral(".")).is_dir());

        // Only the fields that are set are to change. Both times are given because the protocol
        // sends access and modification time as a pair.
        SftpAttributes change;
        change.permissions = 0604;
        change.atime = 1000000000;
        change.mtime = 1200000000;
        QVERIFY(::chmod(path("f").toLocal8Bit().constData(), 0666) == 0); // nobody may change it
        // Only the owner may set a file's mode and chosen times. As root the file is given to the
        // server's user; otherwise the chown may fail, because the server then runs as the file's
        // owner already.
        QVERIFY(::chown(path("f").toLocal8Bit().constData(), kNobody, kNobody) == 0 || ::geteuid() != 0);
        m_client->setstat(QStringLiteral("f"), change);
        struct stat st {};
        QVERIFY(::stat(path("f").toLocal8Bit().constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777u, 0604u);
        QCOMPARE(st.st_atime, 1000000000);
        QCOMPARE(st.st_mtime, 1200000000);

        const SftpClient::Handle h = m_client->open(QStringLiteral("f"), SftpClient::READ | SftpClient::WRITE);
        // Setting only the size cuts the file from 1234 to 100 bytes through the open handle.
        SftpAttributes shorter;
        shorter.size = 100;
        m_client->fsetstat(h, shorter);
        const SftpAttributes f = m_client->fstat(h);
        QCOMPARE(f.size.value_or(0), 100u);
        // Cutting the file renews its modification time, so the value is compared with a fresh
        // stat, not with the time set above.
        QCOMPARE(f.mtime, m_client->stat(QStringLiteral("f")).mtime);
        m_client->fsync(h);
        m_client->close_handle(h);
    }

    // Each of the server's error statuses comes back with its code and the client's text.
    void errors() {
        write_file(path("secret"), "s");
        // Mode 0 makes the open for reading fail with permission denied, which holds only while
        // the server does not run as root.
        QVERIFY(::chmod(path("secret").toLocal8Bit().constData(), 0) == 0);
        // The inner directory keeps full from being empty, so rmdir has to fail.
        QVERIFY(QDir().mkpath(path("full/inner")));
        struct Case {
            const char* name;
            std::function<void()> call;
            unsigned long fx;
            QString text;
        };
        // Protocol version 3 has no status for "already exists" or "not empty", so these come back
        // as the general failure. The exclusive create on secret also gives Failure, not
        // Permission denied, because the existing name is found before its mode matters.
        const QList<Case> cases{
            {"no such file", [&] { (void)m_client->stat(QStringLiteral("missing")); }, sftp::FX_NO_SUCH_FILE,
             "Unable to stat missing: No such file"},
            {"permission denied", [&] { (void)m_client->open(QStringLiteral("secret"), SftpClient::READ); },
             sftp::FX_PERMISSION_DENIED, "Unable to open secret: Permission denied"},
            {"failure", [&] { m_client->rmdir(QStringLiteral("full")); }, sftp::FX_FAILURE,
             "Unable to remove directory full: Failure"},
            {"exists", [&] { m_client->mkdir(QStringLiteral("full")); }, sftp::FX_FAILURE,
             "Unable to create directory full: Failure"},
            {"list a file", [&] { (void)m_client->listdir(QStringLiteral("missing")); }, sftp::FX_NO_SUCH_FILE,
             "Unable to list missing: No such file"},
            {"exclusive create",
             [&] {
                 (void)m_client->open(QStringLiteral("secret"),
                                      SftpClient::WRITE | SftpClient::CREATE | SftpClient::EXCLUSIVE);
             },
             sftp::FX_FAILURE, "Unable to open secret: Failure"},
        };
        for (const Case& c : cases) {
            try {
                c.call();
                QFAIL(c.name);
            } catch (const SftpError& e) {
                QVERIFY2(e.fx_status() == c.fx, c.name);
                QCOMPARE(QString::fromStdString(e.what()), c.text);
            }
        }
        QVERIFY(m_client->stat(QStringLiteral("full")).is_dir()); // the session goes on
    }

    void linksAndNames() {
        // The mode is checked again in the listing below, where 0750 on a directory reads
        // drwxr-x---.
        m_client->mkdir(QStringLiteral("d"), 0750);
        // Target first, then the new link's name. OpenSSH's server takes the two paths in the
        // opposite order from the protocol draft, and the readlink below shows that they arrived
        // the right way round.
        m_client->symlink(QStringLiteral("d"), QStringLiteral("link"));
        QCOMPARE(m_client->readlink(QStringLiteral("link")), QStringLiteral("d"));
        QVERIFY(m_client->lstat(QStringLiteral("link")).is_link());
        QVERIFY(m_client->stat(QStringLiteral("link")).is_dir());
        QCOMPARE(m_client->realpath(QStringLiteral("link/..")), QFileInfo(m_dir->path()).canonicalFilePath());

        write_file(path("a"), "A");
        write_file(path("b"), "B");
        // A plain rename must not replace an existing target; posix_rename, an OpenSSH extension,
        // does so in one step.
        QCOMPARE(error_of([&] { m_client->rename(QStringLiteral("a"), QStringLiteral("b")); }),
                 QStringLiteral("Unable to rename a: Failure"));
        m_client->posix_rename(QStringLiteral("a"), QStringLiteral("b"));
        QCOMPARE(read_file(path("b")), QByteArray("A"));
        m_client->rename(QStringLiteral("b"), QStringLiteral("c"));
        // The kernel lets a user hard-link only its own files: the server makes this one.
        m_client->close_handle(m_client->open(QStringLiteral("own"), SftpClient::WRITE | SftpClient::CREATE));
        m_client->hardlink(QStringLiteral("own"), QStringLiteral("own2"));
        QCOMPARE(QFileInfo(path("own2")).exists(), true);
        m_client->remove(QStringLiteral("own2"));
        m_client->remove(QStringLiteral("own"));

        // More entries than one READDIR answer holds, some with spaces in their names.
        QSet<QString> expected{QStringLiteral("d"), QStringLiteral("link"), QStringLiteral("c")};
        for (int i = 0; i < 700; ++i) {
            const QString name = QStringLiteral("entry %1").arg(i);
            write_file(path(name), {});
            expected << name;
        }
        // The check in the loop catches an entry delivered twice, which the set alone would hide;
        // the comparison at the end catches missing and extra ones. As expected holds no "." or
        // "..", listdir has to leave them out.
        QSet<QString> seen;
        for (const SftpAttributes& e : m_client->listdir(QStringLiteral("."))) {
            QVERIFY2(!seen.contains(e.filename), qPrintable(e.filename));
            seen << e.filename;
            QVERIFY2(e.longname.endsWith(e.filename), qPrintable(e.longname));
            if (e.filename == QLatin1String("d"))
                QVERIFY2(e.longname.startsWith(QLatin1String("drwxr-x---")), qPrintable(e.longname));
            if (e.filename == QLatin1String("link"))
                QVERIFY2(e.longname.startsWith(QLatin1Char('l')) && e.is_link(), qPrintable(e.longname));
        }
        QCOMPARE(seen, expected);
        m_client->rmdir(QStringLiteral("d"));
        QVERIFY_THROWS_EXCEPTION(SftpError, (void)m_client->stat(QStringLiteral("link"))); // dangling now
    }

    void roundTrip_data() {
        // The sizes sit where splitting into requests can go wrong: nothing to send, exactly one
        // full read, three full writes plus 17 bytes, and a file that needs many requests and ends
        // unevenly at 41943163 bytes.
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("empty") << qsizetype(0);
        QTest::newRow("one byte") << qsizetype(1);
        QTest::newRow("one read") << qsizetype(sftp::MAX_READ);
        QTest::newRow("uneven end") << qsizetype(3 * sftp::MAX_WRITE + 17);
        QTest::newRow("40 MiB") << qsizetype((40 << 20) + 123);
    }

    void roundTrip() {
        QFETCH(qsizetype, size);
        const QByteArray data = random_bytes(size);
        write_file(path("src"), data);
        std::uint64_t last = 0, total = 0;
        bool monotonic = true;
        // Each call must report more than the one before. For the empty file this means no call at
        // all: 0 is not greater than 0, and any larger value would break the final comparison with
        // the size.
        const auto progress = [&](std::uint64_t done, std::uint64_t t) {
            monotonic = monotonic && done > last;
            last = done;
            total = t;
        };
        // The braces hold the start offset, the progress callback and an optional cancel object.
        QCOMPARE(m_client->put(path("src"), QStringLiteral("up"), {0, progress, nullptr}), std::uint64_t(size));
        QCOMPARE(file_sha256(path("up")), sha256(data));
        QVERIFY(monotonic);
        QCOMPARE(last, std::uint64_t(size));
        QCOMPARE(total, std::uint64_t(size));

        // The download counts from zero again, so its first report must not be measured against
        // the end of the upload.
        last = 0;
        QCOMPARE(m_client->get(QStringLiteral("up"), path("down"), {0, progress, nullptr}), std::uint64_t(size));
        QCOMPARE(file_sha256(path("down")), sha256(data));
        QVERIFY(monotonic);
        QCOMPARE(last, std::uint64_t(size));
    }

    // The server returns less than asked in the middle of the file: the rest is asked for
    // again and the bytes land in place.
    void shortReads() {
        // Replaces the plain session from init() with one whose READ requests are cut.
        start(true);
        const QByteArray data = random_bytes((2 << 20) + 5);
        write_file(path("src"), data);
        m_client->get(QStringLiteral("src"), path("down"));
        QCOMPARE(file_sha256(path("down")), sha256(data));
        // Shows that requests really were cut; without this the matching hash would prove nothing
        // about short reads.
        QVERIFY(m_tap->shrunk > 9);

        const SftpClient::Handle h = m_client->open(QStringLiteral("src"), SftpClient::READ);
        QByteArray part(1 << 20, '\0');
        // A single read() must fill the whole 1 MiB buffer, although the server returns only a
        // third of each request.
        QCOMPARE(m_client->read(h, 1000, part.data(), std::size_t(part.size())), std::size_t(part.size()));
        QCOMPARE(part, data.mid(1000, part.size()));
        // Only the end of the file may shorten the result: three bytes before it a request for 100
        // gives 3, and exactly at the end it gives 0 instead of an error.
        QCOMPARE(m_client->read(h, std::uint64_t(data.size()) - 3, part.data(), 100), std::size_t(3));
        QCOMPARE(m_client->read(h, std::uint64_t(data.size()), part.data(), 100), std::size_t(0));
        m_client->close_handle(h);
    }

    void resume() {
        const QByteArray data = random_bytes((5 << 20) + 77);
        // The source has 5242957 bytes, so half is 2621478 and the prepared download is 7864434
        // bytes long. The resumed get must overwrite the stray bytes and also cut off those beyond
        // the source's end.
        const qsizetype half = data.size() / 2;
        write_file(path("src"), data);
        // A partial download with stray bytes after the part to keep.
        write_file(path("down"), data.left(half) + QByteArray(half * 2, 'z'));
        // Keeps the first progress value. It has to lie above half because progress counts from
        // the start of the file, including the part kept; a transfer restarted from zero could
        // report less.
        std::uint64_t first = 0;
        m_client->get(
            QStringLiteral("src"), path("down"),
            {std::uint64_t(half), [&](std::uint64_t done, std::uint64_t) { first = first ? first : done; }, nullptr});
        QCOMPARE(file_sha256(path("down")), sha256(data));
        QVERIFY(first > std::uint64_t(half));

        // A partial upload that is longer than the source: resumed and cut to size.
        write_file(path("up"), data.left(half) + QByteArray(data.size(), 'z'));
        // The server may run as another user than the one that wrote this file, and must be able
        // to write to it.
        QVERIFY(::chmod(path("up").toLocal8Bit().constData(), 0666) == 0);
        m_client->put(path("src"), QStringLiteral("up"), {std::uint64_t(half), {}, nullptr});
        QCOMPARE(file_sha256(path("up")), sha256(data));

        // Resuming at 10 in a local file of 3 bytes would leave a gap of unknown content, so get
        // has to refuse.
        write_file(path("short"), "abc");
        QVERIFY_THROWS_EXCEPTION(SftpError, m_client->get(QStringLiteral("src"), path("short"), {10, {}, nullptr}));
    }

    // Transfer workers and the window share one session.
    void threads() {
        constexpr int kThreads = 4;
        QList<QByteArray> data;
        for (int i = 0; i < kThreads; ++i) {
            // Each file has its own content and length (6291456, 6292457 and so on), so data or
            // replies that reach the wrong thread show up in the hash or the size.
            data << random_bytes((6 << 20) + i * 1001);
            write_file(path(QStringLiteral("src%1").arg(i)), data[i]);
        }
        // Workers count failures because a check macro inside the lambda would only return from
        // the lambda.
        std::atomic<int> failures{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value, since the loop changes it while the thread runs; the
            // rest is shared by reference and outlives the joins below.
            workers.emplace_back([&, i] {
                try {
                    const QString n = QString::number(i);
                    m_client->put(path("src" + n), "up" + n);
                    m_client->get("up" + n, path("down" + n));
                    for (int k = 0; k < 20; ++k)
                        if (m_client->stat("up" + n).size.value_or(0) != std::uint64_t(data[i].size()))
                            ++failures;
                    // All four source files exist before the first worker starts, so no listing
                    // may hold fewer entries.
                    if (m_client->listdir(QStringLiteral(".")).size() < std::size_t(kThreads))
                        ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            });
        }
        for (std::thread& t : workers)
            t.join();
        QCOMPARE(failures.load(), 0);
        for (int i = 0; i < kThreads; ++i) {
            QCOMPARE(file_sha256(path(QStringLiteral("up%1").arg(i))), sha256(data[i]));
            QCOMPARE(file_sha256(path(QStringLiteral("down%1").arg(i))), sha256(data[i]));
        }
    }

    // A server that stops answering times the call out; the late reply is dropped and the
    // session keeps working.
    void stalledPeer() {
        m_client->set_timeout(std::chrono::milliseconds(300));
        m_server->pause();
        QElapsedTimer t;
        t.start();
        try {
            (void)m_client->stat(QStringLiteral("."));
            QFAIL("a stopped server answered");
        } catch (const SftpError& e) {
            QVERIFY2(e.is_timeout(), e.what());
        }
        // The lower bound leaves some room for timer inaccuracy below 300 ms; the upper one shows
        // that the call did not wait on some longer limit.
        QVERIFY(t.elapsed() >= 250 && t.elapsed() < 5000);
        m_server->resume();
        // A generous limit again, so that a slow machine does not fail the calls that should
        // succeed.
        m_client->set_timeout(std::chrono::seconds(10));
        QVERIFY(m_client->stat(QStringLiteral(".")).is_dir());

        // An open that timed out is closed once its late handle arrives: the server ends
        // with the descriptors it had.
        write_file(path("f"), "x");
        // Counts the server's open descriptors through /proc. The count may include "." and "..",
        // which does not matter because only two such counts are compared.
        const auto open_files = [&] { return QDir(QStringLiteral("/proc/%1/fd").arg(m_server->pid())).count(); };
        const auto before = open_files();
        m_client->set_timeout(std::chrono::milliseconds(300));
        m_server->pause();
        QVERIFY_THROWS_EXCEPTION(SftpError, (void)m_client->open(QStringLiteral("f"), SftpClient::READ));
        m_server->resume();
        m_client->set_timeout(std::chrono::seconds(10));
        (void)m_client->stat(QStringLiteral("f")); // answered after the late handle
        (void)m_client->stat(QStringLiteral("f")); // sent after the close of that handle
        // If the late handle were dropped without a close, the server would hold one descriptor
        // more than before.
        QCOMPARE(open_files(), before);
    }

    // Cancel wakes the one call it was given; close() fails every waiting call at once.
    void cancelAndClose() {
        m_server->pause();
        // The handshake has already sent packets, so the test waits for an increase over this
        // count, not for a fixed number.
        const int sent = m_tap->written;
        SftpCancel cancel;
        // 0 means still waiting, 1 the expected exception, -1 another SftpError. The specific type
        // is caught first so that the general handler does not take it.
        std::atomic<int> cancelled{0}, closed{0};
        std::thread a([&] {
            try {
                (void)m_client->stat(QStringLiteral("."), &cancel);
            } catch (const SftpCancelledError&) {
                cancelled = 1;
            } catch (const SftpError&) {
                cancelled = -1;
            }
        });
        std::thread b([&] {
            try {
                (void)m_client->listdir(QStringLiteral("."));
            } catch (const SftpClosedError&) {
                closed = 1;
            } catch (const SftpError&) {
                closed = -1;
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(m_tap->written >= sent + 2, 10000); // both requests are out
        QElapsedTimer t;
        t.start();
        // The server is still paused, so neither thread can be woken by a reply: what ends each
        // call is the cancel or the close.
        cancel.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(cancelled != 0, 1000);
        QCOMPARE(cancelled.load(), 1);
        // The listing must still be waiting here, which shows that the cancel reached only its own
        // call.
        QCOMPARE(closed.load(), 0);
        m_client->close();
        QTRY_VERIFY_WITH_TIMEOUT(closed != 0, 1000);
        QCOMPARE(closed.load(), 1);
        QVERIFY(t.elapsed() < 1000);
        a.join();
        b.join();
        QCOMPARE(error_of([&] { (void)m_client->stat(QStringLiteral(".")); }),
                 QStringLiteral("The SFTP session is closed"));
        m_server->resume();
    }

    // A cancelled transfer stops at once and leaves the session usable.
    void cancelTransfer() {
        const QByteArray data = random_bytes(24 << 20);
        write_file(path("src"), data);
        for (const bool upload : {false, true}) {
            // Made anew for each direction, because the one used before has already been
            // cancelled.
            SftpCancel cancel;
            // Cancels from inside the progress callback, so the transfer is certainly under way by
            // then and most of the 24 MiB is still to come.
            const SftpClient::Transfer transfer{0, [&](std::uint64_t, std::uint64_t) { cancel.cancel(); }, &cancel};
            std::uint64_t moved = 0;
            try {
                moved = upload ? m_client->put(path("src"), QStringLiteral("up"), transfer)
                               : m_client->get(QStringLiteral("src"), path("down"), transfer);
                QFAIL("the transfer ran to its end");
            } catch (const SftpCancelledError&) {
            }
            // The exception leaves before the assignment, so moved keeps its 0.
            QCOMPARE(moved, 0u);
            QVERIFY(QFileInfo(upload ? path("up") : path("down")).size() < data.size());
        }
        write_file(path("small"), "tiny");
        m_client->get(QStringLiteral("small"), path("small-down"));
        QCOMPARE(read_file(path("small-down")), QByteArray("tiny"));
    }

    // The server going away fails the waiting call and every later one.
    void peerEnds() {
        m_server->pause();
        // The kill below must hit a call that is already waiting, so its request has to be seen
        // leaving first.
        const int sent = m_tap->written;
        std::atomic<int> result{0};
        std::thread a([&] {
            try {
                (void)m_client->stat(QStringLiteral("."));
            } catch (const SftpClosedError&) {
                result = 1;
            } catch (const SftpError&) {
                result = -1;
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(m_tap->written > sent, 10000); // the request is out
        m_server->kill();
        QTRY_VERIFY_WITH_TIMEOUT(result != 0, 2000);
        a.join();
        QCOMPARE(result.load(), 1);
        QVERIFY(m_client->is_closed());
        // Later calls name the operation and the lost connection, unlike after a local close(),
        // where the text is only that the session is closed. Just the start is compared, so a
        // detail may follow.
        const std::optional<QString> text = error_of([&] { (void)m_client->stat(QStringLiteral("x")); });
        QVERIFY(text && text->startsWith(QLatin1String("Unable to stat x: the connection was lost")));
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc file is included below because
// the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestSftpClient)
#include "test_sftp_client.moc"
