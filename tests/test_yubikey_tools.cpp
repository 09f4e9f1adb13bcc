// The key through the command-line tools: argument lists and output reading, with stand-in
// programs (tests/support/standins/yk_tool.cpp) and with Debian's real ykinfo/ykchalresp.
#include "client/key/tools.h"
#include "client/platform/find_exe.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;

namespace {

// The compiled stand-ins of tests/support/standins/yk_tool.cpp.
QString standin(const QString& name) {
    return QStringLiteral(ORBEN_YK_STANDIN_DIR "/") + exe_file_name(name, current_platform());
}

// "0123...": the ModHex spelling of bytes.
QByteArray modhex(const QByteArray& bytes) {
    // A letter's position is the value of its four bits: c is 0, b is 1, v is 15.
    static const char alphabet[] = "cbdefghijklnrtuv";
    QByteArray out;
    for (char b : bytes) {
        // High half first, so 0x01 becomes "cb". The cast keeps bytes from 0x80 up from turning
        // into a negative index where char is signed.
        out.append(alphabet[static_cast<std::uint8_t>(b) >> 4]);
        out.append(alphabet[static_cast<std::uint8_t>(b) & 15]);
    }
    return out;
}

} // namespace

class TestYubikeyTools : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString log_path() const { return m_dir.filePath("calls.log"); }
    // A log that cannot be opened counts as no calls, which is the normal case when no program was
    // started. Empty parts are skipped because the newline ending the last entry would otherwise
    // add one.
    QStringList calls() const {
        QFile f(log_path());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    static void tool_prints(const QByteArray& out, int status = 0) {
        qputenv("YK_STANDIN_STDOUT", out);
        qputenv("YK_STANDIN_EXIT", QByteArray::number(status));
    }

private slots:
    // Runs before each test and each data row, so calls() holds only that row's programs, and a
    // row that sets no output gets an empty one with exit status 0.
    void init() {
        QFile::remove(log_path());
        qputenv("YK_STANDIN_LOG", log_path().toLocal8Bit());
        tool_prints("");
    }

    void modhexExample() {
        QCOMPARE(modhexDecode(QString("cbdefghijklnrtuv")), QByteArray::fromHex("0123456789abcdef"));
        // Space, dash and newline drop out, leaving c, b, d, e, that is 0, 1, 2, 3, or the bytes
        // 01 23.
        QCOMPARE(modhexDecode(QString("c b-d\ne")), QByteArray::fromHex("0123")); // outsiders skipped
        // Capitals are skipped, not folded to lower case; folding would give 01 01.
        QCOMPARE(modhexDecode(QString("CBcbü")), QByteArray::fromHex("01"));      // only the lower-case letters count
        QCOMPARE(modhexDecode(QString()), QByteArray());
        // Three letters leave half a byte over, which is an error and not a shorter result.
        QVERIFY_THROWS_EXCEPTION(YubikeyError, modhexDecode(QString("cbd")));
    }

    void argumentLists() {
        const QByteArray otp_chal = QByteArray::fromHex("a1b2c3d4e5f6");
        QCOMPARE(ykinfo_arguments(), QStringList({"-s", "-q"}));
        // The OTP challenge goes to the first slot (-1) and the HMAC one below to the second (-2);
        // a key programmed the other way round would not match these lists.
        QCOMPARE(ykchalresp_otp_arguments(otp_chal), QStringList({"-1", "-Y", "-x", "a1b2c3d4e5f6"}));
        const QByteArray hmac_chal(32, '\xAB');
        // Builds the 64 expected digits by turning each of the 32 "aa" pairs into "ab", one per
        // challenge byte.
        QCOMPARE(ykchalresp_hmac_arguments(hmac_chal),
                 QStringList({"-2", "-H", "-x", QString(64, 'a').replace("aa", "ab")}));
    }

    void serialOutput_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("serial");
        QTest::newRow("serial") << QByteArray("5550001\n") << 0 << qint64(5550001);
        QTest::newRow("blanks around") << QByteArray("  42 \r\n") << 0 << qint64(42);
        QTest::newRow("empty") << QByteArray() << 0 << qint64(0);
        QTest::newRow("empty, failed") << QByteArray() << 1 << qint64(0);
        // The number is not searched for within other text.
        QTest::newRow("not a number") << QByteArray("serial: 12\n") << 0 << qint64(0);
        QTest::newRow("negative") << QByteArray("-12") << 0 << qint64(0);
        // Too large for a qint64; it has to end as 0, not as a wrapped or clipped number.
        QTest::newRow("too long") << QByteArray("99999999999999999999999") << 0 << qint64(0);
    }
    void serialOutput() {
        QFETCH(QByteArray, output);
        QFETCH(int, status);
        QFETCH(qint64, serial);
        QCOMPARE(parse_ykinfo_serial(output), serial);
        tool_prints(output, status);
        ToolsKeyBackend tools(standin);
        QCOMPARE(tools.find_serial(), serial);
        QCOMPARE(calls(), QStringList{"ykinfo -s -q"});
    }

    void otpOutput_data() {
        const QByteArray block = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("response"); // empty with error: raises
        QTest::addColumn<bool>("error");
        QTest::newRow("answer") << modhex(block) + "\n" << block << false;
        // 16 bytes take 32 letters. Without the cut, the extra "cbcb" would decode to two more
        // bytes.
        QTest::newRow("only the first 32 characters") << modhex(block) + "cbcb\n" << block << false;
        // Silence from the tool is an empty answer, not an exception, so callers have to tell an
        // empty response from a real one.
        QTest::newRow("printed nothing") << QByteArray() << QByteArray() << false;
        QTest::newRow("odd digits") << QByteArray("cbd\n") << QByteArray() << true;
    }
    void otpOutput() {
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, response);
        QFETCH(bool, error);
        tool_prints(output);
        ToolsKeyBackend tools(standin);
        const QByteArray challenge = QByteArray::fromHex("0102030405ff");
        if (error)
            QVERIFY_THROWS_EXCEPTION(YubikeyError, tools.chalRespYubico(challenge));
        else
            QCOMPARE(tools.chalRespYubico(challenge), response);
        // Exactly one call is expected, also in the row that raises: an unreadable answer is not
        // asked for again.
        QCOMPARE(calls(), QStringList{"ykchalresp -1 -Y -x 0102030405ff"});
    }

    void hmacOutput_data() {
        const QByteArray mac = QByteArray::fromHex("b617318655057264e28bc0b6fb378c8ef146be00");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<bool>("error");
        QTest::newRow("answer") << mac.toHex() + "\n" << mac << false;
        // Eight digits give four bytes, so a short answer is passed on as it is; its length is not
        // checked at this level.
        QTest::newRow("blanks skipped") << QByteArray(" b617 3186\n") << QByteArray::fromHex("b6173186") << false;
        // An HMAC-SHA1 result has 20 bytes, hence 40 digits; the trailing "ff" must not become a
        // 21st byte.
        QTest::newRow("only the first 40 characters") << mac.toHex() + "ff" << mac << false;
        QTest::newRow("printed nothing") << QByteArray() << QByteArray() << false;
        QTest::newRow("odd digits") << mac.toHex().left(39) + "\n" << QByteArray() << true;
        // Letters that are not digits raise an error here, whereas modhexDecode skips characters
        // outside its alphabet.
        QTest::newRow("not hexadecimal") << QByteArray("zz\n") << QByteArray() << true;
    }
    void hmacOutput() {
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, response);
        QFETCH(bool, error);
        tool_prints(output);
        ToolsKeyBackend tools(standin);
        const QByteArray challenge(32, '\x01');
        if (error)
            QVERIFY_THROWS_EXCEPTION(YubikeyError, tools.chalRespHMAC(challenge));
        else
            QCOMPARE(tools.chalRespHMAC(challenge), response);
        // The 32 placeholders each become "01", giving the 64 digits of the challenge.
        QCOMPARE(calls(), QStringList{"ykchalresp -2 -H -x " + QString(32, 'x').replace("x", "01")});
    }

    void missingToolIsAKeyError() {
        // An empty path from the finder means the program was not found. The serial is then 0, but
        // a challenge raises, unlike a tool that runs and prints nothing.
        ToolsKeyBackend tools([](const QString&) { return QString(); });
        QCOMPARE(tools.find_serial(), 0);
        QVERIFY_THROWS_EXCEPTION(YubikeyError, tools.chalRespYubico(QByteArray(6, 'c')));
        QVERIFY_THROWS_EXCEPTION(YubikeyError, tools.chalRespHMAC(QByteArray(32, 'c')));
    }

    void selectedByEnvironment() {
        // Cleared first because an emulated key takes precedence over the backend name, as the
        // "emulated wins" row shows.
        qunsetenv("ORBEN_EMULATED_KEY");
        qputenv("ORBEN_KEY_BACKEND", "tools");
        QCOMPARE(YubikeyInterface().backend_name(), QString("tools"));
        // The environment belongs to the whole process, so a leftover value would also reach the
        // tests that follow.
        qunsetenv("ORBEN_KEY_BACKEND");
    }

    // Debian's own tools, here without a key on the bus: no serial, nothing printed.
    void realToolsWithoutAKey() {
        if (QStandardPaths::findExecutable("ykinfo").isEmpty() ||
            QStandardPaths::findExecutable("ykchalresp").isEmpty())
            QSKIP("yubikey-personalization is not installed");
        ToolsKeyBackend tools;
        // With a key present, the challenges below could return real answers and the empty results
        // would not hold.
        if (tools.find_serial() != 0)
            QSKIP("a real key is plugged in");
        QCOMPARE(tools.chalRespYubico(QByteArray(6, 'c')), QByteArray());
        QCOMPARE(tools.chalRespHMAC(QByteArray(32, 'c')), QByteArray());
    }

    void backendChoice_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("emulated");
        QTest::addColumn<QString>("override_name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("rejected");
        // Enums travel as int columns and are cast back when choose_key_backend is called.
        const int L = int(Platform::LINUX), W = int(Platform::WINDOWS), M = int(Platform::MACOS);
        const int usb = int(KeyBackendKind::Usb), tools = int(KeyBackendKind::Tools),
                  emu = int(KeyBackendKind::Emulated);
        QTest::newRow("linux") << L << ""
                               << "" << usb << false;
        QTest::newRow("windows") << W << ""
                                 << "" << tools << false;
        QTest::newRow("macos") << M << ""
                               << "" << tools << false;
        QTest::newRow("linux tools") << L << ""
                                     << "tools" << tools << false;
        // The emulated key file beats both the platform default and an explicit name, and the
        // unused name is not reported as rejected.
        QTest::newRow("emulated wins") << W << "/k"
                                       << "tools" << emu << false;
        // A name that does not suit the platform falls back to that platform's default, here the
        // tools, and is flagged; the unknown name on Linux below falls back to USB in the same
        // way.
        QTest::newRow("no usb on windows") << W << ""
                                           << "usb" << tools << true;
        QTest::newRow("unknown") << L << ""
                                 << "serial" << usb << true;
    }
    void backendChoice() {
        QFETCH(int, platform);
        QFETCH(QString, emulated);
        QFETCH(QString, override_name);
        QFETCH(int, kind);
        QFETCH(bool, rejected);
        // Starts as the opposite of the expected value, so the function must write the flag in
        // both cases; one that left it alone would fail.
        bool was_rejected = !rejected;
        QCOMPARE(int(choose_key_backend(Platform(platform), emulated, override_name, &was_rejected)), kind);
        QCOMPARE(was_rejected, rejected);
    }

    // The sizes used elsewhere are 6 bytes for OTP and 32 for HMAC. The empty call log shows that
    // the refusal comes before any program is started, not from a tool's answer.
    void challengeSizesAreChecked() {
        YubikeyInterface key(std::make_shared<ToolsKeyBackend>(standin));
        QVERIFY_THROWS_EXCEPTION(YubikeyError, key.chalRespYubico(QByteArray(5, 'c')));
        QVERIFY_THROWS_EXCEPTION(YubikeyError, key.chalRespHMAC(QByteArray(64, 'c')));
        QVERIFY(calls().isEmpty());
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The .moc include has to stay
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestYubikeyTools)
#include "test_yubikey_tools.moc"
