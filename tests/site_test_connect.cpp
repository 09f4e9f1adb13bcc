// The connect sequence against the site: logins to each system with the emulated key, the
// ports, tunnels and session manager secret they set up, and the ways a login fails.
#include "tests/site_test_connect_support.h"
#include "tests/site_lookup.h"

#include "client/connection/free_port.h"
#include "client/connection/session_manager/session_manager.h"
#include "client/installation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>

#include <pwd.h>
#include <sys/stat.h>

using namespace orben;
using namespace connecttest;
using sitetest::kAlice;
using sitetest::kAlicePassword;

namespace {

// Compared as a whole list with the statuses of a run, so both order and count matter: a second
// attempt would repeat "Sending ORBEN packet..." and make login() fail, even if that attempt
// connected.
const QStringList kSuccessStatuses = {"Sending ORBEN packet...",
                                      "Opening SSH Connection...",
                                      "Checking for expired password...",
                                      "Getting connection info...",
                                      "Getting hostname",
                                      "Getting login IP",
                                      "Getting login UID",
                                      "Opening Tunnel",
                                      "Starting session manager...",
                                      "Connecting to session manager",
                                      "Connected."};

// Reads the account database of the machine the test runs on, while the tests compare the result
// with the uid the connection reports, so the two must agree. It is text because uid() is compared
// as text; an unknown user gives an empty string.
QString uid_of(const QString& user) {
    const passwd* pw = ::getpwnam(user.toUtf8().constData());
    return pw ? QString::number(pw->pw_uid) : QString();
}

// Counts the packets a listener let through; "REFUSE" lines do not count. The site's verdict files
// keep growing from test to test, so callers take the count before a run and compare the
// difference, not the total.
int accepted(const QStringList& lines) {
    int n = 0;
    for (const QString& l : lines)
        n += l.startsWith("ACCEPT") ? 1 : 0;
    return n;
}

// The first line the SSH server at the end of a local tunnel sends.
QByteArray banner_through(int port) {
    const int fd = sitetest::connect_to("127.0.0.1", port);
    if (fd < 0)
        return {};
    // Reads byte by byte so that nothing after the line feed is taken. A closed connection, an
    // error or 200 bytes without a line feed also end the loop, and what has arrived so far is
    // returned; the callers only look at how it starts.
    QByteArray line;
    char c = 0;
    while (line.size() < 200 && ::recv(fd, &c, 1, 0) == 1 && c != '\n')
        line.append(c);
    ::close(fd);
    return line;
}

// check_free_port may come back with a different port than the one asked for, so only the same
// number counts as free.
bool port_free(int port) { return check_free_port(port) == port; }

// Runs a program of the namespace (ip); true when it exits 0.
bool run_program(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // waitForFinished() is false both when the program cannot be started and when it takes longer
    // than 10 seconds. The exit status is tested before the exit code because the code means
    // nothing after a crash.
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class SiteTestConnect : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void unusable_secret_file(); // first: 10022 is still free
    void busy_port_takes_another();
    void login_data();
    void login();
    void pallix_secret_file();
    void wrong_password();
    void unknown_host_key_data();
    void unknown_host_key();
    void unknown_host_key_nobody_asks();
    void unanswered_question_ends_with_thread();
    void changed_host_key();
    void login_host_does_not_answer();
    void login_host_stops_answering();
    void failing_command_ends_at_its_step_data();
    void failing_command_ends_at_its_step();

private:
    // Holds each known_hosts file the tests use and the verdict file of the silent login host; it
    // is removed together with the test object.
    QTemporaryDir m_dir;
    // The copy for runs that should find the host key on record. Tests about unknown or changed
    // keys name other files in m_dir, so this one keeps its entries.
    QString m_known_hosts;
};

void SiteTestConnect::initTestCase() {
    QVERIFY(m_dir.isValid());
    // The same variable is handed to the packet listener that login_host_does_not_answer() starts.
    // A failure in initTestCase() keeps Qt Test from running the other tests.
    QVERIFY2(qEnvironmentVariableIsSet("ORBEN_EMULATED_KEY"), "the site's emulated key is needed");
    m_known_hosts = m_dir.filePath("known_hosts");
    QVERIFY(copy_site_known_hosts(m_known_hosts));
}

void SiteTestConnect::busy_port_takes_another() {
    // Hold 10022 the way another program would.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed structure leaves the address at INADDR_ANY, so the port is taken on every IPv4
    // address of the machine, loopback included.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(10022);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    QCOMPARE(::listen(fd, 1), 0);
    // The listener has to stay open for the whole run, since the client picks its local port
    // somewhere within it; it can be closed once run_connect() has returned.
    const ConnectRun run =
        run_connect(sitetest::kPallix, kAlice, kAlicePassword, ConnectionEvent::CONNECTED_PALLIX, m_known_hosts);
    ::close(fd);
    QCOMPARE(run.code(), int(ConnectionEvent::CONNECTED_PALLIX));
    const int port = run.connection()->sshLocalPort();
    // Any other port will do. The banner check below then shows that the replacement really leads
    // to an SSH server and is not just a number.
    QVERIFY(port != 10022 && port > 0);
    QVERIFY(banner_through(port).startsWith("SSH-2.0-"));
    run.connection()->close();
}

void SiteTestConnect::login_data() {
    // The column names and types must match the QFETCH lines in login(). There is no password
    // column: login() looks it up from the user name.
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host_name");
    QTest::addColumn<int>("ssh_port");
    QTest::newRow("Pallix") << sitetest::kPallix << int(ConnectionEvent::CONNECTED_PALLIX) << "alice"
                            << "login1-pallix" << 10022;
    QTest::newRow("Tessik") << sitetest::kTessik << int(ConnectionEvent::CONNECTED_TESSIK) << "carol"
                            << "login1-tessik" << 20022;
    QTest::newRow("Zorvin") << kZorvin << int(ConnectionEvent::CONNECTED_ZORVIN) << "alice"
                            << "login1-zorvin" << 40022;
}

void SiteTestConnect::login() {
    QFETCH(QString, address);
    QFETCH(int, code);
    QFETCH(QString, user);
    QFETCH(QString, host_name);
    QFETCH(int, ssh_port);
    const QString password = site_lookup::password(user);
    QVERIFY(!password.isEmpty());
    // A listener left over from an earlier test would push this login to another port. Checking
    // here makes that show up as a busy port and not as a wrong sshLocalPort() further down.
    QVERIFY(port_free(ssh_port));
    const int packets_before = accepted(verdicts(address));
    const ConnectRun run = run_connect(address, user, password, ConnectionEvent(code), m_known_hosts);

    QCOMPARE(run.results.size(), 1);
    QCOMPARE(run.code(), code);
    QCOMPARE(run.statuses, kSuccessStatuses);
    // One login costs exactly one accepted packet; a hidden retry would show up here as 2.
    QCOMPARE(accepted(verdicts(address)) - packets_before, 1);
    const auto connection = run.connection();
    QVERIFY(connection);
    // The connection is made on the connect thread, which has ended by now. A QObject still
    // belonging to that thread would no longer get its queued events, so it must have been handed
    // over to this one.
    QCOMPARE(connection->thread(), QThread::currentThread());
    QCOMPARE(connection->uid(), uid_of(user));
    QCOMPARE(connection->loginName(), host_name);
    QCOMPARE(connection->loginAddr(), address);
    QCOMPARE(connection->login_info().username, user);
    // The web port is expected to be 10080 for each system, while the SSH port differs by row.
    QCOMPARE(connection->webLocalPort(), 10080);
    QCOMPARE(connection->sshLocalPort(), ssh_port);
    // The forward reaches the login host's own SSH service.
    QVERIFY(banner_through(ssh_port).startsWith("SSH-2.0-"));

    // The session manager tunnel listens on its own port; the messages are signed with the
    // system's secret (the shared byte except on Pallix).
    const auto sm = connection->session_manager();
    QVERIFY(sm);
    QCOMPARE(sm->uid(), uid_of(user));
    QVERIFY(sm->localPort() > 0 && sm->localPort() != ssh_port);
    // Only shows that something accepts connections on the port; no message is sent to the session
    // manager.
    const int fd = sitetest::connect_to("127.0.0.1", sm->localPort());
    QVERIFY(fd >= 0);
    ::close(fd);
    // The secret is checked indirectly: a second SessionManager with the same configuration, uid
    // and port but the shared secret must produce the same MAC. Pallix has a secret of its own,
    // which pallix_secret_file() covers.
    if (code != int(ConnectionEvent::CONNECTED_PALLIX)) {
        const SessionManager shared(site_configuration(address), uid_of(user), sm->localPort(),
                                    shared_session_manager_secret());
        QCOMPARE(sm->MAC("message"), shared.MAC("message"));
    }
    // Still usable from this thread.
    QCOMPARE(connection->cleanerExec("whoami"), user);
    connection->close();
}

void SiteTestConnect::pallix_secret_file() {
    const QString bob = sitetest::kBob;
    const QString file = QStringLiteral("/home/%1/.sessionManager").arg(bob);
    // The first login has to be the one that creates the file, so bob must start without it. The
    // path is opened directly and not over SSH, so the login host's home directories must be
    // visible to the test.
    QVERIFY(!QFileInfo::exists(file));
    LogCapture logs;
    QByteArray first_mac;
    // The first round covers creating the secret, the second covers finding one that already
    // exists; the same checks apply to both.
    for (int login = 1; login <= 2; ++login) {
        const ConnectRun run = run_connect(sitetest::kPallix, bob, sitetest::kBobPassword,
                                           ConnectionEvent::CONNECTED_PALLIX, m_known_hosts);
        QCOMPARE(run.code(), int(ConnectionEvent::CONNECTED_PALLIX));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray stored = f.readAll();
        // The expected content is 64 lower-case hex digits and a line feed, 65 bytes in all.
        QVERIFY2(QRegularExpression("^[0-9a-f]{64}\n$").match(QString::fromLatin1(stored)).hasMatch(),
                 stored.constData());
        struct stat st {};
        QCOMPARE(::stat(file.toLocal8Bit().constData(), &st), 0);
        // The mask drops the file type bits that st_mode also carries. What remains must be read
        // permission for the owner and nothing else.
        QCOMPARE(int(st.st_mode & 0777), 0400);
        // The client signs with exactly the stored bytes, line feed included.
        const auto sm = run.connection()->session_manager();
        const SessionManager expected(site_configuration(sitetest::kPallix), sm->uid(), sm->localPort(), stored);
        const QByteArray mac = sm->MAC("m").toLatin1();
        QCOMPARE(mac, expected.MAC("m").toLatin1());
        // Guards against a client that creates the file but goes on signing with the shared
        // secret.
        QVERIFY(mac != SessionManager(site_configuration(sitetest::kPallix), sm->uid(), sm->localPort(),
                                      shared_session_manager_secret())
                           .MAC("m")
                           .toLatin1());
        if (login == 1)
            first_mac = mac;
        else
            QCOMPARE(mac, first_mac); // read unchanged at the second login
        run.connection()->close();
        // Neither the secret nor the password reached the log (DEBUG level).
        for (const QString& line : logs.lines()) {
            QVERIFY2(!line.contains(QString::fromLatin1(stored.trimmed())), qPrintable(line));
            QVERIFY2(!line.contains(sitetest::kBobPassword), qPrintable(line));
        }
    }
}

void SiteTestConnect::unusable_secret_file() {
    // A directory where the secret file belongs: it can be neither read nor created.
    QVERIFY(QDir().mkpath("/home/carol/.sessionManager"));
    const int packets_before = accepted(verdicts(sitetest::kPallix));
    // The password is right and the login itself works; only the secret cannot be had. The result
    // still carries the code BAD_PASSWORD, so the text is what tells this failure from others.
    const ConnectRun run = run_connect(sitetest::kPallix, "carol", site_lookup::password("carol"),
                                       ConnectionEvent::CONNECTED_PALLIX, m_known_hosts);
    // Removed before the first check, because a failing QCOMPARE returns from the function at once
    // and would leave the directory in place for later logins as carol.
    QDir("/home/carol/.sessionManager").removeRecursively();
    QCOMPARE(run.results.size(), 1);
    QCOMPARE(run.code(), int(ConnectionEvent::BAD_PASSWORD));
    QVERIFY2(run.text().contains("~/.sessionManager"), qPrintable(run.text()));
    QCOMPARE(accepted(verdicts(sitetest::kPallix)) - packets_before, 1);
    QVERIFY(!run.statuses.contains("Connected."));
    // The run got as far as opening the tunnel before it failed, which is what makes the port
    // check below worth doing.
    QVERIFY(run.statuses.contains("Opening Tunnel"));
    // The failed attempt left no listener behind.
    QVERIFY(port_free(10022));
}

void SiteTestConnect::wrong_password() {
    LogCapture logs;
    const int packets_before = accepted(verdicts(sitetest::kPallix));
    const ConnectRun run =
        run_connect(sitetest::kPallix, kAlice, "not-the-password", ConnectionEvent::CONNECTED_PALLIX, m_known_hosts);
    QCOMPARE(run.results.size(), 1);
    QCOMPARE(run.code(), int(ConnectionEvent::BAD_PASSWORD));
    QCOMPARE(run.text(), QStringLiteral("Unable to connect via SSH. Check your password."));
    // The sequence stops at the SSH login and is not repeated: each status appears once, and one
    // packet was sent. Compare the hosts that do not answer, where three attempts are made.
    QCOMPARE(run.statuses, QStringList({"Sending ORBEN packet...", "Opening SSH Connection..."}));
    QCOMPARE(accepted(verdicts(sitetest::kPallix)) - packets_before, 1);
    for (const QString& line : logs.lines())
        QVERIFY2(!line.contains("not-the-password"), qPrintable(line));
}

void SiteTestConnect::unknown_host_key_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted") << true;
    QTest::newRow("declined") << false;
}

