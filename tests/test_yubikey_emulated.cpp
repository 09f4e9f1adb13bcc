// The emulated key: its key file (privacy, parsing, pulling by rewriting it) and answers
// that match what a key programmed with the same secrets returns.
#include "client/key/emulated.h"
#include "client/key/otp.h"
#include "client/crypto/aes.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;

namespace {

// Written into the key files by key_text and used again by otpAnswerIsAFreshYubicoToken to decrypt
// the answers, so both sides must share this one constant.
const QByteArray AES_KEY = QByteArray::fromHex("fffdf7114f8396879c0149cbb416c401");

// The exact spelling matters: the bad-file rows make their faults by replacing pieces such as
// "serial = 1" and "use_counter = 7". If the layout changes, a replacement finds nothing, the file
// stays valid and the row fails. The default HMAC secret is twenty bytes of 0x0b, the key that
// hmacAnswer's published test case calls for.
QByteArray key_text(qint64 serial, const QByteArray& hmac_hex = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b") {
    return "serial = " + QByteArray::number(serial) + "\notp_aes_key = \"" + AES_KEY.toHex() +
           "\"\notp_private_id = \"35ff69966d27\"\nhmac_secret = \"" + hmac_hex + "\"\nuse_counter = 7\n";
}

QByteArray aes128_decrypt(const QByteArray& key, const QByteArray& block) {
    return crypto::aes128_ecb_decrypt(key, block);
}

// Reads size bytes from offset at, lowest byte first, by starting at the last byte and shifting.
// Bytes 07 00 give 0, then 0 << 8 | 7 = 7. Without the unsigned cast, a byte from 0x80 up could be
// sign-extended and overwrite the higher bits.
int le(const QByteArray& b, int at, int size) {
    int v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

} // namespace

class TestYubikeyEmulated : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath("key.toml"); }
    // A QVERIFY that fails in here returns from this helper only: the failure is recorded, but the
    // calling test runs on.
    void write_key(const QByteArray& text,
                   QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner) {
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        // Set explicitly because the mode of a newly created file depends on the umask of whoever
        // runs the test.
        QVERIFY(f.setPermissions(mode));
    }

