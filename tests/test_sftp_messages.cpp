// The SFTP v3 messages: request layout on the wire, the frame splitter, the bounded reply
// parser on malformed input, and how the engine treats a peer that breaks the protocol.
#include "client/connection/sftp/sftp_client.h"
#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/sftp/sftp_messages.h"
#include "client/connection/sftp/sftp_protocol.h"

#include <QTest>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

using namespace orben;
using namespace orben::sftp;

namespace {

// Takes ints so that values above 0x7f, such as 0xff, can stand in a braced list without a
// narrowing error. Each is cut down to one char, and zero bytes are kept, since the string is
// built by push_back and not from a C string.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(char(b));
    return s;
}

// Drops the four-byte length prefix. The packet must hold at least four bytes, or substr throws.
std::string frame_of(std::string packet) { return packet.substr(4); }

// A peer played by the test: every request the client writes goes to answer(), whose
// result (raw bytes, framing included) is what the client reads back.
class ScriptedPeer : public SftpByteChannel {
public:
    using Answer = std::function<std::string(std::uint8_t type, std::uint32_t id)>;
    explicit ScriptedPeer(Answer answer) : m_answer(std::move(answer)) {}

    // Collects the written bytes and answers every complete packet among them. The answer callback
    // runs with m_mutex held, so its calls never overlap, and it must not call back into this
    // peer, which would lock the mutex twice.
    void write(const char* data, std::size_t size, Deadline) override {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            throw SshClosedError("closed");
        m_in.append(data, size);
        // The length field does not count itself, so a packet takes its value plus 4 bytes. A
        // partial packet stays in m_in until a later write completes it, and one write may
        // complete several.
        while (m_in.size() >= 4 && m_in.size() >= get_u32(m_in.data()) + 4) {
            const std::size_t len = get_u32(m_in.data()) + 4;
            const std::uint8_t type = std::uint8_t(m_in[4]);
            // INIT carries a version where other requests have their id, so 0 is passed in place
            // of an id.
            const std::uint32_t id = type == FXP_INIT ? 0 : get_u32(m_in.data() + 5);
            m_in.erase(0, len);
            m_out += m_answer(type, id);
        }
        m_cv.notify_all();
    }
    std::size_t read_some(char* data, std::size_t size, Deadline deadline) override {
        std::unique_lock lock(m_mutex);
        // If the deadline passes with nothing to read, the wait ends with m_out still empty and
        // the function returns 0 bytes.
        m_cv.wait_until(lock, deadline, [&] { return m_closed || !m_out.empty(); });
        // Checked before the data is copied, so replies still unread when the peer is closed are
        // not delivered.
        if (m_closed)
            throw SshClosedError("closed");
        const std::size_t n = std::min(size, m_out.size());
        m_out.copy(data, n);
        // Whatever did not fit into the caller's buffer stays queued for the next read.
        m_out.erase(0, n);
        return n;
    }
    void close() noexcept override {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        // Wakes a reader blocked in read_some, which then throws instead of waiting for its
        // deadline.
        m_cv.notify_all();
    }
    bool is_closed() const override {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    Answer m_answer;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_in, m_out;
    bool m_closed = false;
};

std::string version_reply() {
    WireWriter w;
    // Holds the place of the length, which is patched once the size is known: 9 bytes in all, so
    // the length becomes 5.
    w.u32(0);
    w.u8(FXP_VERSION);
    w.u32(3);
    std::string s = std::move(w.bytes());
    put_u32(s.data(), std::uint32_t(s.size() - 4));
    return s;
}

// A reply packet of type with id and body bytes.
std::string reply(std::uint8_t type, std::uint32_t id, const std::string& body) {
    // Request supplies the 9-byte header of length, type and id; the id and the length are then
    // overwritten. A 4-byte body gives 13 bytes in all and a length of 9.
    std::string s = Request(type).packet() + body;
    set_request_id(s, id);
    put_u32(s.data(), std::uint32_t(s.size() - 4));
    return s;
}

} // namespace