void SiteTestConnect::unknown_host_key() {
    QFETCH(bool, accept);
    // Each row has a file name of its own that does not exist yet. With a shared one, the key
    // stored by the "accepted" row would already be known in the "declined" row and no question
    // would come.
    const QString empty = m_dir.filePath(accept ? "empty-accept" : "empty-decline");
    const int packets_before = accepted(verdicts(sitetest::kTessik));
    const ConnectRun run = run_connect(sitetest::kTessik, "carol", site_lookup::password("carol"),
                                       ConnectionEvent::CONNECTED_TESSIK, empty, accept);
    QCOMPARE(run.questions.size(), 1);
    QCOMPARE(run.questions[0].host, sitetest::kTessik);
    QCOMPARE(run.questions[0].port, 22);
    QVERIFY(run.questions[0].fingerprint.startsWith("SHA256:"));
    QCOMPARE(run.results.size(), 1);
    // The packet is sent before the host key is seen, so it counts even when the key is declined.
    QCOMPARE(accepted(verdicts(sitetest::kTessik)) - packets_before, 1);
    QFile f(empty);
    if (accept) {
        QCOMPARE(run.code(), int(ConnectionEvent::CONNECTED_TESSIK));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().count('\n'), 1); // the accepted key, one line
        run.connection()->close();
    } else {
        QCOMPARE(run.code(), int(ConnectionEvent::BAD_PASSWORD));
        QVERIFY2(run.text().contains("was not accepted"), qPrintable(run.text()));
        // Either outcome is fine: the client may not create the file at all, or may leave it
        // empty. What must not happen is that the declined key is stored.
        QVERIFY(!f.exists() || f.size() == 0);
    }
}

