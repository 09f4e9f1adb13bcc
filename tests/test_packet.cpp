// The access packet: byte layouts of its blocks, the MAC secrets' generator, encryption and
// what PacketSender puts on the wire (received here on 127.0.0.1).
#include "tests/support/installation_file.h"
#include "client/key/scripted.h"
#include "client/key/tools.h"
#include "client/platform/find_exe.h"
#include "client/crypto/aes.h"
#include "client/installation.h"
#include "client/packet/packet.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using namespace orben;

namespace {

QByteArray sha256(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

// The plaintext handed in for encryption and the ciphertext are both 160 bytes in these tests, so
// no padding block is added and the result can be compared whole.
QByteArray decrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& data) {
    return crypto::aes256_cbc_decrypt(key, iv, data);
}

// Reads four little-endian bytes by starting at the highest one: 04 03 02 01 gives 0x01020304. The
// cast to an unsigned byte keeps a char of 0x80 or more from sign-extending into the higher bits,
// and the last cast turns 0x80000000 into -2147483648, so negative timestamps compare correctly as
// qint64.
qint64 int32_at(const QByteArray& d, int at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(d[at + i]);
    return static_cast<qint32>(v);
}

// One repeated letter makes the 32-byte entropy field easy to recognise in the block, where it
// takes bytes 96 to 127.
QByteArray entropy_of(char c) { return QByteArray(32, c); }

// Exactly as long as the 16-byte OTP field, so it shows up there unchanged; shorter answers have
// their own test.
const QByteArray OTP_ANSWER = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray HMAC_ANSWER = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f1011121314");

} // namespace

// The slots fall into two groups. The first builds blocks and datagrams from fixed inputs and
// compares them byte by byte; the second runs a whole send() against m_receiver and takes the
// datagram apart again. The offsets in use are timestamp 0, serial 4, IV 8, challenge 24,
// ciphertext 56 and digest 216, for 248 bytes in all.
class TestPacket : public QObject {
    Q_OBJECT

    QUdpSocket m_receiver;
    // Replaced before each test function and each data row, so the recorded challenges and
    // scripted failures of one case do not reach the next.
    std::shared_ptr<ScriptedKeyBackend> m_key;

    // Needs a bound m_receiver, because the port is read from it. The offset is in seconds and
    // shifts the timestamp in the packet. The server address serves both as the destination and as
    // the listener address inside the plaintext.
    Configuration config(qint64 offset = 0) const {
        Configuration c;
        c.display_name = "test";
        c.timeOffset = offset;
        c.externalAddress = "10.50.1.2";
        c.serverAddressTxt = "127.0.0.1";
        c.serverPort = m_receiver.localPort();
        return c;
    }
    // The sender's key interface shares m_key with the test, which can therefore script answers
    // before send() and read the challenges afterwards.
    PacketSender sender(const Configuration& c, const QString& user = "alice") const {
        return PacketSender(c, LoginInfo{user, "not-sent"}, YubikeyInterface(m_key));
    }
    // Looks for a queued datagram first, so one that has already arrived is returned without
    // waiting. After ten seconds without any, the result is empty and the caller's size or content
    // check fails.
    QByteArray receive() {
        if (!m_receiver.hasPendingDatagrams() && !m_receiver.waitForReadyRead(10000))
            return {};
        return m_receiver.receiveDatagram().data();
    }
    // The plaintext block of a received datagram, decrypted with the scripted HMAC answer.
    static QByteArray plain_of(const QByteArray& d) {
        // The challenge travels in the clear, so together with the known HMAC answer it is enough
        // to rebuild the AES key. This works only while the backend gives HMAC_ANSWER; tests with
        // empty answers derive the key themselves.
        const QByteArray challenge = d.mid(24, 32);
        return decrypt(sha256(HMAC_ANSWER + challenge), d.mid(8, 16), d.mid(56, 160));
    }
    static QString user_of(const QByteArray& d) {
        QByteArray name = plain_of(d).mid(64, 32);
        // A name that fills all 32 bytes has no terminating zero, so a missing one means the whole
        // field is taken.
        return QString::fromUtf8(name.left(name.indexOf('\0') < 0 ? 32 : name.indexOf('\0')));
    }

private slots:
    void initTestCase() {
        // A value inherited from the environment would otherwise select another installation file;
        // the reload makes the change take effect.
        qunsetenv("ORBEN_INSTALLATION_FILE");
        installation::reload();
        // An application or system proxy must not come between the sender and this loopback
        // socket.
        m_receiver.setProxy(QNetworkProxy::NoProxy);
        // Port 0 lets the system pick a free port, so parallel runs do not collide; config() asks
        // the socket which one it got.
        QVERIFY(m_receiver.bind(QHostAddress::LocalHost, 0));
    }
    void init() {
        m_key = std::make_shared<ScriptedKeyBackend>(QList<qint64>{5550001});
        m_key->set_answers(OTP_ANSWER, HMAC_ANSWER);
        // A datagram left over from an earlier case, for example one that failed before receiving,
        // would otherwise be taken for the answer to this one.
        while (m_receiver.hasPendingDatagrams())
            m_receiver.receiveDatagram();
    }

