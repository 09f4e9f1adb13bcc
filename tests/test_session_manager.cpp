// The session manager client against a scripted TCP peer on 127.0.0.1.
#include "tests/support/log_capture.h"
#include "tests/support/installation_file.h"
#include "client/connection/session_manager/hex_digit.h"
#include "client/connection/session_manager/session_manager.h"

#include "client/installation.h"
#include "client/logging.h"

#include <QCryptographicHash>
#include <QFile>
#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <optional>

using namespace orben;

namespace {

// A one-connection TCP peer: accepts, reads until the client has been quiet for a moment
// (the client never shuts down its sending side), then answers as scripted.
class FakePeer {
public:
    // Except for Endless, a mode that sends data sends the scripted reply. Reply and ReplyInPieces
    // then close the connection, which marks the end of the reply for the client. CloseSilently
    // closes without sending a byte, NeverClose sends the reply and holds the connection open, and
    // Endless sends filler until the client gives up.
    enum class Mode { Reply, ReplyInPieces, CloseSilently, NeverClose, Endless };

    // The socket is already listening when the constructor returns, before the thread has accepted
    // anything. A client may therefore connect at once and waits in the backlog until serve() gets
    // to it.
    explicit FakePeer(QByteArray reply, Mode mode = Mode::Reply) : m_reply(std::move(reply)), m_mode(mode) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the kernel picks a free one and getsockname below reports which.
        // Test runs in parallel do not collide on a fixed number.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            qFatal("fake peer: cannot listen");
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The stop flag has to be set before the join, since waiting for a client and the NeverClose
    // mode end by it alone. The listener is closed last because the thread may still be polling
    // it.
    ~FakePeer() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }
    // What the client sent; waits for the peer to finish.
    QByteArray received() {
        // The join does not set m_stop. Call this only after a client has connected and in a mode
        // that ends by itself, otherwise it waits forever. After the join the thread no longer
        // touches m_received, so no lock is needed.
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }

private:
    void serve() {
        pollfd p{m_listener, POLLIN, 0};
        // poll returns 0 when 50 ms pass without a client, so the stop flag is looked at about
        // twenty times a second and the destructor is not held up.
        while (!m_stop && ::poll(&p, 1, 50) == 0) {
        }
        // Reached when a test ends without connecting, as in the "nothing listening" row, where
        // the client is sent to a different port.
        if (m_stop)
            return;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        // The request is read to its end before any reply or close. Closing a TCP socket with
        // unread input can reset the connection, and the client could then lose a reply already
        // sent.
        readMessage(fd);
        if (m_mode == Mode::Reply) {
            writeAll(fd, m_reply);
        } else if (m_mode == Mode::ReplyInPieces) {
            // The pauses let the pieces arrive separately, so the client has to join several
            // reads. 5000 bytes go out as seven pieces of 700 and a last one of 100.
            for (qsizetype at = 0; at < m_reply.size(); at += 700) {
                writeAll(fd, m_reply.mid(at, 700));
                ::usleep(2000);
            }
        } else if (m_mode == Mode::NeverClose) {
            writeAll(fd, m_reply);
            // The connection stays open until the destructor sets the flag, so the client's own
            // timeout has to end the exchange.
            while (!m_stop)
                ::usleep(10000);
        } else if (m_mode == Mode::Endless) {
            writeEndlessly(fd);
        }
        ::close(fd);
    }
    void readMessage(int fd) {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        int wait_ms = 5000; // for the first bytes; then a short quiet gap ends the message
        // The loop ends when poll times out. That is after 5 seconds if nothing comes at all, and
        // after 100 ms of silence once something has arrived.
        while (::poll(&p, 1, wait_ms) > 0) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            m_received.append(buf, n);
            wait_ms = 100;
        }
    }
    static void writeAll(int fd, const QByteArray& data) {
        // write may take fewer bytes than offered, so the loop continues from the first byte not
        // yet taken. A failure ends it without a report; the test then sees a short reply.
        for (qsizetype at = 0; at < data.size();) {
            const ssize_t n = ::write(fd, data.constData() + at, size_t(data.size() - at));
            if (n <= 0)
                return;
            at += n;
        }
    }

    // Writes until the client closes (or the peer is stopped), from one static block so that
    // the peer itself never grows.
    void writeEndlessly(int fd) {
        static const QByteArray block(64 * 1024, 'x');
        pollfd p{fd, POLLOUT, 0};
        while (!m_stop) {
            // While the client is not reading and the socket buffer is full, poll times out and
            // the stop flag is checked again.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            // The client is expected to drop the connection in the middle of this stream. Without
            // MSG_NOSIGNAL the next send would raise SIGPIPE and end the whole test program; with
            // it send fails and the loop returns.
            const ssize_t n = ::send(fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            m_written += n;
        }
    }

    QByteArray m_reply;
    Mode m_mode;
    int m_listener = -1;
    int m_port = 0;
    // Set by the test's thread and read by the serving thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Filled by the serving thread; the test reads it through received(), after the join.
    QByteArray m_received;

public:
    // Bytes the socket accepted in Endless mode. This can be more than the client read, since it
    // includes data still in the kernel's buffers.
    std::atomic<qint64> m_written{0};
};