void SiteTestConnect::unknown_host_key_nobody_asks() {
    // No one is connected to the question: the key is declined at once, nothing waits.
    const ConnectRun run = run_connect(sitetest::kTessik, "carol", site_lookup::password("carol"),
                                       ConnectionEvent::CONNECTED_TESSIK, m_dir.filePath("empty-nobody"));
    QCOMPARE(run.results.size(), 1);
    QCOMPARE(run.code(), int(ConnectionEvent::BAD_PASSWORD));
    QVERIFY2(run.text().contains("was not accepted"), qPrintable(run.text()));
}

void SiteTestConnect::unanswered_question_ends_with_thread() {
    // The login window goes away while the question is open: destroying the thread ends
    // the wait, and the run still ends with its one result.
    QList<ConnectResult> results;
    // Declared outside the block, like results, because both are still used by the lambdas while
    // the thread is being destroyed at its end.
    std::atomic<bool> asked = false; // set on the connect thread, polled here
    {
        ConnectThread thread(YubikeyInterface(), site_configuration(sitetest::kTessik),
                             LoginInfo{"carol", site_lookup::password("carol")}, ConnectionEvent::CONNECTED_TESSIK);
        thread.set_known_hosts_file(m_dir.filePath("empty-unanswered"));
        // The receiver makes this a question somebody has seen, unlike in the test above, but it
        // never calls answer_host_key(), so the connect thread is left waiting.
        QObject::connect(
            &thread, &ConnectThread::host_key_question, &thread, [&](const HostKeyInfo&) { asked = true; },
            Qt::DirectConnection);
        // The result comes while the thread object is being destroyed. A queued call to that
        // object would be lost, so the lambda runs directly on the connect thread; results is read
        // only after the block has ended.
        QObject::connect(
            &thread, &ConnectThread::result_signal, &thread, [&](const ConnectResult& r) { results << r; },
            Qt::DirectConnection);
        thread.start();
        // Leaving the block before the question is open would test an early stop and not the
        // interrupted wait.
        QTRY_VERIFY_WITH_TIMEOUT(asked, 20000);
    }
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0].code, int(ConnectionEvent::BAD_PASSWORD));
}