class TestSftpMessages : public QObject {
    Q_OBJECT

private slots:
    void requestLayout() {
        std::string open = Request(FXP_OPEN).string("ab").u32(FXF_READ).attrs({}).packet();
        set_request_id(open, 0x01020304);
        // Length 19 is type 1, id 4, string 4 + 2, flags 4 and the empty attributes' flag word 4.
        QCOMPARE(open, bytes({0, 0, 0, 19, 3, 1, 2, 3, 4, 0, 0, 0, 2, 'a', 'b', 0, 0, 0, 1, 0, 0, 0, 0}));
        QCOMPARE(encode_init(), bytes({0, 0, 0, 5, 1, 0, 0, 0, 3}));

        SftpAttributes a;
        a.size = 5;
        a.permissions = 0644;
        a.mtime = 7; // a lone time goes as both
        WireWriter w;
        w.attrs(a);
        // Flag word 13 is 1 for the size, 4 for the permissions and 8 for the times. 0644 octal is
        // 0x01a4, and the single 7 appears twice because the times travel as a pair.
        QCOMPARE(w.bytes(), bytes({0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 1, 0xa4, 0, 0, 0, 7, 0, 0, 0, 7}));
        WireReader r(w.bytes());
        SftpAttributes back = r.attrs();
        QVERIFY(r.at_end());
        // The reader fills in both times, so the original needs its atime set as well before the
        // two can compare equal.
        a.atime = 7;
        QCOMPARE(back, a);

        // Lays out a write to handle "h" at offset 9 with room for 10 data bytes, which are then
        // filled in place. Shrinking to 4 has to cut the tail and correct both the inner data
        // length and the outer packet length.
        std::string write = encode_write("h", 9, 10);
        std::memcpy(write_data(write, 10), "0123456789", 10);
        shrink_write(write, 4);
        // After the length prefix, substr(5) skips type and id, leaving the handle, the 8-byte
        // offset, the data length and the data.
        QCOMPARE(frame_of(write).substr(5), bytes({0, 0, 0, 1, 'h', 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 4}) + "0123");
        QCOMPARE(get_u32(write.data()), std::uint32_t(write.size() - 4));
    }

