// The caps-lock test: reading `xset q`, and the answer when xset cannot tell.
#include "client/connection/key/yubikey.h"
#include "client/logging.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;

namespace {
QStringList g_warnings;
void capture(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type == QtWarningMsg)
        g_warnings << msg;
}

const QByteArray XSET_Q =
    "Keyboard Control:\n"
    "  auto repeat:  on    key click percent:  0    LED mask:  00000001\n"
    "  XKB indicators:\n"
    "    00: Caps Lock:   %1    01: Num Lock:    off    02: Scroll Lock: off\n"
    "    03: Compose:     off   04: Kana:        off    05: Sleep:       off\n";
} // namespace

class TestYubikeyCapslock : public QObject {
    Q_OBJECT
private slots:
    void parsesXsetOutput_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("state"); // -1: no field
        QTest::newRow("on") << QByteArray(XSET_Q).replace("%1", "on") << 1;
        QTest::newRow("off") << QByteArray(XSET_Q).replace("%1", "off") << 0;
        QTest::newRow("other word") << QByteArray(XSET_Q).replace("%1", "online") << 0;
        QTest::newRow("field at the end") << QByteArray("Caps Lock:") << 0;
        QTest::newRow("no field") << QByteArray("Keyboard Control:\n  auto repeat: on\n") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }
    void parsesXsetOutput() {
        QFETCH(QByteArray, output);
        QFETCH(int, state);
        const std::optional<bool> got = parse_xset_capslock(output);
        QCOMPARE(got.has_value(), state >= 0);
        if (got)
            QCOMPARE(*got, state == 1);
    }

    // The real xset against a private Xvfb (a Unix socket only): Caps Lock is off there.
    void realXsetReadsTheServer() {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xset").isEmpty())
            QSKIP("Xvfb or xset is not installed");
        QProcess xvfb;
        xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-nolisten", "local"});
        QVERIFY(xvfb.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine() || xvfb.state() != QProcess::Running, 10000);
        const QByteArray display = xvfb.readLine().trimmed();
        QVERIFY2(!display.isEmpty(), "Xvfb did not report its display");
        const QByteArray old_display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":" + display);
        set_loglevel(LogLevel::WARNING);
        g_warnings.clear();
        qInstallMessageHandler(capture);
        const bool state = check_capslock();
        qInstallMessageHandler(nullptr);
        qputenv("DISPLAY", old_display);
        xvfb.terminate();
        xvfb.waitForFinished(10000);
        QVERIFY(!state);
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('|')));
    }

    void withoutXsetItIsOffWithAWarningEachTime() {
        QTemporaryDir empty;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", empty.path().toLocal8Bit());
        set_loglevel(LogLevel::WARNING);
        g_warnings.clear();
        qInstallMessageHandler(capture);
        const bool first = check_capslock();
        const bool second = check_capslock();
        qInstallMessageHandler(nullptr);
        qputenv("PATH", path);
        QVERIFY(!first);
        QVERIFY(!second);
        QCOMPARE(g_warnings, QStringList({"Unable to check capslock with xset", "Unable to check capslock with xset"}));
    }
};

QTEST_GUILESS_MAIN(TestYubikeyCapslock)
#include "test_yubikey_capslock.moc"