// The process's resident size and its peak since reset_peak_memory(), in bytes.
qint64 status_field(const char* name) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The kernel reports these fields in kB. A line "VmRSS:   1234 kB" is cut after the name and
    // trimmed to "1234 kB", and its first word gives 1234 * 1024 = 1263616 bytes.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(qsizetype(strlen(name))).trimmed().split(' ').value(0).toLongLong() * 1024;
    // No line starts with that name. Callers can tell -1 from a real size, which is positive.
    return -1;
}
bool reset_peak_memory() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing 5 to this file sets the peak resident size (VmHWM) back to the current
    // one. The file object is destroyed on return, so the byte has left its buffer before the
    // caller goes on to measure.
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// A port on 127.0.0.1 with nothing listening.
int closed_port() {
    // The socket is bound to learn a free port number and closed without ever listening, so a
    // connection to that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::optional<testlog::LogCapture> g_log; // while a test case runs
// This and logged_at read the optional without a check, so they may be called only between init()
// and cleanup().
QString all_log() { return g_log->joined(); }
QString level_of(int type);
// Whether a line of that level holds text.
bool logged_at(int type, const QString& text) {
    // Level and text have to be on the same line. Searching the joined log instead would accept a
    // warning on one line and the text on another.
    const QStringList lines = g_log->lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.contains(level_of(type)) && line.contains(text); });
}
// The level name a line of the client's log format carries for a message type.
QString level_of(int type) {
    // Critical and fatal messages share the default branch, so QtCriticalMsg in the tables below
    // means a line marked ERROR.
    switch (QtMsgType(type)) {
    case QtDebugMsg:
        return QStringLiteral(" - DEBUG - ");
    case QtInfoMsg:
        return QStringLiteral(" - INFO - ");
    case QtWarningMsg:
        return QStringLiteral(" - WARNING - ");
    default:
        return QStringLiteral(" - ERROR - ");
    }
}

// A secret file as the connect sequence creates it: 64 hex digits and a line feed.
const QByteArray FILE_SECRET = "0123456789abcdef0123456789abcdef"
                               "X"
                               "123456789abcdef0123456789abcdef"
                               "\n";

QByteArray sha1_hex(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex(); }

// The service's side of a one-time password: each digit d sent as 65 + (d + k) mod 16.
QByteArray encrypt_otp(const QByteArray& key_hex, const QByteArray& digits) {
    QByteArray out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // One hex digit of the key shifts one digit of the password, so digits may hold at most 40
        // entries, the length of a SHA-1 in hex. Digit 7 with key digit f gives (7 + 15) mod 16 =
        // 6 and is sent as 65 + 6 = 71, the letter G.
        const int k = QByteArray(1, key_hex[i]).toInt(nullptr, 16);
        out.append(char(65 + ((digits[i] - '0' + k) % 16)));
    }
    return out;
}

// Tests that open no connection pass port 0. The "501" given here is the number that follows the
// command in the messages checked below, and the offset is added to the clock when a message is
// stamped.
SessionManager make_manager(int port, QByteArray secret = FILE_SECRET, qint64 offset = 0) {
    Configuration config;
    config.timeOffset = offset;
    return SessionManager(config, QStringLiteral("501"), port, std::move(secret));
}

} // namespace

// Lets the userList table hold a list of users as a column.
Q_DECLARE_METATYPE(QList<UserInfo>)