    // Frames come out whole whatever the chunks the stream arrives in.
    void frameSplitting() {
        // Larger than the 65536-byte chunk, so this frame spans several feeds even at that size.
        const std::string big(300000, 'd');
        const std::string stream = reply(FXP_STATUS, 1, bytes({0, 0, 0, 0})) + reply(FXP_DATA, 2, big) +
                                   reply(FXP_HANDLE, 3, bytes({0, 0, 0, 1, 'x'}));
        // Chunks of 1 split even the length prefix, while the last size delivers all three frames
        // in a single feed.
        for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(65536), stream.size()}) {
            FrameReader fr;
            for (std::size_t at = 0; at < stream.size(); at += chunk)
                fr.feed(std::string_view(stream).substr(at, chunk));
            std::string f;
            QList<std::uint32_t> ids;
            while (fr.next(f))
                ids << parse_reply(std::move(f)).id;
            QCOMPARE(ids, QList<std::uint32_t>({1, 2, 3}));
        }
        // A length of 0 leaves no room for a type byte, and 0x00200001 is 2 MiB plus one. The four
        // length bytes alone are enough for feed itself to throw, before any payload arrives.
        for (const std::string& bad : {bytes({0, 0, 0, 0}), bytes({0, 0x20, 0, 1})}) {
            FrameReader fr;
            QVERIFY_THROWS_EXCEPTION(SftpProtocolError, fr.feed(bad));
        }
    }

    void malformedReplies_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("body");
        const auto row = [](const char* name, int kind, const std::string& b) {
            // The size is passed explicitly because the bodies contain zero bytes, at which a
            // plain C string would end.
            QTest::newRow(name) << kind << QByteArray(b.data(), qsizetype(b.size()));
        };
        // The order must match the parsers array in malformedReplies, which is indexed by these
        // values.
        enum { STATUS, HANDLE, DATA, NAME, ATTRS, VERSION_ };
        row("status empty", STATUS, "");
        row("status message past end", STATUS, bytes({0, 0, 0, 4, 0, 0, 0, 9, 'x'}));
        // Code, empty message and empty language tag are complete here; only the extra byte makes
        // the reply invalid.
        row("status trailing bytes", STATUS, bytes({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
        row("handle empty", HANDLE, bytes({0, 0, 0, 0}));
        row("handle past end", HANDLE, bytes({0, 0, 0, 5, 'a'}));
        row("data length huge", DATA, bytes({0xff, 0xff, 0xff, 0xff, 'a'}));
        // Claims 2147483647 entries with four bytes left, so the count cannot be trusted as a size
        // to allocate.
        row("name count huge", NAME, bytes({0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 0}));
        // The entry's flag word 1 promises an 8-byte size, but the body ends there.
        row("name attrs cut", NAME, bytes({0, 0, 0, 1, 0, 0, 0, 1, 'a', 0, 0, 0, 1, 'b', 0, 0, 0, 1}));
        row("attrs size cut", ATTRS, bytes({0, 0, 0, 1, 0, 0}));
        row("attrs extended count huge", ATTRS, bytes({0x80, 0, 0, 0, 0x10, 0, 0, 0}));
        // Unlike the other bodies, the version ones start with the packet type, which
        // parse_version checks too.
        row("version without number", VERSION_, bytes({FXP_VERSION, 0, 0}));
        row("version extension cut", VERSION_, bytes({FXP_VERSION, 0, 0, 0, 3, 0, 0, 0, 9, 'n'}));
        row("not a version", VERSION_, bytes({FXP_STATUS, 0, 0, 0, 3}));
    }

    void malformedReplies() {
        QFETCH(int, kind);
        QFETCH(QByteArray, body);
        const std::string_view b(body.constData(), std::size_t(body.size()));
        // Each lambda reads b, a view into body, so body has to live until the chosen parser has
        // run.
        const std::function<void()> parsers[] = {
            [&] { (void)parse_status(b); }, [&] { (void)parse_handle(b); }, [&] { (void)parse_data(b); },
            [&] { (void)parse_name(b); },   [&] { (void)parse_attrs(b); },  [&] { (void)parse_version(b); },
        };
        QVERIFY_THROWS_EXCEPTION(SftpProtocolError, parsers[kind]());
    }

    // A reply the client cannot parse fails its call; the session goes on. A frame that
    // breaks the stream closes the session for every caller.
    void peerBreaksProtocol() {
        // Declared before client, so that it outlives the callback which counts through a
        // reference to it.
        int stats = 0;
        SftpClient client(std::make_unique<ScriptedPeer>([&](std::uint8_t type, std::uint32_t id) -> std::string {
                              if (type == FXP_INIT)
                                  return version_reply();
                              // Only the first STAT gets the broken reply; later ones fall through
                              // to the valid answer below.
                              if (type == FXP_STAT && ++stats == 1)
                                  return reply(FXP_ATTRS, id, bytes({0, 0, 0, 1, 0})); // size cut short
                              if (type == FXP_STAT)
                                  return reply(FXP_ATTRS, id, bytes({0, 0, 0, 0}));
                              if (type == FXP_LSTAT) // wrong reply type
                                  return reply(FXP_HANDLE, id, bytes({0, 0, 0, 1, 'h'}));
                              // Reached by the MKDIR below. It is a bare length prefix of
                              // 0x7f000000 with no packet behind it.
                              return bytes({0x7f, 0, 0, 0}); // a length past any bound
                          }),
                          {std::chrono::milliseconds(2000), 1 << 20, 4});
        // Gives the error's message, or a null string if nothing was thrown, so that a call which
        // wrongly succeeds fails the prefix check.
        const auto text = [&](const std::function<void()>& f) {
            try {
                f();
            } catch (const SftpError& e) {
                return QString::fromStdString(e.what());
            }
            return QString();
        };
        QVERIFY(text([&] { (void)client.stat("x"); }).startsWith("Unable to stat x: malformed reply from the server"));
        // The same request now succeeds, which shows that the malformed reply did not end the
        // session. A flag word of 0 leaves the permissions unset.
        QVERIFY(client.stat("x").permissions == std::nullopt);
        QVERIFY(text([&] { (void)client.lstat("y"); }).startsWith("Unable to stat y: malformed reply"));
        QVERIFY_THROWS_EXCEPTION(SftpClosedError, client.mkdir("z"));
        QVERIFY(client.is_closed());
        // A call made after the session has closed still reports why it closed, not just that it
        // did.
        QVERIFY(text([&] {
                    (void)client.stat("x");
                }).contains("the connection was lost: the server sent a malformed packet"));
    }
};

QTEST_GUILESS_MAIN(TestSftpMessages)
#include "test_sftp_messages.moc"
