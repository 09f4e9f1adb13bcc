// The connect sequence without a site: how each kind of failure ends an attempt, the fixed
// values per system, the final message, and whole runs whose key fails before anything is
// sent (so nothing leaves the machine).
#include "tests/support/installation_file.h"
#include "client/connection/ssh/error.h"
#include "client/connection/thread.h"
#include "client/key/scripted.h"
#include "client/installation.h"
#include "client/packet/packet.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <system_error>

using namespace orben;

namespace {

using Thrower = std::function<void()>;

using test::InstallationFile;

// Captures whatever the callable throws as an exception_ptr, so classify() can pass on exceptions
// of unrelated types in one form. The catch-all is needed because one row throws a plain int. A
// callable that returns normally gives a null pointer.
std::exception_ptr thrown(const Thrower& f) {
    try {
        f();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// A whole run with a key that fails as fail() says; returns (statuses, results).
std::pair<QStringList, QList<ConnectResult>> run_with_failing_key(const Thrower& fail) {
    auto backend = std::make_shared<ScriptedKeyBackend>(QList<qint64>{4242});
    backend->set_failure(fail);
    Configuration c;
    c.serverAddressTxt = QStringLiteral("127.0.0.1");
    c.externalAddress = QStringLiteral("127.0.0.1");
    c.serverPort = 9; // never reached: the key fails first
    ConnectThread thread(YubikeyInterface(backend), c, LoginInfo{"alice", "secret"}, ConnectionEvent::CONNECTED_PALLIX);
    QStringList statuses;
    QList<ConnectResult> results;
    // The context object belongs to the calling thread, so a default connection would queue these
    // calls. That thread sits in wait() and runs no event loop, and the calls would not arrive
    // before the lists are returned. A direct connection appends at once, on the emitting thread.
    QObject::connect(
        &thread, &ConnectThread::status_signal, &thread, [&](const QString& s) { statuses << s; },
        Qt::DirectConnection);
    QObject::connect(
        &thread, &ConnectThread::result_signal, &thread, [&](const ConnectResult& r) { results << r; },
        Qt::DirectConnection);
    thread.start();
    // Once wait() returns the worker has ended, so the lists it filled can be read here without a
    // lock.
    thread.wait();
    return {statuses, results};
}

} // namespace

// Lets QTest hold a Thrower in a data column and fetch it again by type. The macro specialises a
// Qt template, so it has to stand at global scope, after the namespace closes.
Q_DECLARE_METATYPE(Thrower)

class TestConnectSequence : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void classify_data();
    void classify();
    void unreachable();
    void fixed_values_data();
    void fixed_values();
    void final_message();
    void usb_errors_retry_three_times();
    void other_key_error_ends_at_once();
    void result_crosses_threads_queued();

private:
    // Declared before m_installation, so it is destroyed after it: the directory and its file
    // still exist while the InstallationFile is torn down.
    QTemporaryDir m_dir;
    std::unique_ptr<InstallationFile> m_installation;
};

// QTest runs this once before the other slots. final_message() depends on the two values replaced
// here.
void TestConnectSequence::initTestCase() {
    QVERIFY(m_dir.isValid());
    QFile f(m_dir.filePath("installation.toml"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Take the shipped file and override the two values checked here.
    QFile shipped(QStringLiteral(ORBEN_SOURCE_DIR "/client/configs/installation.toml"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QByteArray text = shipped.readAll();
    // replace() changes nothing when the text is not found, so both search strings must match the
    // shipped file exactly, spaces and quotes included. If the shipped value is edited, change it
    // here too.
    text.replace("time_reference_site = \"https://time.is\"", "time_reference_site = \"https://clock.test\"");
    text.replace("support_address = \"support@veltrane.example\"", "support_address = \"help@site.test\"");
    f.write(text);
    // Closing flushes the buffered text, so the file is complete on disk before its name is passed
    // on.
    f.close();
    m_installation = std::make_unique<InstallationFile>(f.fileName());
}

// One row per kind of failure. Rows with retry set leave user_text empty, and classify() doesn't
// compare it; log_start only has to match the beginning of the log text.
void TestConnectSequence::classify_data() {
    QTest::addColumn<Thrower>("thrower");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<QString>("user_text"); // for an end of the run
    QTest::addColumn<QString>("log_start");
    // Shared by the three SSH rows that end the run: the user sees this one text, while the log
    // begins with the message of the exception.
    const QString ssh = ssh_failure_text();
    const QString network = QStringLiteral("Error with network, retrying... ");
    QTest::newRow("authentication refused")
        << Thrower([] { throw SshAuthenticationError("refused"); }) << false << ssh << "refused";
    QTest::newRow("protocol broken") << Thrower([] { throw SshError("bad packet", -14); }) << false << ssh
                                     << "bad packet";
    QTest::newRow("channel refused / closed")
        << Thrower([] { throw SshClosedError("closed"); }) << false << ssh << "closed";
    // Unlike the other SSH failures that end the run, this one shows the user the exception's own
    // message.
    QTest::newRow("host key changed") << Thrower([] { throw SshHostKeyError("The host key of h has changed"); })
                                      << false << "The host key of h has changed"
                                      << "The host key of h has changed";
    // The expected log text is built for "bob", the same name classify() passes in; the two must
    // stay equal.
    QTest::newRow("timeout") << Thrower([] { throw SshTimeoutError("timed out"); }) << true << ""
                             << no_response_text("bob");
    QTest::newRow("refused") << Thrower([] { throw SshNetworkError("Connection refused", ECONNREFUSED); }) << true << ""
                             << network + "Connection refused";
    QTest::newRow("USB") << Thrower([] { throw YubikeyUsbError("transfer failed"); }) << true << ""
                         << "USB Yubikey busy, retrying... transfer failed";
    QTest::newRow("packet not sent") << Thrower([] { throw PacketNetworkError("no route"); }) << true << ""
                                     << network + "no route";
    // The what() of a system_error appends the system's own wording to "bind". Comparing only the
    // start keeps that wording out of the test.
    QTest::newRow("port cannot be bound")
        << Thrower([] { throw std::system_error(EADDRINUSE, std::generic_category(), "bind"); }) << true << ""
        << network + "bind";
    QTest::newRow("host does not answer") << Thrower([] { throw SshUnreachableError("10.1.20.10", 22); }) << true << ""
                                          << "Server did not respond.";
    QTest::newRow("name does not resolve")
        << Thrower([] { throw ResolveError("unknown host"); }) << true << "" << network + "unknown host";
    // A plain YubikeyError ends the run, whereas the YubikeyUsbError above allows another try. The
    // two whole-run tests below check the same difference.
    QTest::newRow("other key error") << Thrower([] { throw YubikeyError("no key"); }) << false << "Login failed: no key"
                                     << "Login failed: no key";
    QTest::newRow("unexpected reply") << Thrower([] { throw std::runtime_error("not UTF-8"); }) << false
                                      << "Login failed: not UTF-8"
                                      << "Login failed: not UTF-8";
    // An int carries no what() text, so a fixed sentence is expected for both the user and the
    // log.
    QTest::newRow("not an exception") << Thrower([] { throw 42; }) << false << "Login failed: unexpected error."
                                      << "Login failed: unexpected error.";
}

void TestConnectSequence::classify() {
    QFETCH(Thrower, thrower);
    QFETCH(bool, retry);
    QFETCH(QString, user_text);
    QFETCH(QString, log_start);
    const AttemptFailure f = classify_failure(thrown(thrower), "bob");
    QCOMPARE(f.retry, retry);
    // The user's text matters only when the run ends; for a retry only the flag and the log text
    // are checked.
    if (!retry)
        QCOMPARE(f.user_text, user_text);
    QVERIFY2(f.log_text.startsWith(log_start), qPrintable(f.log_text));
}

void TestConnectSequence::unreachable() {
    // section() with 0, 0 picks the first line, so the lines after it may change without failing
    // this check.
    QCOMPARE(unreachable_text(ConnectionEvent::CONNECTED_PALLIX, "10.1.20.10", 22).section('\n', 0, 0),
             QString("Pallix (10.1.20.10) does not answer on port 22."));
    QVERIFY(!unreachable_text(ConnectionEvent::CONNECTED_ZORVIN, "10.1.20.10", 22).contains("password"));
    QVERIFY(unreachable_text(ConnectionEvent::CONNECTED_ZORVIN, "h", 22).startsWith("Zorvin (h)"));
}

// The event is stored as an int and cast back in fixed_values(), so the enum itself needs no
// column type.
void TestConnectSequence::fixed_values_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("session_manager");
    QTest::newRow("Pallix") << int(ConnectionEvent::CONNECTED_PALLIX) << 10022 << "10.1.20.151";
    QTest::newRow("Tessik") << int(ConnectionEvent::CONNECTED_TESSIK) << 20022 << "10.1.20.151";
    QTest::newRow("Zorvin") << int(ConnectionEvent::CONNECTED_ZORVIN) << 40022 << "10.168.160.21";
}

void TestConnectSequence::fixed_values() {
    QFETCH(int, code);
    QFETCH(int, port);
    QFETCH(QString, session_manager);
    QCOMPARE(preferred_ssh_port(ConnectionEvent(code)), port);
    QCOMPARE(session_manager_address(ConnectionEvent(code)), session_manager);
}

// Compares the whole text, including the space after "trying to" and the final newline. The site
// and the support address are the ones written by initTestCase().
void TestConnectSequence::final_message() {
    QCOMPARE(final_failure_text(),
             QStringLiteral("Could not connect.\n"
                            "\n"
                            "Please ensure your system time is in sync with https://clock.test\n"
                            "and that you are using the correct config.\n"
                            "\n"
                            "Contact help@site.test for assistance. Include in your support\n"
                            "request: the config you have selected, the system you are trying to \n"
                            "connect to, and the network and computer you are trying to connect from\n"));
}

// The status is expected once per attempt, so three equal entries mean three tries. The failures
// in between add no status of their own, and a single result follows the last one.
void TestConnectSequence::usb_errors_retry_three_times() {
    const auto [statuses, results] = run_with_failing_key([] { throw YubikeyUsbError("busy"); });
    QCOMPARE(statuses, QStringList({"Sending ORBEN packet...", "Sending ORBEN packet...", "Sending ORBEN packet..."}));
    // QCOMPARE leaves the function on a mismatch, so results[0] is not reached when the list is
    // empty.
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0].code, int(ConnectionEvent::BAD_PASSWORD));
    // After the tries are used up the payload is the general final text, not the "busy" of the
    // exception. std::get throws if the payload holds another type.
    QCOMPARE(std::get<QString>(results[0].payload), final_failure_text());
}

// Counterpart of the USB case: one status, then a result that carries the key's own message after
// "Login failed: ".
void TestConnectSequence::other_key_error_ends_at_once() {
    const auto [statuses, results] = run_with_failing_key([] { throw YubikeyError("the key refused"); });
    QCOMPARE(statuses, QStringList({"Sending ORBEN packet..."}));
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0].code, int(ConnectionEvent::BAD_PASSWORD));
    QCOMPARE(std::get<QString>(results[0].payload), QStringLiteral("Login failed: the key refused"));
}