void SiteTestConnect::changed_host_key() {
    // Zorvin's address on record with Pallix's key.
    const QString file = m_dir.filePath("changed");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QString pallix_key = site_lookup::host_key(sitetest::kPallix);
    QVERIFY(!pallix_key.isEmpty());
    // A known_hosts line is the host, a space and the key. The file is closed right after, so that
    // the line is on disk before the client reads it.
    f.write((kZorvin + ' ' + pallix_key + '\n').toUtf8());
    f.close();
    const int packets_before = accepted(verdicts(kZorvin));
    // The answer is set to accept on purpose: if the client did ask, it would be told yes and
    // would connect. No question and a failed run together show that a changed key is not left to
    // the user.
    const ConnectRun run = run_connect(kZorvin, kAlice, kAlicePassword, ConnectionEvent::CONNECTED_ZORVIN, file, true);
    QCOMPARE(run.questions.size(), 0);
    QCOMPARE(run.code(), int(ConnectionEvent::BAD_PASSWORD));
    QVERIFY2(run.text().contains("has changed"), qPrintable(run.text()));
    QCOMPARE(accepted(verdicts(kZorvin)) - packets_before, 1);
}

void SiteTestConnect::login_host_does_not_answer() {
    // A login host of its own: a packet listener on a new site address, and a TCP listener
    // on its port 22 whose accept queue is full, so that connection attempts are never
    // answered and time out.
    const QString address = QStringLiteral("10.1.20.99");
    QVERIFY(run_program("ip", {"addr", "add", address + "/32", "dev", "lo"}));
    const QString verdict_file = m_dir.filePath("silent.verdicts");
    QProcess listener;
    listener.start(QStringLiteral(ORBEN_SITE_BIN_DIR "/packet_listener"),
                   {"--address", address, "--port", "62201", "--installation",
                    qEnvironmentVariable("ORBEN_INSTALLATION_FILE"), "--key",
                    qEnvironmentVariable("ORBEN_EMULATED_KEY"), "--log", verdict_file});
    QVERIFY(listener.waitForReadyRead(10000)); // "LISTENING ..."
    // Port 22, backlog 0: the first connection fills the queue, later SYNs are dropped.
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(22);
        ::inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        QCOMPARE(::listen(fd, 0), 0);
        const int filler = sitetest::connect_to(address.toLatin1().constData(), 22);
        QVERIFY(filler >= 0);

        LogCapture logs;
        const ConnectRun run =
            run_connect(address, kAlice, kAlicePassword, ConnectionEvent::CONNECTED_PALLIX, m_known_hosts);
        ::close(filler);
        ::close(fd);

        QCOMPARE(run.results.size(), 1);
        QCOMPARE(run.code(), int(ConnectionEvent::BAD_PASSWORD));
        // Named as a host that does not answer, then the usual advice.
        QCOMPARE(run.text(),
                 QStringLiteral("Pallix (%1) does not answer on port 22.\n\n").arg(address) + final_failure_text());
        QVERIFY(run.text().endsWith("connect to, and the network and computer you are trying to connect from\n"));
        QVERIFY(run.text().contains(installation::text("connect.support_address")));
        QCOMPARE(logs.count("Server did not respond."), 3);
        QCOMPARE(logs.count(QStringLiteral("your username (%1)").arg(kAlice)), 3);
        QCOMPARE(run.statuses.count("Sending ORBEN packet..."), 3);
        QCOMPARE(run.statuses.count("Opening SSH Connection..."), 3);
        QVERIFY(!run.statuses.contains("Checking for expired password..."));
    }
    QTRY_COMPARE(accepted(verdicts_in(verdict_file)), 3);
    listener.kill();
    listener.waitForFinished();
}

