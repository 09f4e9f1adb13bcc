// PacketSender against the site's own packet listener on 127.0.0.1: packets from the
// emulated key are accepted; wrong shared values, a stale clock, a foreign key, damaged or
// replayed datagrams are refused with their reason.
#include "client/key/emulated.h"
#include "client/installation.h"
#include "client/packet/packet.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using namespace orben;

namespace {

QString source(const QString& relative) { return QStringLiteral(ORBEN_SOURCE_DIR "/") + relative; }

// A file that cannot be opened reads as empty, the same as an empty one. That is why verdicts()
// can run before there is a log and simply return no lines.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole text, so repeated key_copy() calls under one name leave just the latest
// version. Returns false if the file cannot be opened or its permissions cannot be narrowed to the
// owner.
bool write_private(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(text);
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

// One listener process serves all tests. Each test sends datagrams, through PacketSender or as raw
// bytes, and reads the outcome from the lines the listener adds to verdicts.log. The client's
// shared values come from the file named in ORBEN_INSTALLATION_FILE, which is state of the whole
// test process: a test that changes it must restore it and call installation::reload() again.
class TestPacketListener : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed first and the folder with its keys and log outlives
    // the process object.
    QProcess m_listener;
    // Zero until initTestCase() has read the real port from the listener's first line.
    quint16 m_port = 0;
    QUdpSocket m_capture; // stands in for the listener where a test needs the raw datagram

    QString file(const QString& name) const { return m_dir.filePath(name); }
    // Reads the log afresh on each call, in the order the lines were written. The newline that
    // ends the last line would give an empty piece, which is skipped: "A\nB\n" yields A and B.
    QStringList verdicts() const {
        return QString::fromUtf8(read_file(file("verdicts.log"))).split('\n', Qt::SkipEmptyParts);
    }

    // A private copy of a site key file, with optional replacements of its text.
    QString key_copy(const QString& name, const QList<std::pair<QByteArray, QByteArray>>& edits = {}) const {
        // The name picks the source only for "second"; any other name, such as "bad-hmac", starts
        // from the emulated key and just gets its own file.
        QByteArray text = read_file(source("tests/site/keys/emulated.key"));
        if (name == "second")
            text = read_file(source("tests/site/keys/second.key"));
        for (const auto& [from, to] : edits)
            text.replace(from, to);
        const QString path = file(name + ".key");
        return write_private(path, text) ? path : QString();
    }

    Configuration config(quint16 port, const QString& address = "127.0.0.1", qint64 offset = 0) const {
        Configuration c;
        c.timeOffset = offset;
        c.externalAddress = "10.50.1.2";
        c.serverAddressTxt = address;
        c.serverPort = port;
        return c;
    }

    // Builds a new sender and key backend for each packet, so no object carries state from one
    // send to the next.
    void send(const Configuration& c, const QString& key_file, const QString& user = "alice") const {
        PacketSender(c, LoginInfo{user, "unused"}, YubikeyInterface(std::make_shared<EmulatedKeyBackend>(key_file)))
            .send();
    }

    // The verdicts written for the next n datagrams that fn sends.
    QStringList verdicts_of(const std::function<void()>& fn, int n = 1) {
        // Counted before fn() runs, because a verdict may be in the log before fn() returns.
        const qsizetype before = verdicts().size();
        fn();
        // Bounded so that a listener that stays silent fails the caller's comparison.
        QDeadlineTimer deadline(10000);
        while (verdicts().size() < before + n && !deadline.hasExpired())
            QTest::qWait(5);
        // Holds fewer than n lines if the deadline passed, so callers have to compare the count or
        // the content.
        return verdicts().mid(before);
    }
    // Silence gives an empty string, which matches no expected verdict and so fails the caller's
    // check.
    QString verdict_of(const std::function<void()>& fn) {
        const QStringList v = verdicts_of(fn);
        return v.isEmpty() ? QString() : v.first();
    }

    // Sends to m_capture instead of the listener, so the listener has not seen the packet and its
    // first forward() is no replay. A timeout returns an empty array.
    QByteArray captured(const QString& key_file) {
        send(config(m_capture.localPort(), m_capture.localAddress().toString()), key_file);
        if (!m_capture.hasPendingDatagrams() && !m_capture.waitForReadyRead(10000))
            return {};
        return m_capture.receiveDatagram().data();
    }
    // Delivers the bytes unchanged, without PacketSender, so that tests can damage or repeat them.
    void forward(const QByteArray& datagram) {
        QUdpSocket out;
        out.setProxy(QNetworkProxy::NoProxy);
        out.writeDatagram(datagram, QHostAddress::LocalHost, m_port);
    }

private slots:
    void initTestCase() {
        const QString installation = source("tests/site/installation.toml");
        // The variable has to be set before reload() for the client side to take up the site's
        // values.
        qputenv("ORBEN_INSTALLATION_FILE", installation.toLocal8Bit());
        installation::reload();
        const QString key = key_copy("emulated");
        QVERIFY(!key.isEmpty());
        // Only the error output is passed through; standard output stays readable here for the
        // LISTENING line.
        m_listener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system pick a free port, which the listener then reports.
        m_listener.start(QStringLiteral(ORBEN_SITE_BIN_DIR "/packet_listener"),
                         {"127.0.0.1", "0", installation, key, file("verdicts.log")});
        QVERIFY2(m_listener.waitForStarted(10000), qPrintable(m_listener.errorString()));
        // Also ends when the process is no longer running, so a listener that dies at startup
        // fails the next check at once instead of after ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(m_listener.canReadLine() || m_listener.state() != QProcess::Running, 10000);
        const QByteArray line = m_listener.readLine().trimmed();
        QVERIFY2(line.startsWith("LISTENING 127.0.0.1:"), line.constData());
        m_port = static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).toUInt());
        QVERIFY(m_port != 0);
        m_capture.setProxy(QNetworkProxy::NoProxy);
        QVERIFY(m_capture.bind(QHostAddress::LocalHost, 0));
    }
    void cleanupTestCase() {
        m_listener.kill();
        m_listener.waitForFinished(10000);
        qunsetenv("ORBEN_INSTALLATION_FILE");
        installation::reload();
    }

    void acceptsTheEmulatedKey() {
        const QString key = key_copy("emulated");
        QCOMPARE(verdict_of([&] { send(config(m_port), key); }), QString("ACCEPT serial=5550001 user=alice"));
        // The log writes the blank as the four characters \x20, so a user name cannot add a field
        // to the line.
        QCOMPARE(verdict_of([&] { send(config(m_port), key, "bob smith"); }),
                 QString("ACCEPT serial=5550001 user=bob\\x20smith"));
    }

    // The kind selects a case in refusesWithItsReason(): 0 and 1 shift the clock, 2 to 5 change
    // the client's installation file, 6 to 8 change the key file.
    void refusesWithItsReason_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("stale timestamp") << 0 << "REFUSE timestamp";
        QTest::newRow("timestamp ahead") << 1 << "REFUSE timestamp";
        QTest::newRow("wrong header seed") << 2 << "REFUSE mac";
        QTest::newRow("wrong footer constant") << 3 << "REFUSE mac";
        QTest::newRow("wrong HMAC label") << 4 << "REFUSE challenge";
        QTest::newRow("wrong OTP label") << 5 << "REFUSE otp challenge";
        QTest::newRow("key unknown to the site") << 6 << "REFUSE serial 5550002";
        QTest::newRow("wrong HMAC secret") << 7 << "REFUSE digest";
        QTest::newRow("wrong OTP key") << 8 << "REFUSE otp crc";
    }
    void refusesWithItsReason() {
        QFETCH(int, kind);
        QFETCH(QString, reason);
        QString key = key_copy("emulated");
        qint64 offset = 0;
        QList<std::pair<QByteArray, QByteArray>> installation_edits;
        switch (kind) {
        case 0:
            offset = -3600;
            break;
        case 1:
            offset = 120;
            break;
        case 2:
            installation_edits = {{"header_seed = \"46", "header_seed = \"47"}};
            break;
        case 3:
            installation_edits = {{"footer_increment = 12345", "footer_increment = 12346"}};
            break;
        case 4:
            installation_edits = {{"ORBEN-HMAC-CHAL-01", "ORBEN-HMAC-CHAL-02"}};
            break;
        case 5:
            installation_edits = {{"ORBEN-OTP1", "ORBEN-OTP2"}};
            break;
        case 6:
            key = key_copy("second");
            break;
        case 7:
            // The serial stays that of the known key, so the refusal has to come from the secret
            // and not from an unknown key.
            key = key_copy("bad-hmac", {{"hmac_secret = \"5d", "hmac_secret = \"6d"}});
            break;
        case 8:
            key = key_copy("bad-aes", {{"otp_aes_key = \"ff", "otp_aes_key = \"fe"}});
            break;
        }
        if (!installation_edits.isEmpty()) {
            QByteArray text = read_file(source("tests/site/installation.toml"));
            for (const auto& [from, to] : installation_edits) {
                // Without this check, an edit that no longer matches the site file would leave the
                // client with correct values and the case would test nothing.
                QVERIFY(text.contains(from));
                text.replace(from, to);
            }
            // Written to a separate file: the listener was started with the site's own file, so
            // only the client gets the wrong values.
            QVERIFY(write_private(file("client-installation.toml"), text));
            qputenv("ORBEN_INSTALLATION_FILE", file("client-installation.toml").toLocal8Bit());
            installation::reload();
        }
        const QString got = verdict_of([&] { send(config(m_port, "127.0.0.1", offset), key); });
        // Restored before the verdict is checked, because a failing QVERIFY2 returns at once and
        // would leave the wrong values to later tests.
        qputenv("ORBEN_INSTALLATION_FILE", source("tests/site/installation.toml").toLocal8Bit());
        installation::reload();
        QVERIFY2(got.startsWith(reason), qPrintable(got));
    }

    void anyFlippedByteIsRefused() {
        const QByteArray good = captured(key_copy("emulated"));
        // Also stops an empty capture, with which the loop below would run no rounds.
        QCOMPARE(good.size(), 248);
        // In small batches, so that a slow listener's receive buffer never overflows.
        constexpr int BATCH = 8;
        QStringList v;
        for (int start = 0; start < good.size(); start += BATCH) {
            // 248 bytes make 31 full batches; the minimum matters only if the length stops being a
            // multiple of 8.
            const int n = std::min<int>(BATCH, good.size() - start);
            v += verdicts_of(
                [&] {
                    for (int i = start; i < start + n; ++i) {
                        QByteArray bad = good;
                        // Flipping the lowest bit changes the byte whatever its value.
                        bad[i] = static_cast<char>(bad[i] ^ 0x01);
                        forward(bad);
                    }
                },
                n);
        }
        // One verdict for each flipped byte; a datagram without an answer would otherwise go
        // unnoticed.
        QCOMPARE(v.size(), good.size());
        for (const QString& line : v)
            QVERIFY2(line.startsWith("REFUSE "), qPrintable(line));
        // The original is still good, once.
        QCOMPARE(verdict_of([&] { forward(good); }), QString("ACCEPT serial=5550001 user=alice"));
        // The same bytes again: the 248 refused copies did not use the packet up, but its one
        // acceptance did.
        QCOMPARE(verdict_of([&] { forward(good); }), QString("REFUSE replay"));
    }

    // One byte either side of the valid 248, and a datagram with no payload, which must still get
    // a verdict.
    void wrongLengthIsRefused_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("short") << 247;
        QTest::newRow("long") << 249;
        QTest::newRow("empty") << 0;
    }
    void wrongLengthIsRefused() {
        QFETCH(int, size);
        QCOMPARE(verdict_of([&] { forward(QByteArray(size, 'x')); }), QString("REFUSE length %1").arg(size));
    }

    void packetForAnotherListenerIsRefused() {
        // Built for 127.0.0.2, replayed to the listener on 127.0.0.1.
        QUdpSocket elsewhere;
        elsewhere.setProxy(QNetworkProxy::NoProxy);
        QVERIFY(elsewhere.bind(QHostAddress("127.0.0.2"), 0));
        send(config(elsewhere.localPort(), "127.0.0.2"), key_copy("emulated"));
        QVERIFY(elsewhere.hasPendingDatagrams() || elsewhere.waitForReadyRead(10000));
        const QByteArray datagram = elsewhere.receiveDatagram().data();
        // The port is not what is refused here: anyFlippedByteIsRefused() has a packet accepted
        // that was built for another port on 127.0.0.1.
        QCOMPARE(verdict_of([&] { forward(datagram); }), QString("REFUSE address"));
    }
};

// Sockets, QProcess and qWait() need an application object with an event loop, but no display.
QTEST_GUILESS_MAIN(TestPacketListener)
#include "test_packet_listener.moc"
