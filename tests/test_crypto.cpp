// The crypto module against published known-answer vectors (FIPS 180 examples, RFC 2202,
// NIST SP 800-38A), and the failures it must raise instead of returning a wrong buffer.
#include "client/crypto/aes.h"
#include "client/crypto/digest.h"
#include "client/crypto/random.h"

#include <QTest>

using namespace orben;
using namespace orben::crypto;

// Needed for the algorithm column in digests_data(), and placed at global scope because the macro
// specialises a Qt template.
Q_DECLARE_METATYPE(orben::crypto::HashAlgorithm)

namespace {

// fromHex() skips characters that aren't hex digits, so a typing error in a vector gives a shorter
// or different array rather than a failure here.
QByteArray hex(const char* digits) { return QByteArray::fromHex(digits); }

// 56 bytes, or 448 bits. Both hashes work on 64-byte blocks and append at least 9 bytes of padding
// and length; 56 + 9 = 65, so this message spills into a second block.
const QByteArray LONG_MESSAGE = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// 32 bytes, as AES-256 needs, while ECB_KEY has 16. The refusal tests use each one as the
// wrong-sized key for the other cipher.
const QByteArray CBC_KEY = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray CBC_IV = hex("000102030405060708090a0b0c0d0e0f");
const QByteArray ECB_KEY = hex("2b7e151628aed2a6abf7158809cf4f3c");
// 64 bytes, which is four AES blocks. The CBC row uses them all, the ECB rows take the first and
// second block alone.
const QByteArray NIST_PLAIN = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                  "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

} // namespace

class TestCrypto : public QObject {
    Q_OBJECT

private slots:
    void digests_data() {
        QTest::addColumn<HashAlgorithm>("algorithm");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("sha1 empty") << HashAlgorithm::Sha1 << QByteArray()
                                    << hex("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        QTest::newRow("sha1 abc") << HashAlgorithm::Sha1 << QByteArray("abc")
                                  << hex("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("sha1 448 bits") << HashAlgorithm::Sha1 << LONG_MESSAGE
                                       << hex("84983e441c3bd26ebaae4aa1f95129e5e54670f1");
        QTest::newRow("sha256 empty") << HashAlgorithm::Sha256 << QByteArray()
                                      << hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("sha256 abc") << HashAlgorithm::Sha256 << QByteArray("abc")
                                    << hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("sha256 448 bits") << HashAlgorithm::Sha256 << LONG_MESSAGE
                                         << hex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    }

    // The one-shot functions, the same message split into parts, and the incremental form
    // all give the published digest.
    void digests() {
        QFETCH(HashAlgorithm, algorithm);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, expected);
        // Picks a function by pointer, which requires both one-shot functions to have the same
        // signature.
        const auto one_shot = algorithm == HashAlgorithm::Sha1 ? &sha1 : &sha256;
        QCOMPARE(one_shot({message}), expected);
        // For "abc" the cut is 1, giving "a", an empty part and "bc"; for the 56-byte message it
        // is 18, leaving 38. The empty part in the middle must not change the digest, and for an
        // empty message all three parts are empty.
        const qsizetype cut = message.size() / 3;
        QCOMPARE(one_shot({message.first(cut), QByteArray(), message.sliced(cut)}), expected);
        Hash hash(algorithm);
        // Feeding single bytes makes the hash collect partial blocks between calls. For an empty
        // message add() is never called, so result() must also work on a fresh object.
        for (char c : message)
            hash.add(QByteArrayView(&c, 1));
        QCOMPARE(hash.result(), expected);
    }

    void hmacSha1_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("rfc2202 1") << QByteArray(20, '\x0b') << QByteArray("Hi There")
                                   << hex("b617318655057264e28bc0b6fb378c8ef146be00");
        QTest::newRow("rfc2202 2") << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
                                   << hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
        QTest::newRow("rfc2202 3") << QByteArray(20, '\xaa') << QByteArray(50, '\xdd')
                                   << hex("125d7342b9ac11cd91a39af48aa17b4f63f175d3");
        // HMAC first hashes a key longer than the 64-byte block of SHA-1. This 80-byte key takes
        // that path; the other rows, with 20 and 4 bytes, are padded instead.
        QTest::newRow("rfc2202 6, key longer than a block")
            << QByteArray(80, '\xaa') << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
            << hex("aa4ae5e15272d00e95705637ce8a3b55ed402112");
    }