void SiteTestConnect::login_host_stops_answering() {
    // carol's shell start-up never finishes: the login succeeds, every command then hangs.
    const QString bashrc = QStringLiteral("/home/carol/.bashrc");
    QFile file(bashrc);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Kept in memory to put the file back after the run.
    const QByteArray original = file.readAll();
    file.close();
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The sleep goes in front of the original lines, so nothing in the file gets past it within
    // the time the client waits.
    file.write("sleep 600\n" + original);
    file.close();
    LogCapture logs;
    const int packets_before = accepted(verdicts(sitetest::kTessik));
    // The host key is on record, so no answer is needed. The 1500 ms limit applies to each step
    // and lets the hanging attempts end quickly.
    const ConnectRun run =
        run_connect(sitetest::kTessik, "carol", site_lookup::password("carol"), ConnectionEvent::CONNECTED_TESSIK,
                    m_known_hosts, std::nullopt, std::chrono::milliseconds(1500));
    // Restored before the first check, since a failing one would return and leave carol with a
    // shell that hangs.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(original);
    file.close();
    QCOMPARE(run.results.size(), 1);
    QCOMPARE(run.code(), int(ConnectionEvent::BAD_PASSWORD));
    QCOMPARE(run.text(), final_failure_text());
    // Here the SSH login succeeds and the first command hangs, so each attempt gets one status
    // further than with a silent host. The whole sequence is still repeated, including the packet.
    QCOMPARE(run.statuses.count("Checking for expired password..."), 3);
    QCOMPARE(logs.count("Server did not respond."), 3);
    QCOMPARE(accepted(verdicts(sitetest::kTessik)) - packets_before, 3);
}

