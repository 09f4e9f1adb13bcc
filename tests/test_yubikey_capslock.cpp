// The caps-lock test against a private X server: the in-process XKB reading, the `xset q`
// fallback and its parser, and the reader that never waits for xset.
#include "client/key/capslock.h"
#include "client/key/yubikey.h"
#include "client/logging.h"
#include "tests/support/log_capture.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

using namespace orben;

namespace {

const QByteArray XSET_Q = "Keyboard Control:\n"
                          "  auto repeat:  on    key click percent:  0    LED mask:  00000001\n"
                          "  XKB indicators:\n"
                          "    00: Caps Lock:   %1    01: Num Lock:    off    02: Scroll Lock: off\n"
                          "    03: Compose:     off   04: Kana:        off    05: Sleep:       off\n";

std::optional<bool> no_window_system() { return std::nullopt; }

} // namespace

class TestYubikeyCapslock : public QObject {
    Q_OBJECT
    QProcess m_xvfb;
    Display* m_display = nullptr; // the test's own connection, to press the lock

    // Sets or clears the Caps Lock lock on the server, as the key would.
    void set_lock(bool on) {
        XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        XSync(m_display, False);
    }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xset").isEmpty())
            QSKIP("Xvfb or xset is not installed");
        m_xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp"});
        QVERIFY(m_xvfb.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(m_xvfb.canReadLine() || m_xvfb.state() != QProcess::Running, 10000);
        const QByteArray display = m_xvfb.readLine().trimmed();
        QVERIFY2(!display.isEmpty(), "Xvfb did not report its display");
        qputenv("DISPLAY", ":" + display);
        m_display = XOpenDisplay(nullptr);
        QVERIFY(m_display);
    }
    void cleanupTestCase() {
        if (m_display)
            XCloseDisplay(m_display);
        if (m_xvfb.state() == QProcess::NotRunning)
            return;
        m_xvfb.terminate();
        m_xvfb.waitForFinished(10000);
    }
    void cleanup() {
        if (m_display)
            set_lock(false);
    }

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

    // In the process, without starting anything: the server's indicator as it changes; xset
    // agrees with it.
    void inProcessFollowsTheServer() {
        testlog::LogCapture log;
        QCOMPARE(read_capslock_in_process(), std::optional<bool>(false));
        QVERIFY(!check_capslock());
        set_lock(true);
        QCOMPARE(read_capslock_in_process(), std::optional<bool>(true));
        QVERIFY(check_capslock());
        QVERIFY(check_capslock_with_xset());
        set_lock(false);
        QCOMPARE(read_capslock_in_process(), std::optional<bool>(false));
        QVERIFY(!check_capslock_with_xset());
        QCOMPARE(log.count("Unable to check capslock"), 0);
    }

    // Where the process cannot ask the window system, the reader answers at once with the
    // last state known and tells of the new one when xset has answered.
    void readerFallsBackToXsetInTheBackground() {
        CapsLockReader reader(nullptr, &no_window_system);
        QSignalSpy changed(&reader, &CapsLockReader::changed);
        set_lock(true);
        QVERIFY(!reader.current()); // not waited for
        QCOMPARE(changed.size(), 0);
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toBool(), true);
        QVERIFY(reader.current());
        set_lock(false);
        QVERIFY(reader.current()); // still the last known
        QTRY_COMPARE(changed.size(), 2);
        QCOMPARE(changed[1][0].toBool(), false);
    }

    void withoutXsetItIsOffWithAWarningEachTime() {
        QTemporaryDir empty;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", empty.path().toLocal8Bit());
        testlog::LogCapture log;
        set_lock(true);
        const bool first = check_capslock_with_xset();
        const bool second = check_capslock_with_xset();
        CapsLockReader reader(nullptr, &no_window_system);
        QSignalSpy changed(&reader, &CapsLockReader::changed);
        QVERIFY(!reader.current());
        QTRY_COMPARE(log.count("Unable to check capslock with xset"), 3);
        qputenv("PATH", path);
        QVERIFY(!first);
        QVERIFY(!second);
        QCOMPARE(changed.size(), 0);
    }

    // Last: the X server goes away under a running client. The in-process reading gives up
    // (xset would answer from then on) instead of ending the process, as Xlib would.
    void serverGoneGivesUp() {
        XCloseDisplay(std::exchange(m_display, nullptr));
        m_xvfb.terminate();
        QVERIFY(m_xvfb.waitForFinished(10000));
        QCOMPARE(read_capslock_in_process(), std::nullopt);
        QCOMPARE(read_capslock_in_process(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestYubikeyCapslock)
#include "test_yubikey_capslock.moc"
