// The queue of a channel's received bytes: what goes in comes out in order, whatever the
// sizes of the writes and of the reads, and a line is found across pieces.
#include "client/connection/ssh/byte_queue.h"

#include <QTest>

#include <vector>

using namespace orben::sshloop;

namespace {

// Bytes that differ from their neighbours, so a byte out of place shows.
QByteArray pattern(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed * 7) % 251);
    return bytes;
}

} // namespace

class TestSshByteQueue : public QObject {
    Q_OBJECT

private slots:
    void bytes_come_out_in_order_data() {
        QTest::addColumn<std::vector<int>>("writes");
        QTest::addColumn<int>("read_size");
        QTest::newRow("packets, large reads") << std::vector<int>{32768, 32768, 32768, 100} << 65536;
        QTest::newRow("packets, small reads") << std::vector<int>{32768, 32768, 5} << 1000;
        QTest::newRow("single bytes, joined") << std::vector<int>(5000, 1) << 4096;
        QTest::newRow("mixed, one byte reads") << std::vector<int>{3, 20000, 1, 16383, 16385, 7} << 1;
        QTest::newRow("one write larger than the join") << std::vector<int>{200000} << 77777;
    }
    void bytes_come_out_in_order() {
        QFETCH(std::vector<int>, writes);
        QFETCH(int, read_size);
        ByteQueue queue;
        QByteArray sent;
        int seed = 0;
        for (const int w : writes) {
            const QByteArray bytes = pattern(w, ++seed);
            queue.append(bytes.constData(), bytes.size());
            sent += bytes;
        }
        QCOMPARE(queue.size(), sent.size());
        QByteArray received;
        QByteArray buffer(read_size, Qt::Uninitialized);
        while (!queue.isEmpty()) {
            const qsizetype n = queue.take(buffer.data(), buffer.size());
            QVERIFY(n > 0 && n <= read_size);
            received.append(buffer.constData(), n);
        }
        QCOMPARE(received, sent);
        QCOMPARE(queue.take(buffer.data(), buffer.size()), qsizetype(0));
    }

    // Taking while more arrives: the front piece is partly taken when the next bytes come.
    void interleaved_writes_and_reads() {
        ByteQueue queue;
        QByteArray sent, received;
        char buffer[3000];
        for (int round = 0; round < 200; ++round) {
            const QByteArray bytes = pattern(500 + round * 97 % 40000, round);
            queue.append(bytes.constData(), bytes.size());
            sent += bytes;
            const qsizetype n = queue.take(buffer, sizeof buffer);
            received.append(buffer, n);
        }
        while (const qsizetype n = queue.take(buffer, sizeof buffer))
            received.append(buffer, n);
        QCOMPARE(received, sent);
    }

    void line_found_across_pieces() {
        ByteQueue queue;
        QCOMPARE(queue.index_of('\n'), qsizetype(-1));
        const QByteArray first(20000, 'a'); // a piece of its own
        queue.append(first.constData(), first.size());
        queue.append("bc\nd", 4);
        QCOMPARE(queue.index_of('\n'), qsizetype(20002));
        queue.drop(19999); // "a" "bc\nd" left, the first piece partly taken
        QCOMPARE(queue.index_of('\n'), qsizetype(3));
        char line[4];
        QCOMPARE(queue.take(line, 4), qsizetype(4));
        QCOMPARE(QByteArray(line, 4), QByteArray("abc\n"));
        QCOMPARE(queue.index_of('\n'), qsizetype(-1));
        QCOMPARE(queue.size(), qsizetype(1));
    }

    // The note standard error puts in front of what it kept after dropping older bytes.
    void prepend_after_drop() {
        ByteQueue queue;
        queue.append("old bytes, then new", 19);
        queue.drop(11);
        queue.prepend("[note]\n");
        char all[64];
        const qsizetype n = queue.take(all, sizeof all);
        QCOMPARE(QByteArray(all, n), QByteArray("[note]\nthen new"));
    }
};

QTEST_APPLESS_MAIN(TestSshByteQueue)
#include "test_ssh_byte_queue.moc"
