// The port forward dialog: fields from the settings store, what the port fields accept, the
// refusal of unusable ports before any forward, and the message of a failed forward.
#include "client/connection/hpcclient.h"
#include "client/widgets/dialogs/forward_port.h"
#include "client/platform/socket.h"
#include "client/widgets/common/settings.h"
#include "tests/support/message_answers.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace orben;

namespace {
// Drives the port forward dialog through its named child widgets and reads the outcome from the
// fields, the dialog's visibility and the message boxes that MessageAnswers records and answers.
// Each dialog gets a connection without a transport, so a forward can fail but not succeed. Local
// ports come from a QTcpServer that the kernel gave a free port: kept listening, it makes the port
// busy; closed, it leaves the port free. Tests that call exec() queue their click first, because
// exec() returns only when the dialog closes.
template <class T>
T* child(QWidget& w, const char* name) {
    return w.findChild<T*>(QString::fromLatin1(name));
}

// A connection without an SSH transport: forward_port still probes the local port and
// resolves the host, then only logs.
std::shared_ptr<HpcConnection> offline_connection() {
    return std::make_shared<HpcConnection>(nullptr, ConnectionInfo{}, nullptr);
}

// setText skips any validator and honours only the maximum length and input mask, so a test can
// put in values without going through key events.
void fill(ForwardPortDialog& d, const QString& local, const QString& host, const QString& remote) {
    child<QLineEdit>(d, "lineEdit_local_port")->setText(local);
    child<QLineEdit>(d, "lineEdit_remote_host")->setText(host);
    child<QLineEdit>(d, "lineEdit_remote_port")->setText(remote);
}
} // namespace

class TestForwardPort : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // On Unix, QSettings keeps its native files under this directory. It is set before any
        // test builds a store, so the user's own settings are neither read nor written.
        qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
    }

    void fieldsFromSettings() {
        Settings settings(nullptr, nullptr);
        {
            // The inner scope ends this dialog before the store is filled. With an empty store
            // each text field is empty and the check box is off.
            ForwardPortDialog d(nullptr, offline_connection(), &settings);
            QCOMPARE(child<QLineEdit>(d, "lineEdit_local_port")->text(), QString());
            QCOMPARE(child<QLineEdit>(d, "lineEdit_remote_host")->text(), QString());
            QCOMPARE(child<QLineEdit>(d, "lineEdit_remote_port")->text(), QString());
            QVERIFY(!child<QCheckBox>(d, "listenall")->isChecked());
            QCOMPARE(d.size(), QSize(306, 158));
        }
        // Opens the same store that Settings reads, so the values written here reach the next
        // dialog.
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "veltrane", "pallix_client");
        store.setValue(Settings::key(":local_port"), "8888");
        store.setValue(Settings::key(":remote_host"), "node7");
        store.setValue(Settings::key(":remote_port"), "22");
        store.sync();
        // Made after the values are written out. The dialog takes them in its constructor, as the
        // checks follow it directly.
        Settings filled(nullptr, nullptr);
        ForwardPortDialog d(nullptr, offline_connection(), &filled);
        QCOMPARE(child<QLineEdit>(d, "lineEdit_local_port")->text(), QString("8888"));
        QCOMPARE(child<QLineEdit>(d, "lineEdit_remote_host")->text(), QString("node7"));
        QCOMPARE(child<QLineEdit>(d, "lineEdit_remote_port")->text(), QString("22"));
        // Leaves the store empty again for the tests that run later.
        store.clear();
    }

    void portFieldsTakeSixDigits_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // A refused key is dropped and typing goes on: of 8a0b8x0 the keys 8, 0, 8 and 0 remain.
        QTest::newRow("letters") << "8a0b8x0"
                                 << "8080";
        // Six digits is more than a port needs, so a value such as 70000 can be typed and has to
        // be refused later, on Forward.
        QTest::newRow("seven digits") << "1234567"
                                      << "123456";
        QTest::newRow("sign") << "-22"
                              << "22";
    }
    void portFieldsTakeSixDigits() {
        QFETCH(QString, typed);
        ForwardPortDialog d(nullptr, offline_connection(), nullptr);
        for (const char* name : {"lineEdit_local_port", "lineEdit_remote_port"}) {
            // Key events, not setText, so that the field judges every character as it is typed.
            QTest::keyClicks(child<QLineEdit>(d, name), typed);
            QTEST(child<QLineEdit>(d, name)->text(), "shown");
        }
    }

    // A busy local port shows whether the forward was tried: refused ports never reach it.
    void unusablePortsRefusedBeforeForwarding_data() {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::newRow("empty local") << ""
                                     << "22";
        // BUSY is replaced by the number of a port in use once the test has one. Rows where the
        // local port is itself unusable don't need it.
        QTest::newRow("empty remote") << "BUSY"
                                      << "";
        QTest::newRow("local above 65535") << "70000"
                                           << "22";
        QTest::newRow("remote above 65535") << "BUSY"
                                            << "99999";
        QTest::newRow("remote zero") << "BUSY"
                                     << "0";
    }
    // Had the dialog tried the forward, the busy port would have produced the message about
    // opening the local port. Finding only the range message shows that the check comes first.
    void unusablePortsRefusedBeforeForwarding() {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QTcpServer busy;
        QVERIFY(busy.listen(QHostAddress::Any));
        local.replace("BUSY", QString::number(busy.serverPort()));
        ForwardPortDialog d(nullptr, offline_connection(), nullptr);
        fill(d, local, "127.0.0.1", remote);
        // Shown without exec(), so the test goes on after the click and can see that the dialog
        // stayed open for a correction.
        d.show();
        test::MessageAnswers answers;
        answers.answer("ok");
        child<QPushButton>(d, "pushButton_forward")->click();
        QCOMPARE(answers.shown().size(), 1);
        QCOMPARE(answers.shown()[0].text, QString("Local port and remote port must be numbers from 1 to 65535."));
        QCOMPARE(answers.shown()[0].icon, QMessageBox::Warning);
        QVERIFY(d.isVisible());
    }

    void failedForwardTellsWhyAndCloses_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("reason");
        // The system's own words for a port in use.