    void hmacSha1() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, expected);
        QCOMPARE(hmac_sha1(key, message), expected);
    }

    // The digest is the one in the "sha256 abc" row, written in Base64. 32 bytes encode to 44
    // characters, the last a "=" that this form drops, so 43 follow the prefix.
    void fingerprintAsOpenSshPrintsIt() {
        QCOMPARE(sha256_fingerprint("abc"), QStringLiteral("SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0"));
    }

    void aes_data() {
        QTest::addColumn<bool>("cbc");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("cipher");
        QTest::newRow("AES-256-CBC, four blocks")
            << true << NIST_PLAIN
            << hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                   "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
        QTest::newRow("AES-128-ECB, block 1")
            << false << NIST_PLAIN.first(16) << hex("3ad77bb40d7a3660a89ecaf32466ef97");
        // ECB encrypts each block independently, so the second block can be checked without the
        // first. In CBC it would depend on the ciphertext before it.
        QTest::newRow("AES-128-ECB, block 2")
            << false << NIST_PLAIN.sliced(16, 16) << hex("f5d3d58503b9699de785895a96fdbaaf");
        // Empty input gives empty output in both directions. A padding scheme such as PKCS#7 would
        // add a whole 16-byte block here.
        QTest::newRow("no data") << true << QByteArray() << QByteArray();
    }

    void aes() {
        QFETCH(bool, cbc);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, cipher);
        if (cbc) {
            QCOMPARE(aes256_cbc_encrypt(CBC_KEY, CBC_IV, plain), cipher);
            QCOMPARE(aes256_cbc_decrypt(CBC_KEY, CBC_IV, cipher), plain);
        } else {
            QCOMPARE(aes128_ecb_encrypt(ECB_KEY, plain), cipher);
            QCOMPARE(aes128_ecb_decrypt(ECB_KEY, cipher), plain);
        }
    }

    // Without padding a partial block cannot be encrypted, and a short key or IV would be
    // read past its end: each is refused.
    void aesRefusesWrongSizes_data() {
        // Each row has one wrong size and keeps the others valid, so a refusal can only come from
        // that one: 17 bytes of data is a block plus one, 31 is one byte short of a key.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("partial block") << CBC_KEY << CBC_IV << QByteArray(17, 'x');
        QTest::newRow("short key") << CBC_KEY.first(31) << CBC_IV << QByteArray(16, 'x');
        // 16 bytes is a valid AES key length, but not for the 256-bit functions, which must refuse
        // it.
        QTest::newRow("AES-128 key") << ECB_KEY << CBC_IV << QByteArray(16, 'x');
        QTest::newRow("short IV") << CBC_KEY << CBC_IV.first(8) << QByteArray(16, 'x');
    }

    void aesRefusesWrongSizes() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, data);
        // The cast to void states that the return value is dropped on purpose; only the exception
        // counts.
        QVERIFY_THROWS_EXCEPTION(CryptoError, (void)aes256_cbc_encrypt(key, iv, data));
        QVERIFY_THROWS_EXCEPTION(CryptoError, (void)aes256_cbc_decrypt(key, iv, data));
    }

    void ecbRefusesWrongSizes() {
        // A 32-byte key must be refused, not cut down to its first 16 bytes. The next check keeps
        // the right key and is one byte short of a block.
        QVERIFY_THROWS_EXCEPTION(CryptoError, (void)aes128_ecb_encrypt(CBC_KEY, QByteArray(16, 'x')));
        QVERIFY_THROWS_EXCEPTION(CryptoError, (void)aes128_ecb_encrypt(ECB_KEY, QByteArray(15, 'x')));
    }

    void randomBytes() {
        const QByteArray a = random_bytes(32);
        const QByteArray b = random_bytes(32);
        QCOMPARE(a.size(), 32);
        QVERIFY(a != b); // equal by chance with probability 2^-256
        // Zero is a valid request that yields an empty array, while a negative count must throw.
        // Converted to an unsigned size, -1 would become a huge length.
        QCOMPARE(random_bytes(0), QByteArray());
        QVERIFY_THROWS_EXCEPTION(CryptoError, (void)random_bytes(-1));
    }

    void constantTimeEqual_data() {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << QByteArray("token") << QByteArray("token") << true;
        QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
        // Equal length with a difference only in the final byte catches a comparison that stops
        // too soon. The next row catches one that looks only at the common length, since "toke"
        // matches "token" for four bytes.
        QTest::newRow("last byte") << QByteArray("token") << QByteArray("tokeN") << false;
        QTest::newRow("prefix") << QByteArray("token") << QByteArray("toke") << false;
    }

    void constantTimeEqual() {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QCOMPARE(constant_time_equal(a, b), equal);
    }

    void cleanseOverwrites() {
        // The array owns a copy of the literal, and the non-const data() gives access to that
        // buffer, so the overwrite is visible in secret itself. Its size stays 7, hence the seven
        // zero bytes expected.
        QByteArray secret("hunter2");
        cleanse(secret.data(), size_t(secret.size()));
        QCOMPARE(secret, QByteArray(7, '\0'));
    }
};

// Starts the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestCrypto)
#include "test_crypto.moc"
