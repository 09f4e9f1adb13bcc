// The key monitor's acceptance rule, driven by a scripted serial source with short waits:
// one reading per round, a second one after the re-check wait when the first differs.
#include "client/key/monitor.h"
#include "client/key/scripted.h"

#include <QSignalSpy>
#include <QTest>

using namespace orben;
using namespace std::chrono_literals;

// Lets QMetaType handle the list, which the test data columns need to store and fetch it.
Q_DECLARE_METATYPE(QList<qint64>)

class TestYubikeyMonitor : public QObject {
    Q_OBJECT
private slots:
    // serials holds what successive readings return, and expected the values yk_signal must carry,
    // in order. The first reading is announced at once, even when it is 0; later ones only when
    // they differ from the accepted serial twice.
    void acceptsOnlyConfirmedChanges_data() {
        QTest::addColumn<QList<qint64>>("serials");
        QTest::addColumn<QList<bool>>("expected");
        QTest::newRow("start with a key") << QList<qint64>{5} << QList<bool>{true};
        QTest::newRow("start without a key") << QList<qint64>{0} << QList<bool>{false};
        QTest::newRow("insert") << QList<qint64>{0, 0, 5} << QList<bool>{false, true};
        QTest::newRow("pull for good") << QList<qint64>{5, 5, 0} << QList<bool>{true, false};
        // 5 is accepted, 0 differs, and the re-check reads 5 again, so nothing is signalled for
        // the gap.
        QTest::newRow("blip: one failed read") << QList<qint64>{5, 0, 5} << QList<bool>{true};
        QTest::newRow("swap") << QList<qint64>{5, 7} << QList<bool>{true, true};
        // The two readings need not agree with each other: 0 differs from 5, the re-check gives 7,
        // which also differs, and 7 is accepted without a false in between.
        QTest::newRow("swap through an empty read") << QList<qint64>{5, 0, 7} << QList<bool>{true, true};
        QTest::newRow("pull then insert") << QList<qint64>{5, 0, 0, 0, 5} << QList<bool>{true, false, true};
    }
    void acceptsOnlyConfirmedChanges() {
        QFETCH(QList<qint64>, serials);
        QFETCH(QList<bool>, expected);
        auto key = std::make_shared<ScriptedKeyBackend>(serials);
        YubikeyMonitor monitor(YubikeyInterface(key), 1ms, 1ms);
        QSignalSpy spy(&monitor, &YubikeyMonitor::yk_signal);
        monitor.start();
        // Run until the script is used up and a few steady rounds followed.
        QTRY_VERIFY_WITH_TIMEOUT(key->serial_reads() > serials.size() + 3, 10000);
        // The thread has to end before the spy is read, or a late signal could still change the
        // list.
        monitor.abort();
        QVERIFY(monitor.wait(10000));
        QList<bool> got;
        for (const auto& args : spy)
            got << args.at(0).toBool();
        QCOMPARE(got, expected);
        QCOMPARE(monitor.yk_inserted(), expected.last());
    }

    void flagIsSetBeforeTheSignal() {
        // Signals expected: false for the first 0, true once 9 is confirmed, false once the last 0
        // is confirmed, hence three.
        auto key = std::make_shared<ScriptedKeyBackend>(QList<qint64>{0, 0, 9, 9, 9, 0});
        YubikeyMonitor monitor(YubikeyInterface(key), 1ms, 1ms);
        QList<bool> mismatches;
        int seen = 0;
        // The direct connection runs the lambda inside the emit, so it sees the flag as it is at
        // that moment. A queued call would come later, when the flag could have moved on. The
        // counters have no lock and are therefore read only after wait().
        connect(
            &monitor, &YubikeyMonitor::yk_signal, &monitor,
            [&](bool inserted) {
                ++seen;
                if (monitor.yk_inserted() != inserted)
                    mismatches << inserted;
            },
            Qt::DirectConnection);
        monitor.start();
        QTRY_VERIFY_WITH_TIMEOUT(key->serial_reads() > 10, 10000);
        monitor.abort();
        QVERIFY(monitor.wait(10000));
        QCOMPARE(seen, 3);
        QVERIFY(mismatches.isEmpty());
    }

    void abortCutsLongPausesShort() {
        auto key = std::make_shared<ScriptedKeyBackend>(QList<qint64>{5, 0});
        YubikeyMonitor monitor(YubikeyInterface(key), 1h, 1h);
        QSignalSpy spy(&monitor, &YubikeyMonitor::yk_signal);
        monitor.start();
        // The first reading, 5, is accepted without a pause and the second, 0, differs, so both
        // happen promptly despite the hour-long waits.
        QTRY_COMPARE_WITH_TIMEOUT(key->serial_reads(), 2, 10000); // now in the hour-long re-check wait
        monitor.abort();
        // Succeeds only if abort() wakes the thread from its pause.
        QVERIFY(monitor.wait(10000));
        QCOMPARE(spy.size(), 1); // the pull was never confirmed
        // Being woken must not lead to the confirming read.
        QCOMPARE(key->serial_reads(), 2);
    }

    void handsOutItsInterface() {
        auto key = std::make_shared<ScriptedKeyBackend>(QList<qint64>{42});
        // Never started, so the flag stays false although the backend has a key; the interface
        // still works on its own.
        const YubikeyMonitor monitor(YubikeyInterface(key), 1ms, 1ms);
        QCOMPARE(monitor.yk_inserted(), false);
        QCOMPARE(monitor.yk_interface().find_serial(), 42);
    }

    // The other tests pass their own waits to the constructor and would not notice a change to
    // these defaults.
    void defaultWaits() {
        QCOMPARE(YubikeyMonitor::CONNECTION_POLL_TIME, 1000ms);
        QCOMPARE(YubikeyMonitor::LOGIN_POLL_WAITTIME, 3000ms);
    }
};

QTEST_GUILESS_MAIN(TestYubikeyMonitor)
#include "test_yubikey_monitor.moc"