void TestConnectSequence::result_crosses_threads_queued() {
    auto backend = std::make_shared<ScriptedKeyBackend>(QList<qint64>{4242});
    backend->set_failure([] { throw YubikeyError("stop"); });
    ConnectThread thread(YubikeyInterface(backend), Configuration{}, LoginInfo{"alice", "pw"},
                         ConnectionEvent::CONNECTED_ZORVIN);
    QObject receiver; // lives on this thread: the connection is queued
    QList<ConnectResult> results;
    QList<QThread*> threads;
    // With no connection type given, Qt compares threads at the time of the emit. The signal comes
    // from the worker and the receiver lives here, so the result is copied into an event, which
    // requires ConnectResult to be usable as a Qt meta type.
    QObject::connect(&thread, &ConnectThread::result_signal, &receiver, [&](const ConnectResult& r) {
        results << r;
        threads << QThread::currentThread();
    });
    thread.start();
    // Runs the event loop until the result arrives or the time limit passes. A bare wait() would
    // block this thread and leave the queued call undelivered.
    QTRY_COMPARE(results.size(), 1);
    // Shows that the slot ran on the receiver's thread, not on the worker that emitted the signal.
    QCOMPARE(threads[0], QThread::currentThread());
    QCOMPARE(results[0].code, int(ConnectionEvent::BAD_PASSWORD));
}

// Supplies main() with an application object, which the event loop above needs. The .moc include
// has to follow because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestConnectSequence)
#include "test_connect_sequence.moc"