#ifdef Q_OS_WIN
        const int in_use = 10048; // WSAEADDRINUSE
#else
        const int in_use = EADDRINUSE;
#endif
        QTest::newRow("busy port") << "127.0.0.1" << true << QString::fromStdString(sock::socket_error_text(in_use));
    }
    void failedForwardTellsWhyAndCloses() {
        QFETCH(QString, host);
        QFETCH(bool, busy);
        QFETCH(QString, reason);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::Any));
        const quint16 port = server.serverPort();
        if (!busy)
            server.close();
        ForwardPortDialog d(nullptr, offline_connection(), nullptr);
        fill(d, QString::number(port), host, "22");
        test::MessageAnswers answers;
        answers.answer("ok");
        QTimer::singleShot(0, &d, [&] { child<QPushButton>(d, "pushButton_forward")->click(); });
        d.exec();
        QVERIFY(!d.isVisible());
        QCOMPARE(answers.shown().size(), 1);
        QVERIFY2(answers.shown()[0].text.startsWith("Error opening local port:<br>"),
                 qPrintable(answers.shown()[0].text));
        QVERIFY2(answers.shown()[0].text.contains(reason), qPrintable(answers.shown()[0].text));
    }

    // A connection that is gone forwards nothing, and the user hears of it.
    void closedConnectionSaysSo() {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::Any));
        const quint16 port = probe.serverPort();
        // Frees the port again, so that the attempt gets past the local port and fails on the
        // connection instead.
        probe.close();
        ForwardPortDialog d(nullptr, offline_connection(), nullptr);
        fill(d, QString::number(port), "127.0.0.1", "22");
        test::MessageAnswers answers;
        answers.answer("ok");
        QTimer::singleShot(0, &d, [&] { child<QPushButton>(d, "pushButton_forward")->click(); });
        d.exec();
        QCOMPARE(answers.shown().size(), 1);
        QCOMPARE(answers.shown()[0].text, QString("Nothing was forwarded: the connection to the system is closed."));
        QVERIFY(!d.forwarded());
    }

    // The check and lookup run off the GUI thread; a lookup that does not answer in time
    // is dropped with a message, the dialog closes, and its late answer forwards nothing.
    void lookupOffGuiThreadWithDeadline() {
        std::mutex mutex;
        std::condition_variable released_cv;
        bool released = false;
        std::atomic<bool> on_gui_thread{true};
        std::atomic<bool> answered{false};
        QThread* gui = QThread::currentThread();
        ForwardPortDialog::set_check([&, gui](int, const QString&) {
            on_gui_thread = QThread::currentThread() == gui;
            std::unique_lock lock(mutex);
            released_cv.wait(lock, [&] { return released; });
            answered = true;
            return QStringLiteral("127.0.0.1");
        });
        ForwardPortDialog::set_lookup_deadline(std::chrono::milliseconds(200));
        {
            ForwardPortDialog d(nullptr, offline_connection(), nullptr);
            fill(d, "18022", "never.answers.example", "22");
            test::MessageAnswers answers;
            answers.answer("ok");
            QTimer::singleShot(0, &d, [&] {
                child<QPushButton>(d, "pushButton_forward")->click();
                QVERIFY(d.looking_up());
                QVERIFY(!child<QPushButton>(d, "pushButton_forward")->isEnabled());
            });
            d.exec();
            QVERIFY(!on_gui_thread);
            QVERIFY(!d.looking_up());
            QCOMPARE(answers.shown().size(), 1);
            QCOMPARE(answers.shown()[0].text,
                     QString("Error opening local port:<br>Unable to resolve never.answers.example: no answer "
                             "within 0.2 s"));
            {
                std::lock_guard lock(mutex);
                released = true;
            }
            released_cv.notify_all();
            QTRY_VERIFY(answered);
            QTest::qWait(50); // the late answer's queued call, had it been posted
            QCOMPARE(answers.shown().size(), 1);
            QVERIFY(!d.forwarded());
        }
        ForwardPortDialog::set_check({});
        ForwardPortDialog::set_lookup_deadline(std::chrono::milliseconds(0));
    }

    // A name that does not resolve is told as before, from the real resolver.
    void unknownNameTellsWhy() {
        ForwardPortDialog d(nullptr, offline_connection(), nullptr);
        fill(d, "18023", "no-such-host.invalid", "22");
        test::MessageAnswers answers;
        answers.answer("ok");
        QTimer::singleShot(0, &d, [&] { child<QPushButton>(d, "pushButton_forward")->click(); });
        d.exec();
        QCOMPARE(answers.shown().size(), 1);
        QVERIFY2(
            answers.shown()[0].text.startsWith("Error opening local port:<br>Unable to resolve no-such-host.invalid"),
            qPrintable(answers.shown()[0].text));
    }

    void forwardText_data() {
        QTest::addColumn<bool>("listen_all");
        QTest::addColumn<QString>("text");
        QTest::newRow("loopback") << false << QString::fromUtf8("Forward 127.0.0.1:18022 \u2192 127.0.0.1:22 active");
        QTest::newRow("every address") << true << QString::fromUtf8("Forward 0.0.0.0:18022 \u2192 127.0.0.1:22 active");
    }
    void forwardText() {
        QFETCH(bool, listen_all);
        QTEST(forward_text(ActiveForward{18022, "127.0.0.1", 22, listen_all}), "text");
    }

    // No port is filled in: Cancel closes the dialog without checking the fields.
    void cancelCloses() {
        ForwardPortDialog d(nullptr, offline_connection(), nullptr);
        QTimer::singleShot(0, &d, [&] { child<QPushButton>(d, "pushButton_cancel")->click(); });
        d.exec();
        QVERIFY(!d.isVisible());
    }
};

QTEST_MAIN(TestForwardPort)
#include "test_forward_port.moc"
