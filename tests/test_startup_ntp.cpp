// The clock offset: decoding, and real exchanges with a local NTP responder.
#include "tests/support/installation_file.h"
#include "client/installation.h"
#include "client/network/ntp.h"
#include "tests/support/local_endpoints.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace orben;
using test::NtpResponder;

namespace {
// Seconds from the NTP epoch of 1900 to the Unix epoch of 1970: 25567 days of 86400 seconds.
constexpr qint64 kNtpToUnix = 2208988800LL;
// A fixed local time, passed in place of the real clock so that offsets can be compared exactly.
constexpr qint64 kLocal = 1'800'000'000;

// Builds a reply that is zero except for the whole seconds of the transmit time, four big-endian
// bytes at 40 to 43. The size check keeps the write inside shorter buffers. The sum for kLocal is
// 4008988800, which still fits in 32 unsigned bits.
QByteArray reply_at(qint64 unix_seconds, int size = 48) {
    QByteArray r(size, '\0');
    if (size >= 44)
        qToBigEndian<quint32>(quint32(unix_seconds + kNtpToUnix), r.data() + 40);
    return r;
}
} // namespace

// decode() feeds hand-made replies to the decoder, exchange() and nothingListening() add a real
// exchange with an injected clock, and fromInstallation() runs the complete lookup against the
// system clock.
class TestStartupNtp : public QObject {
    Q_OBJECT
private slots:
    void request() {
        const QByteArray r = ntp_request();
        QCOMPARE(r.size(), 48);
        QCOMPARE(r.at(0), char(0x1B));
        // The rest of the request is zero, so it carries no time of the client.
        QCOMPARE(r.mid(1), QByteArray(47, '\0'));
    }

    void decode_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("success");
        // The limit is inclusive in both directions: 1000 seconds are accepted, 1001 are refused,
        // and a refused reply reports offset 0.
        QTest::newRow("1000 ahead accepted") << reply_at(kLocal + 1000) << qint64(1000) << true;
        QTest::newRow("1001 ahead refused") << reply_at(kLocal + 1001) << qint64(0) << false;
        QTest::newRow("1000 behind accepted") << reply_at(kLocal - 1000) << qint64(-1000) << true;
        QTest::newRow("1001 behind refused") << reply_at(kLocal - 1001) << qint64(0) << false;
        QTest::newRow("behind") << reply_at(kLocal - 5) << qint64(-5) << true;
        QTest::newRow("in step") << reply_at(kLocal) << qint64(0) << true;
        QTest::newRow("empty") << QByteArray() << qint64(0) << false;
        // 47 bytes still contain the complete seconds field, so this reply is refused for its size
        // alone, as is the one of 49 bytes.
        QTest::newRow("short") << reply_at(kLocal + 3, 47) << qint64(0) << false;
        QTest::newRow("long") << reply_at(kLocal + 3, 49) << qint64(0) << false;
    }
    void decode() {
        QFETCH(QByteArray, reply);
        QFETCH(qint64, offset);
        QFETCH(bool, success);
        const NtpResult r = decode_ntp_reply(reply, kLocal);
        QCOMPARE(r.offset, offset);
        QCOMPARE(r.success, success);
    }

    void exchange_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("success");
        QTest::newRow("answer") << int(NtpResponder::Mode::ANSWER) << qint64(42) << true;
        QTest::newRow("empty reply") << int(NtpResponder::Mode::EMPTY) << qint64(0) << false;
        QTest::newRow("short reply") << int(NtpResponder::Mode::SHORT) << qint64(0) << false;
        // Silence is not a failure: the client goes on with offset 0. A reply that arrives but is
        // malformed, as in the two rows above, does report failure.
        QTest::newRow("silent server") << int(NtpResponder::Mode::SILENT) << qint64(0) << true;
    }
    void exchange() {
        QFETCH(int, mode);
        QFETCH(qint64, offset);
        QFETCH(bool, success);
        NtpResponder ntp;
        ntp.set_mode(NtpResponder::Mode(mode));
        ntp.set_transmit_seconds(quint32(kLocal + 42 + kNtpToUnix));
        // The responder sends kLocal + 42 and the injected clock returns kLocal, so the offset is
        // exactly 42 however long the exchange takes.
        const NtpResult r = query_ntp_offset("127.0.0.1", ntp.port(), 300, [] { return kLocal; });
        QCOMPARE(r.offset, offset);
        QCOMPARE(r.success, success);
        // One request in each mode, so neither silence nor a bad reply leads to a second try.
        QCOMPARE(ntp.requests(), 1);
    }

    // A port where nobody listens is treated like a silent server: success with offset 0.
    void nothingListening() {
        const NtpResult r = query_ntp_offset("127.0.0.1", test::closed_port(), 300, [] { return kLocal; });
        QCOMPARE(r.offset, qint64(0));
        QVERIFY(r.success);
    }

    void fromInstallation_data() {
        QTest::addColumn<qint64>("ahead");
        QTest::addColumn<qint64>("low");
        QTest::addColumn<qint64>("high");
        // The responder follows its own clock: a second may tick between its answer and ours.
        QTest::newRow("ahead") << qint64(500) << qint64(499) << qint64(500);
        // A tick lowers the offset by one whatever its sign: an answer of T - 300 read at T + 1
        // gives -301.
        QTest::newRow("behind") << qint64(-300) << qint64(-301) << qint64(-300);
        // 5000 is beyond the limit of 1000, and so is 4999 after a tick, so the result is exactly
        // 0 and needs no range.
        QTest::newRow("suspicious") << qint64(5000) << qint64(0) << qint64(0);
    }
    void fromInstallation() {
        QFETCH(qint64, ahead);
        QFETCH(qint64, low);
        QFETCH(qint64, high);
        NtpResponder ntp;
        ntp.set_clock_offset(ahead);
        QTemporaryDir dir;
        test::TestInstallation values;
        values.ntp_port = ntp.port();
        write_test_installation(dir.filePath("installation.toml"), values);
        const qint64 got = [&] {
            test::InstallationFile selected(dir.filePath("installation.toml"));
            return find_ntp_offset();
        }();
        QVERIFY2(got >= low && got <= high, qPrintable(QString::number(got)));
        QCOMPARE(ntp.requests(), 1);
    }
};

QTEST_GUILESS_MAIN(TestStartupNtp)
#include "test_startup_ntp.moc"