    void checksumBlockAddresses() {
        const ChecksumBlock block(Addresses("10.60.3.4", "10.50.1.2", "10.50.1.2"), OTP_ANSWER, "alice",
                                  entropy_of('e'));
        const QByteArray b = block.chksumBlock();
        QCOMPARE(b.size(), 128);
        QCOMPARE(b.left(12), QByteArray(12, '\0'));
        QCOMPARE(b.mid(12, 4), QByteArray::fromHex("0a320102"));
        QCOMPARE(b.mid(16, 16), b.left(16));
        QCOMPARE(b.mid(32, 12), QByteArray(12, '\0'));
        QCOMPARE(b.mid(44, 4), QByteArray::fromHex("0a3c0304"));
        QCOMPARE(b.mid(48, 16), OTP_ANSWER);
        QCOMPARE(b.mid(96, 32), entropy_of('e'));
    }

    void packAcceptsOnlyDottedIpv4_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("loopback") << "127.0.0.1" << QByteArray::fromHex("7f000001");
        QTest::newRow("zeros") << "0.0.0.0" << QByteArray::fromHex("00000000");
        QTest::newRow("top") << "255.255.255.255" << QByteArray::fromHex("ffffffff");
        // The parser has to be strict: surrounding blanks, a leading zero, a short form such as
        // 10.1, host names and IPv6 are all refused rather than normalised.
        for (const char* bad : {"", "::1", "fe80::1", "10.1", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4", "01.2.3.4", "1..2.3",
                                "1.2.3.4.5", "a.b.c.d", "1.2.3.-4", "1.2.3.4\n", "1.2.3.1000", "localhost"})
            QTest::newRow(qPrintable(QStringLiteral("bad '%1'").arg(bad))) << bad << QByteArray();
    }
    void packAcceptsOnlyDottedIpv4() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        if (bytes.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(PacketAddressError, Addresses::pack(text));
            return;
        }
        QCOMPARE(Addresses::pack(text), QByteArray(12, '\0') + bytes);
    }

    // The limit of 32 counts UTF-8 bytes, not characters. Seventeen letters of two bytes each make
    // 34 bytes, of which the first 32 stay. Shorter names are filled with zeros, and a longer one
    // is cut without an error.
    void usernameField_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("short") << "alice" << QByteArray("alice") + QByteArray(27, '\0');
        QTest::newRow("32 bytes") << QString(32, 'u') << QByteArray(32, 'u');
        QTest::newRow("33 bytes") << QString(32, 'u') + "v" << QByteArray(32, 'u');
        QTest::newRow("cut inside a character")
            << QString(17, QChar(0xe4)) << QString(17, QChar(0xe4)).toUtf8().left(32);
        QTest::newRow("empty") << "" << QByteArray(32, '\0');
    }
    void usernameField() {
        QFETCH(QString, username);
        QFETCH(QByteArray, field);
        const ChecksumBlock block(Addresses("1.2.3.4", "1.2.3.4", "1.2.3.4"), OTP_ANSWER, username, entropy_of('x'));
        QCOMPARE(block.chksumBlock().mid(64, 32), field);
        QCOMPARE(block.chksumBlock().size(), 128);
    }

    void shortOtpIsZeroFilled_data() {
        QTest::addColumn<QByteArray>("otp");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("5 bytes") << QByteArray("abcde");
    }
    void shortOtpIsZeroFilled() {
        QFETCH(QByteArray, otp);
        const ChecksumBlock block(Addresses("1.2.3.4", "1.2.3.4", "1.2.3.4"), otp, "u", entropy_of('x'));
        // The answer stays at the front and zeros follow: "abcde" is followed by 11 of them. The
        // fields after it therefore keep their offsets whatever the key returns.
        QCOMPARE(block.chksumBlock().mid(48, 16), otp + QByteArray(16 - otp.size(), '\0'));
    }

    // The digest covers the first 128 bytes and sits inside the part that gets encrypted, which
    // makes 160 bytes, or ten whole AES blocks.
    void plainBlockEndsWithItsDigest() {
        const ChecksumBlock block(Addresses("1.2.3.4", "5.6.7.8", "9.9.9.9"), OTP_ANSWER, "bob", entropy_of('q'));
        const QByteArray plain = block.plainBlock();
        QCOMPARE(plain.size(), 160);
        QCOMPARE(plain.left(128), block.chksumBlock());
        QCOMPARE(plain.mid(128), sha256(plain.left(128)));
    }

    // Parts are joined without separators or lengths, so "ab", an empty part and "c" hash like
    // "abc", and no parts at all hash like the empty string.
    void shaDigestOverParts() {
        QCOMPARE(make_sha_digest({}), sha256(""));
        QCOMPARE(make_sha_digest({QByteArray("ab"), QByteArray(), QByteArray("c")}), sha256("abc"));
    }

    void datagramLayout() {
        const QByteArray iv(16, 'i');
        const QByteArray challenge(32, 'c');
        const PacketFactory factory(5550001, iv, challenge, HMAC_ANSWER);
        const ChecksumBlock block(Addresses("1.2.3.4", "5.6.7.8", "9.9.9.9"), OTP_ANSWER, "bob", entropy_of('q'));
        // A timestamp with four different bytes exposes the byte order: 0x01020304 must go out as
        // 04 03 02 01.
        const QByteArray d = factory.packet(block.plainBlock(), 0x01020304);
        QCOMPARE(d.size(), 248);
        QCOMPARE(d.left(4), QByteArray::fromHex("04030201"));
        QCOMPARE(int32_at(d, 4), 5550001);
        QCOMPARE(d.mid(8, 16), iv);
        QCOMPARE(d.mid(24, 32), challenge);
        QCOMPARE(factory._aes256key(), sha256(HMAC_ANSWER + challenge));
        QCOMPARE(d.mid(56, 160), factory.encrypted_block(block.plainBlock()));
        QCOMPARE(decrypt(sha256(HMAC_ANSWER + challenge), iv, d.mid(56, 160)), block.plainBlock());
        // The outer digest covers everything before it, 4 + 4 + 16 + 32 + 160 = 216 bytes,
        // enclosed by the two secrets. Their order matters: header secret first, footer secret
        // last.
        QCOMPARE(d.mid(216), sha256(getHeaderSecret() + d.left(216) + getFooterSecret()));
    }

    void cbcChainsEveryBlock() {
        // Equal plaintext blocks must not give equal cipher blocks.
        const PacketFactory factory(1, QByteArray(16, '\0'), QByteArray(32, '\0'), QByteArray());
        const QByteArray cipher = factory.encrypted_block(QByteArray(160, '\0'));
        QCOMPARE(cipher.size(), 160);
        // The 160 bytes hold ten blocks of 16, so nine neighbouring pairs are compared. With each
        // block encrypted on its own, all ten would be equal.
        for (int i = 1; i < 10; ++i)
            QVERIFY(cipher.mid(16 * i, 16) != cipher.mid(16 * (i - 1), 16));
    }

    // Both numbers arrive as 64-bit values but have four signed bytes on the wire. 2147483647
    // still fits, while 2147483648 must be refused instead of wrapping round to a negative number.
    void int32Ranges_data() {
        QTest::addColumn<qint64>("serial");
        QTest::addColumn<qint64>("timestamp");
        QTest::addColumn<bool>("fits");
        QTest::newRow("largest") << qint64(INT32_MAX) << qint64(INT32_MAX) << true;
        QTest::newRow("smallest timestamp") << qint64(0) << qint64(INT32_MIN) << true;
        QTest::newRow("serial 2^31") << (qint64(1) << 31) << qint64(0) << false;
        QTest::newRow("negative serial below range") << qint64(INT32_MIN) - 1 << qint64(0) << false;
        QTest::newRow("timestamp 2^31") << qint64(1) << (qint64(1) << 31) << false;
        QTest::newRow("timestamp below range") << qint64(1) << qint64(INT32_MIN) - 1 << false;
    }
    void int32Ranges() {
        QFETCH(qint64, serial);
        QFETCH(qint64, timestamp);
        QFETCH(bool, fits);
        const QByteArray plain(160, 'p');
        // Construction and packet() sit in one lambda, so the exception check accepts a range
        // error from either step.
        auto build = [&] {
            return PacketFactory(serial, QByteArray(16, 'i'), QByteArray(32, 'c'), HMAC_ANSWER)
                .packet(plain, timestamp);
        };
        if (fits) {
            const QByteArray d = build();
            QCOMPARE(int32_at(d, 0), timestamp);
            QCOMPARE(int32_at(d, 4), serial);
        } else {
            QVERIFY_THROWS_EXCEPTION(PacketRangeError, build());
        }
    }

    void secretsFollowTheGenerator() {
        QTemporaryDir dir;
        const QString path = dir.filePath("installation.toml");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[packet]\n"
                "otp_challenge_label = \"0123456789\"\n"
                "hmac_challenge_label = \"0123456789abcdefgh\"\n"
                "header_seed = \"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\"\n"
                "header_initial = 0x01000000\nheader_multiplier = 1\nheader_increment = 0\n"
                "footer_seed = \"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\"\n"
                "footer_initial = 7\nfooter_multiplier = 0\nfooter_increment = 0x10000000\n");
        // Closing flushes the text to disk before the installation code reads the file.
        f.close();
        {
            test::InstallationFile selected(path);
            QByteArray header;
            // With multiplier 1 and increment 0 the state never changes, so each secret byte is 1
            // xor the seed byte: seeds 0, 1, 2 give 1, 0, 3.
            for (int i = 0; i < 32; ++i)
                header.append(static_cast<char>(1 ^ i)); // the state's top byte stays 1
            QCOMPARE(getHeaderSecret(), header);
            // Multiplier 0 turns the state into the increment, whose top byte is 0x10, and 0x10
            // xor 0xff is 0xef. The first byte is 0xef too, which shows that the state advances
            // before it is used: the initial 7 has a top byte of 0 and would have given 0xff.
            QCOMPARE(getFooterSecret(), QByteArray(32, static_cast<char>(0x10 ^ 0xff)));
            QCOMPARE(otp_challenge_label(), QByteArray("0123456789"));
        }
        // Outside the block only lengths and inequality are checked, so these lines do not depend
        // on particular configured values.
        QCOMPARE(getHeaderSecret().size(), 32);
        QVERIFY(getHeaderSecret() != getFooterSecret());
        QCOMPARE(otp_challenge_label().size(), 10);
        QCOMPARE(hmac_challenge_label().size(), 18);
    }

    // Covers a label of the wrong length, a seed of one byte and a footer that is absent
    // altogether. The reload itself must not throw; the error comes when a constant is asked for.
    void badConstantsAreReported() {
        QTemporaryDir dir;
        const QString path = dir.filePath("installation.toml");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[packet]\notp_challenge_label = \"short\"\nheader_seed = \"00\"\n");
        f.close();
        qputenv("ORBEN_INSTALLATION_FILE", path.toLocal8Bit());
        installation::reload();
        QVERIFY_THROWS_EXCEPTION(InstallationError, otp_challenge_label());
        QVERIFY_THROWS_EXCEPTION(InstallationError, getHeaderSecret());
        QVERIFY_THROWS_EXCEPTION(InstallationError, getFooterSecret());
        qunsetenv("ORBEN_INSTALLATION_FILE");
        installation::reload();
    }

    void sentPacketCarriesTheKeyAnswers() {
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        // The clock is read on both sides of the send because a second may tick over in between.
        // With readings 1000 and 1001 and an offset of -5, the timestamp may be 995 or 996.
        sender(config(-5)).send();
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        const QByteArray d = receive();
        QCOMPARE(d.size(), 248);
        QVERIFY(int32_at(d, 0) >= before - 5 && int32_at(d, 0) <= after - 5);
        QCOMPARE(int32_at(d, 4), 5550001);

        const QByteArray plain = plain_of(d);
        QCOMPARE(plain.mid(128), sha256(plain.left(128)));
        QCOMPARE(plain.mid(12, 4), QByteArray::fromHex("0a320102")); // auth = external address
        QCOMPARE(plain.mid(28, 4), QByteArray::fromHex("0a320102")); // ssh = external address
        QCOMPARE(plain.mid(44, 4), QByteArray::fromHex("7f000001")); // the listener
        QCOMPARE(plain.mid(48, 16), OTP_ANSWER);
        QCOMPARE(user_of(d), QString("alice"));
        // The entropy is found only in the decrypted block, yet the IV and both challenges are
        // derived from it, so it is recovered first and the derivations are then repeated here.
        const QByteArray entropy = plain.mid(96, 32);
        QCOMPARE(d.mid(8, 16), sha256(entropy + OTP_ANSWER).left(16));
        QCOMPARE(d.mid(24, 32), sha256(hmac_challenge_label() + OTP_ANSWER + entropy));
        const QList<QByteArray> asked = m_key->challenges();
        QCOMPARE(asked.size(), 2);
        // The order of the two questions is fixed by the data: the OTP challenge needs only the
        // entropy, while the HMAC challenge hashes the OTP answer as well and so has to come
        // second.
        QCOMPARE(asked[0], sha256(otp_challenge_label() + entropy).left(6));
        QCOMPARE(asked[1], d.mid(24, 32));
        QCOMPARE(d.mid(216), sha256(getHeaderSecret() + d.left(216) + getFooterSecret()));
    }

    // User, addresses and key answers are the same for both sends, so fresh entropy has to make
    // the difference. It changes the IV and the challenge, and through them the key, the
    // ciphertext and the outer digest. The timestamp is not compared, as both sends may fall
    // within one second.
    void twoPacketsDiffer() {
        const PacketSender s = sender(config());
        PacketSender(s).send();
        PacketSender(s).send();
        const QByteArray a = receive();
        const QByteArray b = receive();
        QCOMPARE(a.size(), 248);
        QCOMPARE(b.size(), 248);
        QVERIFY(plain_of(a).mid(96, 32) != plain_of(b).mid(96, 32)); // entropy
        for (auto [at, size] : {std::pair{8, 16}, {24, 32}, {56, 160}, {216, 32}})
            QVERIFY2(a.mid(at, size) != b.mid(at, size), qPrintable(QString::number(at)));
    }

    void toolsEmptyAnswersStillSend() {
        m_key->set_answers({}, {});
        sender(config()).send();
        const QByteArray d = receive();
        QCOMPARE(d.size(), 248);
        // With an empty HMAC answer the key is the hash of the challenge alone, so plain_of(),
        // which mixes in HMAC_ANSWER, cannot be used.
        const QByteArray plain = decrypt(sha256(d.mid(24, 32)), d.mid(8, 16), d.mid(56, 160));
        QCOMPARE(plain.mid(48, 16), QByteArray(16, '\0'));
        QCOMPARE(plain.mid(128), sha256(plain.left(128)));
    }

    void toolsThatPrintNothingStillSend() {
        // The stand-in tools print nothing, as the real ones do when the key was pulled.
        qputenv("YK_STANDIN_STDOUT", "");
        qunsetenv("YK_STANDIN_LOG");
        auto tools = std::make_shared<ToolsKeyBackend>([](const QString& name) {
            return QStringLiteral(ORBEN_YK_STANDIN_DIR "/") + exe_file_name(name, current_platform());
        });
        PacketSender(config(), LoginInfo{"carol", "unused"}, YubikeyInterface(tools)).send();
        const QByteArray d = receive();
        QCOMPARE(d.size(), 248);
        // No serial could be read, and the packet carries 0 in its place.
        QCOMPARE(int32_at(d, 4), 0);
        const QByteArray plain = decrypt(sha256(d.mid(24, 32)), d.mid(8, 16), d.mid(56, 160));
        QCOMPARE(plain.mid(48, 16), QByteArray(16, '\0'));
        QCOMPARE(plain.mid(64, 5), QByteArray("carol"));
    }

    // Every failing case raises before anything goes out: the next datagram received is
    // the one of a good send that follows.
    void failuresSendNothing_data() {
        QTest::addColumn<int>("kind");
        // The failed operation counts as well, hence 1 for the key errors. Bad addresses, ports
        // and numbers give 2, because they are noticed only after both questions have been put to
        // the key.
        QTest::addColumn<int>("challenges"); // key operations done before the failure
        QTest::newRow("key error") << 0 << 1;
        QTest::newRow("USB error") << 1 << 1;
        QTest::newRow("external address not IPv4") << 2 << 2;
        QTest::newRow("empty listener address") << 3 << 2;
        QTest::newRow("no port") << 4 << 2;
        QTest::newRow("serial beyond 32 bits") << 5 << 2;
        QTest::newRow("timestamp beyond 32 bits") << 6 << 2;
    }
    void failuresSendNothing() {
        QFETCH(int, kind);
        QFETCH(int, challenges);
        Configuration c = config();
        switch (kind) {
        case 0:
            m_key->set_failure([] { throw YubikeyError("No Yubikey Inserted"); });
            break;
        case 1:
            m_key->set_failure([] { throw YubikeyUsbError("USB error"); });
            break;
        case 2:
            c.externalAddress = "2001:db8::1";
            break;
        case 3:
            c.serverAddressTxt = "";
            break;
        case 4:
            c.serverPort.reset();
            break;
        case 5:
            m_key->set_serials({qint64(1) << 31});
            break;
        case 6:
            // 2^40 seconds added to the current time is far beyond the signed 32-bit range.
            c.timeOffset = qint64(1) << 40;
            break;
        }
        // Handlers are tried in order, so the USB error is listed ahead of YubikeyError, and the
        // kind check in each one ties the exception type to its row. A missing port is reported as
        // an address error, like the two bad addresses.
        try {
            sender(c, "failed").send();
            QFAIL("send did not raise");
        } catch (const YubikeyUsbError&) {
            QCOMPARE(kind, 1);
        } catch (const YubikeyError&) {
            QCOMPARE(kind, 0);
        } catch (const PacketAddressError&) {
            QVERIFY(kind >= 2 && kind <= 4);
        } catch (const PacketRangeError&) {
            QVERIFY(kind >= 5);
        }
        // Compared before the good send below, which puts further questions to the same backend.
        QCOMPARE(m_key->challenge_calls(), challenges);
        m_key->set_failure({});
        m_key->set_serials({5550001});
        // Uses a fresh configuration and another user name. Had the failing send let a datagram
        // out, that one would be first in the queue and would name "failed".
        sender(config(), "after").send();
        QCOMPARE(user_of(receive()), QString("after"));
    }
};

// Supplies main() with a QCoreApplication, which the sockets need, and no GUI. The moc output is
// included after it because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(TestPacket)
#include "test_packet.moc"