private slots:
    // Runs before each test and each data row. Removing the file also matters because a row may
    // leave it without the owner's write bit, and write_key could then not open it again.
    void init() { QFile::remove(path()); }

    void pullAndInsertByTheFile() {
        // One backend object serves the whole test, so the changing answers show that the file is
        // looked at again on later calls and not just at construction.
        EmulatedKeyBackend key(path());
        QCOMPARE(key.find_serial(), 0); // no file: no key
        QVERIFY_THROWS_EXCEPTION(YubikeyError, key.chalRespHMAC(QByteArray(32, 'c')));
        write_key(key_text(5550001));
        QCOMPARE(key.find_serial(), 5550001);
        // Serial 0 stands for a pulled key even though the rest of the file is complete, and a
        // challenge then has to fail as it does with no file.
        write_key(key_text(0));
        QCOMPARE(key.find_serial(), 0);
        QVERIFY_THROWS_EXCEPTION(YubikeyError, key.chalRespYubico(QByteArray(6, 'c')));
        write_key(key_text(5550002));
        QCOMPARE(key.find_serial(), 5550002);
    }

    void fileMustBePrivate_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("group readable") << int(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup);
        QTest::newRow("world readable") << int(QFileDevice::ReadOwner | QFileDevice::ReadOther);
        // Others can write but not read here, so the write bit alone must be enough for a refusal.
        QTest::newRow("world writable") << int(QFileDevice::ReadOwner | QFileDevice::WriteOther);
    }
    void fileMustBePrivate() {
        QFETCH(int, mode);
#ifdef Q_OS_WIN
        QSKIP("Windows files have no group or other mode bits: access is the ACL's");
#endif
        write_key(key_text(5550001), QFileDevice::Permissions(mode));
        EmulatedKeyBackend key(path());
        // The serial query does not raise but reports no key; only the challenge below carries the
        // reason.
        QCOMPARE(key.find_serial(), 0);
        try {
            key.chalRespHMAC(QByteArray(32, 'c'));
            QFAIL("a shared key file was used");
        } catch (const YubikeyError& e) {
            QVERIFY2(QByteArray(e.what()).contains("chmod 600"), e.what());
        }
    }

    void badFilesAreRefusedWithoutTheirSecrets_data() {
        QTest::addColumn<QByteArray>("text");
        // The string is never closed, and its value starts with the digits looked for in the error
        // message, so a parser that quotes the offending line fails the test.
        QTest::newRow("syntax") << QByteArray("serial = 1\notp_aes_key = \"0011223344556677889900aabbccddee");
        QTest::newRow("short aes key") << QByteArray(key_text(1)).replace(AES_KEY.toHex(), "0011223344556677");
        // 31 digits cannot form whole bytes.
        QTest::newRow("odd hex") << QByteArray(key_text(1)).replace(AES_KEY.toHex(), AES_KEY.toHex().left(31));
        QTest::newRow("no hmac secret") << QByteArray("serial = 1\notp_aes_key = \"" + AES_KEY.toHex() +
                                                      "\"\notp_private_id = \"35ff69966d27\"\n");
        QTest::newRow("serial text") << QByteArray(key_text(1)).replace("serial = 1", "serial = \"1\"");
        QTest::newRow("negative serial") << key_text(-3);
        // The counter takes two bytes in the token, so 65535 is the largest that fits.
        QTest::newRow("counter too big") << QByteArray(key_text(1)).replace("use_counter = 7", "use_counter = 70000");
    }
    void badFilesAreRefusedWithoutTheirSecrets() {
        QFETCH(QByteArray, text);
        try {
            parse_emulated_key(text);
            QFAIL("a bad key file was accepted");
        } catch (const YubikeyError& e) {
            // Rows with a substituted key contain 0011223344, the others the start of AES_KEY;
            // both are searched for because each row carries only one of them.
            QVERIFY2(!QByteArray(e.what()).contains("0011223344"), e.what());
            QVERIFY2(!QByteArray(e.what()).contains(AES_KEY.toHex().left(10)), e.what());
        }
    }

    void hmacAnswer() {
        // RFC 2202, HMAC-SHA1 test case 1.
        write_key(key_text(1));
        EmulatedKeyBackend key(path());
        QCOMPARE(key.chalRespHMAC("Hi There").toHex(), QByteArray("b617318655057264e28bc0b6fb378c8ef146be00"));
    }

    void otpAnswerIsAFreshYubicoToken() {
        write_key(key_text(1));
        YubikeyInterface key(std::make_shared<EmulatedKeyBackend>(path()));
        const QByteArray challenge = QByteArray::fromHex("c0ffee123456");
        QSet<QByteArray> answers;
        // Below any byte value, so a first session counter of 0 passes too.
        int last_session = -1;
        for (int i = 0; i < 3; ++i) {
            const QByteArray answer = key.chalRespYubico(challenge);
            QCOMPARE(answer.size(), 16);
            answers.insert(answer);
            const QByteArray token = aes128_decrypt(AES_KEY, answer);
            // The checksum over all 16 bytes, stored CRC included, comes to a fixed residue when
            // the token is intact. A wrong AES key would show up here as well.
            QCOMPARE(yubico_crc16(token), YUBICO_CRC_RESIDUE);
            QCOMPARE(token.left(6), challenge); // the challenge where a plain OTP has the private id
            QCOMPARE(le(token, 6, 2), 7);       // use counter of the file
            // Offset 11 follows 6 bytes of id, 2 of use counter and 3 of timestamp. The session
            // counter must rise from call to call, which keeps answers to the same challenge
            // different.
            QVERIFY(le(token, 11, 1) > last_session);
            last_session = le(token, 11, 1);
        }
        QCOMPARE(answers.size(), 3);
    }

    void tokenLayout() {
        YubicoOtpFields f;
        f.uid = QByteArray::fromHex("010203040506");
        f.use_counter = 0x0708;
        f.timestamp = 0x0a0b0c;
        f.session_counter = 0x0d;
        f.random = 0x0e0f;
        const QByteArray t = yubico_otp_token(f);
        // The numbers come out lowest byte first: 0x0708 as 08 07, 0x0a0b0c as 0c 0b 0a. These are
        // 6 + 2 + 3 + 1 + 2 = 14 bytes; the last two hold the CRC, which the residue check covers.
        QCOMPARE(t.left(14), QByteArray::fromHex("010203040506"
                                                 "0807"
                                                 "0c0b0a"
                                                 "0d"
                                                 "0f0e"));
        QCOMPARE(yubico_crc16(t), YUBICO_CRC_RESIDUE);
        QCOMPARE(yubico_crc16("123456789"),
                 std::uint16_t(0x906e ^ 0xffff)); // CRC-16/X-25 check value, before its final xor
    }

    void siteKeyFilesParse_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("emulated") << "emulated.key";
        QTest::newRow("second") << "second.key";
    }
    void siteKeyFilesParse() {
        QFETCH(QString, file);
        QFile f(QStringLiteral(ORBEN_SOURCE_DIR "/tests/site/keys/") + file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The parser sees only bytes, so the private-mode rule for key files does not come into
        // play for these files from the source tree.
        const EmulatedKeyFile key = parse_emulated_key(f.readAll());
        QVERIFY(key.serial > 0);
        QCOMPARE(key.hmac_secret.size(), 20);
    }
};

QTEST_GUILESS_MAIN(TestYubikeyEmulated)
#include "test_yubikey_emulated.moc"