void SiteTestConnect::failing_command_ends_at_its_step_data() {
    QTest::addColumn<QByteArray>("functions"); // shell functions carol's .bashrc defines first
    QTest::addColumn<QString>("command");      // the command whose output cannot be read
    QTest::addColumn<QString>("last_status");
    QTest::newRow("login IP") << QByteArray("hostname() { if [ \"$1\" = -i ]; then printf '\\377\\n'; "
                                            "else command hostname \"$@\"; fi; }\n")
                              << "hostname -i | awk -F' ' '{print $1}'"
                              << "Getting login IP";
    // The failing command answers long before the host name does: its failure still comes
    // where its step stands, after the host name and the address.
    QTest::newRow("login UID, answered first")
        << QByteArray("hostname() { sleep 0.5; command hostname \"$@\"; }\nid() { printf '\\377\\n'; }\n")
        << "id|sed \"s/uid=//\"|sed \"s/(/ /\"|awk '{print $1}'"
        << "Getting login UID";
}

void SiteTestConnect::failing_command_ends_at_its_step() {
    QFETCH(QByteArray, functions);
    QFETCH(QString, command);
    QFETCH(QString, last_status);
    const QString bashrc = QStringLiteral("/home/carol/.bashrc");
    QFile file(bashrc);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray original = file.readAll();
    file.close();
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(functions + original);
    file.close();
    const int packets_before = accepted(verdicts(sitetest::kPallix));
    const ConnectRun run = run_connect(sitetest::kPallix, "carol", site_lookup::password("carol"),
                                       ConnectionEvent::CONNECTED_PALLIX, m_known_hosts);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(original);
    file.close();
    QCOMPARE(run.results.size(), 1);
    QCOMPARE(run.code(), int(ConnectionEvent::BAD_PASSWORD));
    QCOMPARE(run.text(), QStringLiteral("Login failed: The output of \"%1\" is not valid UTF-8").arg(command));
    // The statuses up to the failing step, as when the commands ran one by one; no retry.
    const QStringList expected = kSuccessStatuses.mid(0, kSuccessStatuses.indexOf(last_status) + 1);
    QCOMPARE(run.statuses, expected);
    QCOMPARE(accepted(verdicts(sitetest::kPallix)) - packets_before, 1);
    QVERIFY(port_free(10022));
}

SITE_TEST_MAIN(SiteTestConnect)
#include "site_test_connect.moc"