class TestSessionManager : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() and cleanup() around each row of a table, not just around each method,
    // so a row sees only its own log lines.
    void init() { g_log.emplace(); }
    void cleanup() { g_log.reset(); }

    // The MAC is the SHA-1 of secret bytes 0 to 31, the message, and secret bytes 33 to 63.
    // FILE_SECRET has an X at index 32 and a line feed at 64, the two places the hash leaves out.
    // The rows probe both sides of these borders.
    void macCoversExactByteRanges_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("changes");
        QTest::newRow("byte 0") << 0 << true;
        QTest::newRow("byte 31") << 31 << true;
        QTest::newRow("byte 32") << 32 << false;
        QTest::newRow("byte 33") << 33 << true;
        QTest::newRow("byte 63") << 63 << true;
        QTest::newRow("line feed at 64") << 64 << false;
    }
    void macCoversExactByteRanges() {
        QFETCH(int, index);
        QFETCH(bool, changes);
        const QByteArray message = "1700000000 USERLIST 501";
        const QString mac = make_manager(0).MAC(message);
        QCOMPARE(mac.toLatin1(), sha1_hex(FILE_SECRET.left(32) + message + FILE_SECRET.mid(33, 31)));
        QByteArray altered = FILE_SECRET;
        // Flipping one bit gives a different byte whatever stood there, so an unchanged MAC shows
        // that the index is not hashed.
        altered[index] = char(altered[index] ^ 0x01);
        QCOMPARE(make_manager(0, altered).MAC(message) != mac, changes);
    }

    // A secret may end before either range is full. 33 bytes give a head of 32 and no tail,
    // because the last one is the skipped byte. 39 bytes give a head of 32, drop the X, and leave
    // six bytes as the tail.
    void macOfShortSecrets_data() {
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QByteArray>("hashed_around_message"); // head, then tail
        QTest::newRow("one byte") << QByteArray("\xa7") << QByteArray("\xa7|");
        QTest::newRow("empty") << QByteArray() << QByteArray("|");
        QTest::newRow("33 bytes") << QByteArray(33, 'k') << QByteArray(32, 'k') + "|";
        QTest::newRow("39 bytes") << QByteArray(32, 'h') + "Xtttttt" << QByteArray(32, 'h') + "|tttttt";
    }
    void macOfShortSecrets() {
        QFETCH(QByteArray, secret);
        QFETCH(QByteArray, hashed_around_message);
        const QByteArray message = "1700000000 OTP 501 login01:3";
        // The bar marks where the message goes. No secret in the table contains one, so the split
        // yields exactly a head and a tail, either of which may be empty.
        const QList<QByteArray> parts = hashed_around_message.split('|');
        const QString mac = make_manager(0, secret).MAC(message);
        QCOMPARE(mac.toLatin1(), sha1_hex(parts[0] + message + parts[1]));
        // The shape is checked as well: 40 lower-case hex digits, even for a secret with no bytes.
        QVERIFY(QRegularExpression("^[0-9a-f]{40}$").match(mac).hasMatch());
    }

    // The expected tail is what follows the timestamp. Without parameters the message ends right
    // after the user's number, with no trailing space.
    void messageFormatOnTheWire_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QString>("expected_tail");
        QTest::newRow("empty parameters") << "USERLIST"
                                          << "" << qint64(0) << " USERLIST 501";
        QTest::newRow("offset -5") << "DISPLAYLIST"
                                   << "" << qint64(-5) << " DISPLAYLIST 501";
        QTest::newRow("parameters") << "OTP"
                                    << "login01:3" << qint64(3600) << " OTP 501 login01:3";
        // The double space inside the parameters has to arrive as it is; the client must not tidy
        // white space in what it signs.
        QTest::newRow("share pairs") << "SHARE"
                                     << "login01:3 1920x1080 10:42 10.1.20.5 5903 502 V  503 V" << qint64(0)
                                     << " SHARE 501 login01:3 1920x1080 10:42 10.1.20.5 5903 502 V  503 V";
        // The same text is compared after decoding the sent bytes as UTF-8, so another encoding on
        // the wire would fail here.
        QTest::newRow("non-ascii") << "SHARE" << QString::fromUtf8("d\xc3\xa9j\xc3\xa0") << qint64(0)
                                   << QString::fromUtf8(" SHARE 501 d\xc3\xa9j\xc3\xa0");
    }
    void messageFormatOnTheWire() {
        QFETCH(QString, command);
        QFETCH(QString, parameters);
        QFETCH(qint64, offset);
        QFETCH(QString, expected_tail);
        FakePeer peer("ok");
        // The clock is read before and after the exchange because the second may change in
        // between. The timestamp has to lie within these two readings, each shifted by the offset.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(make_manager(peer.port(), FILE_SECRET, offset).sessionMessage(command, parameters), QByteArray("ok"));
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        const QByteArray sent = peer.received();
        // Group 1 is the MAC, group 2 the signed message, group 3 its timestamp with an optional
        // minus sign, and group 4 the rest. The dot also matches line feeds, so a stray one would
        // show up in group 4 instead of being missed.
        static const QRegularExpression form("^([0-9a-f]{40}) ((-?\\d+)(.*))$",
                                             QRegularExpression::DotMatchesEverythingOption);
        const auto m = form.match(QString::fromUtf8(sent));
        QVERIFY2(m.hasMatch(), sent.constData());
        QCOMPARE(m.captured(4), expected_tail);
        const qint64 timestamp = m.captured(3).toLongLong();
        QVERIFY(timestamp >= before + offset && timestamp <= after + offset);
        const QByteArray message = m.captured(2).toUtf8();
        // The MAC is recomputed from the message that arrived, which proves that the signed bytes
        // and the sent bytes are the same.
        QCOMPARE(m.captured(1).toLatin1(), sha1_hex(FILE_SECRET.left(32) + message + FILE_SECRET.mid(33, 31)));
        QVERIFY(all_log().contains("signed message: " + QString::fromUtf8(sent)));
    }

    // The sizes sit on both sides of 1024 bytes and go up to the cap itself: a reply of exactly
    // MAX_REPLY_BYTES is still accepted. The mode is stored as int so that the enum needs no
    // metatype.
    void replyReadCompletely_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("mode");
        QTest::newRow("short") << QByteArray("[]") << int(FakePeer::Mode::Reply);
        QTest::newRow("exactly 1024") << QByteArray(1024, 'a') << int(FakePeer::Mode::Reply);
        QTest::newRow("1025") << QByteArray(1025, 'b') << int(FakePeer::Mode::Reply);
        QByteArray big;
        // Entries are added until the text reaches 200000 bytes. Their numbers differ, so a lost,
        // repeated or swapped part of the reply would show in the comparison.
        for (int i = 0; big.size() < 200000; ++i)
            big += "('user" + QByteArray::number(i) + "', 'Name', '" + QByteArray::number(1000 + i) + "'), ";
        QTest::newRow("200 kB at once") << big << int(FakePeer::Mode::Reply);
        QTest::newRow("exactly the 1 MiB cap")
            << QByteArray(SessionManager::MAX_REPLY_BYTES, 'c') << int(FakePeer::Mode::Reply);
        QTest::newRow("5 kB in pieces") << big.left(5000) << int(FakePeer::Mode::ReplyInPieces);
    }
    void replyReadCompletely() {
        QFETCH(QByteArray, reply);
        QFETCH(int, mode);
        FakePeer peer(reply, FakePeer::Mode(mode));
        QCOMPARE(make_manager(peer.port()).sessionMessage("DISPLAYLIST", ""), reply);
    }

    // Every way the exchange fails throws, with its kind for the window and its log line.
    void failuresThrow_data() {
        QTest::addColumn<int>("peer"); // -1: nothing listening
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("logged");
        QTest::newRow("nothing listening") << -1 << FILE_SECRET << int(SessionManagerError::Kind::UNREACHABLE)
                                           << "Cannot reach the session manager at 127.0.0.1:";
        // The peer sends the start of a list and then holds the connection open. Data without a
        // close is not a complete reply, so this counts as no answer.
        QTest::newRow("service never closes")
            << int(FakePeer::Mode::NeverClose) << FILE_SECRET << int(SessionManagerError::Kind::NO_ANSWER)
            << "did not finish its reply to USERLIST";
        QTest::newRow("closed silently") << int(FakePeer::Mode::CloseSilently) << FILE_SECRET
                                         << int(SessionManagerError::Kind::CLOSED)
                                         << "closed the connection without a reply to USERLIST";
        // The peer would reply normally here, so the failure can only come from the client's own
        // check of the secret.
        QTest::newRow("empty secret") << int(FakePeer::Mode::Reply) << QByteArray()
                                      << int(SessionManagerError::Kind::NO_SECRET) << "the secret is empty";
    }
    void failuresThrow() {
        QFETCH(int, peer);
        QFETCH(QByteArray, secret);
        QFETCH(int, kind);
        QFETCH(QString, logged);
        // A peer is created even for the row without one, where it goes unused; the client then
        // gets closed_port() and the destructor stops the waiting thread.
        FakePeer fake("[('partial'", peer < 0 ? FakePeer::Mode::Reply : FakePeer::Mode(peer));
        SessionManager manager = make_manager(peer < 0 ? closed_port() : fake.port(), secret);
        // Keeps the row with the connection that never closes to a fraction of a second.
        manager.setReplyTimeout(300);
        try {
            (void)manager.sessionMessage("USERLIST", "");
            // QFAIL returns from the method, so the log checks after the catch run only when an
            // exception was thrown.
            QFAIL("the exchange did not fail");
        } catch (const SessionManagerError& e) {
            QCOMPARE(int(e.kind()), kind);
            QVERIFY2(!e.reason().isEmpty(), e.what());
        }
        QVERIFY2(all_log().contains(logged), qPrintable(all_log()));
        if (secret.isEmpty()) // nothing unsigned goes out
            QVERIFY(!all_log().contains("signed message"));
    }

    // What a window says after "The session manager of Pallix".
    void failureReasons_data() {
        // The reasons are fixed sentence endings chosen by kind alone. The texts are compared in
        // full because they are shown to the user.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        using K = SessionManagerError::Kind;
        QTest::newRow("no answer") << int(K::NO_ANSWER) << "did not answer";
        QTest::newRow("closed") << int(K::CLOSED) << "closed the connection without a reply";
        QTest::newRow("unreadable") << int(K::UNREADABLE) << "sent a reply that could not be read";
        QTest::newRow("signature") << int(K::SIGNATURE) << "did not accept the signature of the request (FAILED MAC)";
        QTest::newRow("too large") << int(K::TOO_LARGE) << "sent a reply larger than 1 MiB";
        QTest::newRow("no secret") << int(K::NO_SECRET)
                                   << "cannot be asked: the secret to sign with (~/.sessionManager) is empty";
    }
    void failureReasons() {
        QFETCH(int, kind);
        // QTEST fetches the "reason" column itself and compares it. The "x" is an arbitrary
        // message text that must not show up in the reason.
        QTEST(SessionManagerError(SessionManagerError::Kind(kind), "x").reason(), "reason");
    }

    void endlessReplyRefused() {
        FakePeer peer({}, FakePeer::Mode::Endless);
        SessionManager manager = make_manager(peer.port());
        // The order matters: the current size is read first, then the peak is reset, so that the
        // later peak minus this value is the growth during the exchange.
        const qint64 resident = status_field("VmRSS:");
        QVERIFY(resident > 0 && reset_peak_memory());
        QVERIFY_THROWS_EXCEPTION(SessionManagerError, (void)manager.sessionMessage("DISPLAYLIST", ""));
        // Measured right after the exchange, before the peer is joined. The limit of 8 MiB is well
        // above the 1 MiB cap, to leave room for allocator and buffer overhead, yet a client that
        // kept collecting would pass it.
        const qint64 growth = status_field("VmHWM:") - resident;
        (void)peer.received(); // the peer ends once the client has dropped the connection
        // Shows that the peer really offered more than the cap, so the refusal was not caused by a
        // stream that ended early.
        QVERIFY2(peer.m_written > SessionManager::MAX_REPLY_BYTES, qPrintable(QString::number(peer.m_written)));
        QVERIFY2(growth < 8 * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 bytes").arg(growth)));
        // 1048576 is 1024 * 1024, the cap in bytes.
        QVERIFY2(all_log().contains("reply to DISPLAYLIST exceeded 1048576 bytes"), qPrintable(all_log()));
        QVERIFY(!all_log().contains("xxxxxxxx")); // nothing of the reply itself

        // A caller that parses the reply gets the error, not an empty list.
        FakePeer again({}, FakePeer::Mode::Endless);
        // The text of the exception is compared too, so the error is seen to pass through
        // getUserList unchanged.
        try {
            (void)make_manager(again.port()).getUserList("alice");
            QFAIL("an endless USERLIST reply was taken");
        } catch (const SessionManagerError& e) {
            QCOMPARE(
                QString::fromUtf8(e.what()),
                QStringLiteral("The session manager sent a reply to USERLIST larger than 1 MiB, which was refused."));
        }
    }

    // The replies are lists written as Python literals. Entries may be tuples or lists, in single
    // or double quotes, and their order is kept.
    void userList_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QList<UserInfo>>("expected");
        QTest::addColumn<int>("log_type");
        QTest::addColumn<QString>("logged");
        QTest::newRow("empty literal") << QByteArray("[]") << QList<UserInfo>{} << int(QtDebugMsg)
                                       << "session message response (first 100 chars): []";
        QTest::newRow("users in order") << QByteArray(
                                               "[('carol', 'Carol King', '1003'), ['alice', \"Alice O'Neill\", '501']]")
                                        << QList<UserInfo>{{"carol", "Carol King", "1003"},
                                                           {"alice", "Alice O'Neill", "501"}}
                                        << int(QtDebugMsg) << "session message response";
        // A fourth item is ignored and an entry with two items is left out without failing the
        // whole list. An empty name is kept, and the bare number 1004 becomes the text "1004".
        QTest::newRow("four items and short entries")
            << QByteArray("[('bob', 'Bob', '1002', 'extra'), ('short', 'x'), ('dave', '', 1004)]")
            << QList<UserInfo>{{"bob", "Bob", "1002"}, {"dave", "", "1004"}} << int(QtDebugMsg)
            << "session message response";
        QTest::newRow("utf-8 names") << QByteArray("[('jr', 'J\xc3\xbcrgen', '1005')]")
                                     << QList<UserInfo>{{"jr", QString::fromUtf8("J\xc3\xbcrgen"), "1005"}}
                                     << int(QtDebugMsg) << "session message response";
    }
    void userList() {
        QFETCH(QByteArray, reply);
        QFETCH(QList<UserInfo>, expected);
        QFETCH(int, log_type);
        QFETCH(QString, logged);
        FakePeer peer(reply);
        QCOMPARE(make_manager(peer.port()).getUserList("alice"), expected);
        // received() joins the peer's thread, so it has to come after the request, never before
        // it.
        QVERIFY(peer.received().contains(" USERLIST 501"));
        QVERIFY2(logged_at(log_type, logged), qPrintable(all_log()));
    }

    // Replies that are no list of users fail the user list (the window reports it) instead
    // of listing nobody or the user alone.
    void userListFailures_data() {
        // Severity is part of the expectation. A reply with a known meaning is logged as a
        // warning, and one that the parser gives up on is logged as an error.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("log_type");
        QTest::addColumn<QString>("logged");
        using K = SessionManagerError::Kind;
        QTest::newRow("empty reply") << QByteArray() << int(K::CLOSED) << int(QtWarningMsg)
                                     << "closed the connection without a reply to USERLIST";
        // White space is still a reply, so this is unreadable and not a closed connection as in
        // the row above.
        QTest::newRow("blank reply") << QByteArray(" \n") << int(K::UNREADABLE) << int(QtCriticalMsg)
                                     << "Error parsing response from USERLIST: ";
        // The line feed at the end must not hide the refusal of the signature.
        QTest::newRow("failed mac") << QByteArray("FAILED MAC\n") << int(K::SIGNATURE) << int(QtWarningMsg)
                                    << "did not accept the MAC of USERLIST (FAILED MAC)";
        // One bare word is reported as a bad response with its text, while two words, as in the
        // last row, end in a parse error.
        QTest::newRow("bare word") << QByteArray("ERROR_42") << int(K::UNREADABLE) << int(QtWarningMsg)
                                   << "Bad response from USERLIST: ERROR_42";
        QTest::newRow("malformed") << QByteArray("[('alice', 'A'") << int(K::UNREADABLE) << int(QtCriticalMsg)
                                   << "Error parsing response from USERLIST: ";
        QTest::newRow("two words") << QByteArray("NO USERS") << int(K::UNREADABLE) << int(QtCriticalMsg)
                                   << "Error parsing response from USERLIST: ";
    }
    void userListFailures() {
        QFETCH(QByteArray, reply);
        QFETCH(int, kind);
        QFETCH(int, log_type);
        QFETCH(QString, logged);
        FakePeer peer(reply);
        try {
            (void)make_manager(peer.port()).getUserList("alice");
            QFAIL("the reply was taken as a user list");
        } catch (const SessionManagerError& e) {
            QCOMPARE(int(e.kind()), kind);
        }
        QVERIFY2(logged_at(log_type, logged), qPrintable(all_log()));
    }

    // The digits of the MAC keys and of the literal escapes: only ASCII hexadecimal counts,
    // everything else is no digit at all (never 0).
    void hexDigitValue_data() {
        QTest::addColumn<QChar>("c");
        QTest::addColumn<int>("value"); // -1: not a digit
        // Besides the digits themselves, the rows take the direct neighbours of the three valid
        // ranges: / and : around 0 to 9, @ and G around A to F, and the backquote and g around a
        // to f.
        const std::pair<char16_t, int> rows[] = {
            {u'0', 0},       {u'9', 9},  {u'a', 10}, {u'f', 15},      {u'A', 10}, {u'F', 15}, {u'c', 12},
            {u'g', -1},      {u'G', -1}, {u'/', -1}, {u':', -1},      {u'@', -1}, {u'`', -1}, {u' ', -1},
            {u'\0', -1},     {u'x', -1}, {u'-', -1}, {u'\u0663', -1}, // ARABIC-INDIC DIGIT THREE
            {u'\uff10', -1},                                          // FULLWIDTH DIGIT ZERO
            {u'\uff41', -1},                                          // FULLWIDTH LATIN SMALL LETTER A
        };
        // Rows are named by code point, such as U+0000, because some of the characters cannot be
        // printed in a test name.
        for (const auto& [c, value] : rows)
            QTest::addRow("U+%04X", unsigned(c)) << QChar(c) << value;
    }
    void hexDigitValue() {
        QFETCH(QChar, c);
        QFETCH(int, value);
        // The function returns an empty optional for anything that is no digit; -1 stands for that
        // in the table.
        QCOMPARE(hex_digit_value(c).value_or(-1), value);
    }

    // The password is decoded with one key digit per letter, so length is the main edge case here.
    // A 9 wraps around for key digits of 7 and up: (9 + 7) mod 16 = 0, sent as A.
    void decryptOTP_data() {
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QByteArray>("digits");
        QTest::addColumn<QByteArray>("extra_letters");
        QTest::newRow("8 digits, file secret") << FILE_SECRET << QByteArray("40918273") << QByteArray();
        QTest::newRow("8 digits, one-byte secret") << QByteArray("\xa7") << QByteArray("99999999") << QByteArray();
        QTest::newRow("40 digits") << FILE_SECRET << QByteArray("0123456789012345678901234567890123456789")
                                   << QByteArray();
        // The key has 40 digits, so the five letters after the first 40 have nothing to be decoded
        // with and must be dropped without an error.
        QTest::newRow("only the first 40 count")
            << FILE_SECRET << QByteArray("1111111111222222222233333333334444444444") << QByteArray("PONML");
        QTest::newRow("empty") << FILE_SECRET << QByteArray() << QByteArray();
    }
    void decryptOTP() {
        QFETCH(QByteArray, secret);
        QFETCH(QByteArray, digits);
        QFETCH(QByteArray, extra_letters);
        const QByteArray nonce = "3f9c2a71e0";
        // The key uses the same parts of the secret as the MAC, with the nonce in place of the
        // message. For the one-byte secret the second part is empty.
        const QByteArray key = sha1_hex(secret.left(32) + nonce + secret.mid(33, 31));
        const QByteArray encrypted = encrypt_otp(key, digits) + extra_letters;
        QCOMPARE(make_manager(0, secret).decryptOTP(nonce, encrypted), QString::fromLatin1(digits));
    }

    // The reply is a nonce and a run of letters, separated by any white space. A letter encodes a
    // value from 0 to 15, so A to P are valid, and Q or lower case makes the reply invalid.
    void otpReply_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QByteArray>("encrypted");
        QTest::newRow("two words") << QByteArray("ab12 ABCP") << true << QByteArray("ab12") << QByteArray("ABCP");
        QTest::newRow("white space") << QByteArray("\n ab12\t ABCP \n") << true << QByteArray("ab12")
                                     << QByteArray("ABCP");
        QTest::newRow("third word ignored") << QByteArray("n AB C") << true << QByteArray("n") << QByteArray("AB");
        // This row matters because M, A and C all lie between A and P. By its form alone the
        // refusal would pass as a nonce and an encrypted password, so it has to be recognised by
        // its text.
        QTest::newRow("failed mac") << QByteArray("FAILED MAC") << false << QByteArray() << QByteArray();
        QTest::newRow("failed mac, line feed") << QByteArray("FAILED MAC\n") << false << QByteArray() << QByteArray();
        QTest::newRow("one word") << QByteArray("ab12") << false << QByteArray() << QByteArray();
        QTest::newRow("empty") << QByteArray() << false << QByteArray() << QByteArray();
        QTest::newRow("letter past P") << QByteArray("ab12 ABCQ") << false << QByteArray() << QByteArray();
        QTest::newRow("lower case") << QByteArray("ab12 abcd") << false << QByteArray() << QByteArray();
    }
    void otpReply() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, valid);
        QFETCH(QByteArray, nonce);
        QFETCH(QByteArray, encrypted);
        const auto otp = parse_otp_reply(reply);
        QCOMPARE(otp.has_value(), valid);
        // The optional is read only for valid rows; for the others there is nothing to compare.
        if (valid) {
            QCOMPARE(otp->nonce, nonce);
            QCOMPARE(otp->encrypted, encrypted);
        }
    }

    // The password, its encrypted form and the secret stay out of the log.
    void getOTPKeepsSecretsOutOfTheLog() {
        const QByteArray secret = "\xa7";
        const QByteArray nonce = "c0ffee0123456789";
        const QByteArray password = "57130264";
        // With a secret of one byte the part after the nonce is empty, so the key is simply the
        // hash of the secret followed by the nonce.
        const QByteArray encrypted = encrypt_otp(sha1_hex(secret + nonce), password);
        FakePeer peer(nonce + " " + encrypted);
        const auto got = make_manager(peer.port(), secret).getOTP("login01:3");
        QCOMPARE(got, std::optional<QString>(QString::fromLatin1(password)));
        QVERIFY(peer.received().contains(" OTP 501 login01:3"));
        const QString log = all_log();
        // Proves that the reply was logged in some form. Without this the checks below would also
        // pass on a log that says nothing.
        QVERIFY(log.contains("session message response"));
        // The nonce is on the list too, since it is hashed with the secret to form the key.
        for (const QByteArray& hidden : {password, encrypted, nonce})
            QVERIFY2(!log.contains(QString::fromLatin1(hidden)), qPrintable(log));
    }

    // "DENIED" is the service's answer that the desktop is not shared with the user.
    void getOTPWithoutPassword() {
        // A single word is no password reply. This gives an empty optional and a log line, not an
        // exception, so a caller can tell a refusal from a failed exchange.
        FakePeer peer("DENIED");
        QCOMPARE(make_manager(peer.port()).getOTP("login01:3"), std::optional<QString>());
        QVERIFY2(all_log().contains("No one-time password from the session manager for login01:3"),
                 qPrintable(all_log()));
    }
    // Here the exchange itself went wrong, by a rejected signature or a close without data. These
    // throw instead of returning the empty optional that DENIED gives.
    void getOTPFailures_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("kind");
        QTest::newRow("failed mac") << QByteArray("FAILED MAC") << int(SessionManagerError::Kind::SIGNATURE);
        QTest::newRow("nothing") << QByteArray() << int(SessionManagerError::Kind::CLOSED);
    }
    void getOTPFailures() {
        QFETCH(QByteArray, reply);
        QFETCH(int, kind);
        FakePeer peer(reply);
        try {
            (void)make_manager(peer.port()).getOTP("login01:3");
            QFAIL("no failure");
        } catch (const SessionManagerError& e) {
            QCOMPARE(int(e.kind()), kind);
        }
    }

    void fileSecretNeverLogged() {
        FakePeer peer("[]");
        make_manager(peer.port()).getUserList("alice");
        // An empty log would satisfy the two checks that follow, so it is ruled out first.
        QVERIFY(!g_log->lines().isEmpty());
        // The two parts that go into the hash are searched for separately, which also catches a
        // log line that holds just one of them.
        QVERIFY(!all_log().contains(QString::fromLatin1(FILE_SECRET.left(32))));
        QVERIFY(!all_log().contains(QString::fromLatin1(FILE_SECRET.mid(33, 31))));
    }

    // The settings carry their own quotes because they are pasted into the file as TOML strings.
    // The value is hex and has to decode to exactly one byte: "5a" gives 0x5a, while two bytes or
    // text that is not hex are refused.
    void sharedSecretFromInstallation_data() {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("one byte") << QByteArray("\"5a\"") << true << QByteArray("\x5a");
        QTest::newRow("two bytes") << QByteArray("\"5a5b\"") << false << QByteArray();
        QTest::newRow("none") << QByteArray("\"\"") << false << QByteArray();
        QTest::newRow("not hex") << QByteArray("\"zz\"") << false << QByteArray();
    }
    void sharedSecretFromInstallation() {
        QFETCH(QByteArray, setting);
        QFETCH(bool, valid);
        QFETCH(QByteArray, expected);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("[session_manager]\nshared_secret = " + setting + "\n");
        // Closing flushes the text to disk for the client to read. The temporary file itself stays
        // until the object is destroyed.
        file.close();
        test::InstallationFile selected(file.fileName());
        try {
            const QByteArray secret = shared_session_manager_secret();
            // Getting here means that no exception was thrown, which is right only for a valid
            // row; a bad setting that is accepted fails at this line.
            QVERIFY(valid);
            QCOMPARE(secret, expected);
        } catch (const InstallationError& e) {
            QVERIFY2(!valid, e.what());
            // The error has to name the setting, so that whoever edits the installation file can
            // find it.
            QVERIFY(QByteArray(e.what()).contains("session_manager.shared_secret"));
        }
    }

    void shippedInstallationHasSharedSecret() {
        // The path is joined at compile time, so ORBEN_SOURCE_DIR must be defined by the build as
        // a string literal. The case guards the file in the source tree against a secret that is
        // missing or of the wrong length.
        test::InstallationFile shipped(ORBEN_SOURCE_DIR "/client/configs/installation.toml");
        QCOMPARE(shared_session_manager_secret().size(), 1);
    }
};

// This main creates a QCoreApplication only, so the tests run without a display; nothing here uses
// a widget.
QTEST_GUILESS_MAIN(TestSessionManager)
#include "test_session_manager.moc"
