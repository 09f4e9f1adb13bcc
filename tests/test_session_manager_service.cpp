// The site's session manager service on 127.0.0.1, driven by the real client.
#include "client/connection/session_manager/reply_literal.h"
#include "client/connection/session_manager/session_manager.h"
#include "client/logging.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <QThread>

#include <pwd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace orben;

namespace {

// The one byte 0xa7, which the installation file written by Service spells as the hex text "a7".
// Change both together, or the requests signed with it are refused.
const QByteArray SHARED_SECRET = "\xa7";

// One running service with its own state directory, log and installation file.
class Service {
public:
    // Without state_dir the state lives in this object's own temporary directory and goes away
    // with it. A caller that passes one keeps the state for a later Service.
    explicit Service(const QString& system, const QString& state_dir = {}) {
        m_state = state_dir.isEmpty() ? m_dir.path() + "/state" : state_dir;
        QDir().mkpath(m_state);
        QFile installation(m_dir.path() + "/installation.toml");
        installation.open(QIODevice::WriteOnly);
        installation.write("[session_manager]\nshared_secret = \"a7\"\n");
        // Closing flushes the text to disk before the process is started and reads it.
        installation.close();
        m_process.setProgram(QStringLiteral(ORBEN_SITE_BIN_DIR "/session_manager_service"));
        // Port 0 lets the system pick a free port, so several services can run at once; the real
        // number is read from the service's output below.
        m_process.setArguments({"--address", "127.0.0.1", "--port", "0", "--installation", installation.fileName(),
                                "--system", system, "--state", m_state, "--log", logPath()});
        m_process.start();
        if (!m_process.waitForStarted(5000))
            qFatal("session_manager_service did not start (build the site programs)");
        static const QRegularExpression listening("listening on 127\\.0\\.0\\.1:(\\d+)");
        QByteArray out;
        // The line may arrive in pieces, so output is collected and matched again after each read.
        // The wait ends when the line is there, or when nothing comes for 5 seconds or the process
        // ends; then the capture is empty and the port is 0.
        while (!listening.match(QString::fromLatin1(out)).hasMatch() && m_process.waitForReadyRead(5000))
            out += m_process.readAllStandardOutput();
        m_port = listening.match(QString::fromLatin1(out)).captured(1).toInt();
    }
    // kill() gives the service no chance to save on exit, so whatever a restart should find must
    // already be on disk. Waiting here lets the process end before m_dir is removed.
    ~Service() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }
    QString stateDir() const { return m_state; }
    QString logPath() const { return m_dir.path() + "/service.log"; }
    // Reads the file afresh on each call. A log line can appear after the client has its reply, so
    // the tests wait for it with QTRY_VERIFY instead of looking once.
    QByteArray log() const {
        QFile f(logPath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // The client gets just the port, so it must not be used after this Service is gone. The offset
    // shifts the client's clock to produce stale or future timestamps.
    SessionManager client(const QString& uid, QByteArray secret = SHARED_SECRET, qint64 offset = 0) const {
        Configuration config;
        config.timeOffset = offset;
        return SessionManager(config, uid, m_port, std::move(secret));
    }

private:
    // Declared first and so destroyed last, after the process that works inside it.
    QTemporaryDir m_dir;
    QString m_state;
    QProcess m_process;
    int m_port = 0;
};

// Builds the expected list from the machine's own account database, so the test holds on any host
// without fixed names.
QList<UserInfo> expected_accounts() {
    QList<std::pair<uint, UserInfo>> found;
    setpwent();
    // getpwent() may reuse its storage on the next call, so the fields are copied into QStrings
    // before the loop goes on.
    while (const passwd* pw = getpwent()) {
        // Leaves out system accounts below 1000 and 65534, the usual uid of nobody.
        if (pw->pw_uid < 1000 || pw->pw_uid == 65534)
            continue;
        // The full name is the part before the first comma: "Alice Smith,Room 1" gives "Alice
        // Smith".
        const QString gecos = QString::fromUtf8(pw->pw_gecos).section(u',', 0, 0);
        found.append({pw->pw_uid, {QString::fromUtf8(pw->pw_name), gecos, QString::number(pw->pw_uid)}});
    }
    endpwent();
    // Sorts by the numeric uid, since as text "10000" would come before "2000". The stable sort
    // keeps accounts that share a uid in database order.
    std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    QList<UserInfo> users;
    for (auto& [uid, user] : found)
        users.append(user);
    return users;
}

// The five leading fields of a SHARE message. Pairs of a viewer's uid and "V" may follow; the
// owner's uid is not among them, because the service puts the sender's uid first in the entry.
const QString DESKTOP = QStringLiteral("login01:3 1920x1080 10:42 10.1.20.5 5903");

// A refusal such as "FAILED MAC" makes the parser throw, so a test that expects an empty list
// cannot pass by mistake.
QList<LiteralEntry> display_list(const SessionManager& client) {
    return parse_reply_literal(QString::fromUtf8(client.sessionMessage("DISPLAYLIST", "")).trimmed());
}

// Drops the difference between strings and integers so that an entry can be compared with a
// QStringList. A test that cares about the kind must check it separately.
QStringList texts(const LiteralEntry& entry) {
    QStringList out;
    for (const LiteralItem& item : entry)
        out << item.toText();
    return out;
}

// Returns an empty array if the file cannot be opened. Splitting an empty file still gives one
// empty item, so last() has something to return.
QByteArray last_otp_line(const QString& state_dir) {
    QFile f(state_dir + "/otp.log");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    return lines.last();
}

} // namespace

class TestSessionManagerService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { set_loglevel(LogLevel::WARNING); }

    void userListIsTheSiteAccounts() {
        Service service("zorvin");
        QCOMPARE(service.client("1000").getUserList("cloudsdk"), expected_accounts());
        // Also checks that the log names the uid, the command and the verdict of the request.
        QTRY_VERIFY(service.log().contains("uid=1000 command=USERLIST verdict=ok"));
    }

    void sharesReplaceAndWithdraw_data() {
        QTest::addColumn<QStringList>("share_parameters"); // sent in order by uid 501
        QTest::addColumn<QStringList>("expected");         // the one entry after them, or none
        // The two blanks between the pairs are deliberate input: they must not yield an empty
        // field.
        QTest::newRow("two viewers") << QStringList{DESKTOP + " 502 V  503 V"}
                                     << QStringList{"501",  "login01:3", "1920x1080", "10:42", "10.1.20.5",
                                                    "5903", "502",       "V",         "503",   "V"};
        // The second message replaces the first and is not merged with it, so 502 is gone. The
        // list is requested by 502, which shows that DISPLAYLIST also returns entries not shared
        // with the asker.
        QTest::newRow("replaced whole") << QStringList{DESKTOP + " 502 V  503 V", DESKTOP + " 503 V"}
                                        << QStringList{"501",       "login01:3", "1920x1080", "10:42",
                                                       "10.1.20.5", "5903",      "503",       "V"};
        // The five fields without any pair withdraw the share, so the list is empty.
        QTest::newRow("withdrawn") << QStringList{DESKTOP + " 502 V", DESKTOP} << QStringList{};
        // A last uid without its "V" is dropped, and the message is still answered with OK.
        QTest::newRow("odd last pair ignored")
            << QStringList{DESKTOP + " 502 V  503"}
            << QStringList{"501", "login01:3", "1920x1080", "10:42", "10.1.20.5", "5903", "502", "V"};
    }
    void sharesReplaceAndWithdraw() {
        QFETCH(QStringList, share_parameters);
        QFETCH(QStringList, expected);
        Service service("zorvin");
        const SessionManager owner = service.client("501");
        for (const QString& parameters : share_parameters)
            QCOMPARE(owner.sessionMessage("SHARE", parameters), QByteArray("OK"));
        const QList<LiteralEntry> entries = display_list(service.client("502"));
        if (expected.isEmpty()) {
            QVERIFY(entries.isEmpty());
            return;
        }
        QCOMPARE(entries.size(), 1);
        QCOMPARE(texts(entries[0]), expected);
        // texts() hides the kind, so the port, item 5 after the owner's uid, is checked here to be
        // an unquoted number.
        QCOMPARE(entries[0][5].kind, LiteralItem::Kind::Integer);
    }

    void sharesKeptPerOwnerAndAcrossRestarts() {
        // Declared outside the inner block so that it outlives the first service and can be handed
        // to the second.
        QTemporaryDir state;
        {
            Service service("zorvin", state.path());
            service.client("501").sessionMessage("SHARE", DESKTOP + " 502 V");
            service.client("502").sessionMessage("SHARE", "login02:1 800x600 11:00 10.1.20.6 5901 501 V");
            // Names the same display as 501 but lists no viewers, which is the form of a
            // withdrawal. It must touch only shares owned by 503, so the entry of 501 has to
            // survive.
            service.client("503").sessionMessage("SHARE", "login01:3 1024x768 09:00 10.1.20.5 5903"); // not 501's
        }
        Service again("zorvin", state.path());
        const QList<LiteralEntry> entries = display_list(again.client("501"));
        QCOMPARE(entries.size(), 2);
        // Comparing the owner and the display is enough to tell the entries apart, and it also
        // fixes their order.
        QCOMPARE(texts(entries[0]).mid(0, 2), (QStringList{"501", "login01:3"}));
        QCOMPARE(texts(entries[1]).mid(0, 2), (QStringList{"502", "login02:1"}));
    }

    void badShareParameters_data() {
        QTest::addColumn<QString>("parameters");
        QTest::newRow("too few fields") << "login01:3 1920x1080 10:42";
        QTest::newRow("port not a number") << "login01:3 1920x1080 10:42 10.1.20.5 port 502 V";
        // The leading fields are valid here, so the refusal has to come from checking the uid in
        // the pair.
        QTest::newRow("uid not a number") << DESKTOP + " bob V";
    }
    void badShareParameters() {
        QFETCH(QString, parameters);
        Service service("zorvin");
        // The signature is good, so the reply names the parameters and not the MAC. The list is
        // then read back to show that nothing of the bad message was stored.
        QCOMPARE(service.client("501").sessionMessage("SHARE", parameters), QByteArray("BAD PARAMETERS"));
        QVERIFY(display_list(service.client("501")).isEmpty());
    }

    void oneTimePasswordOnlyForViewers_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("granted");
        QTest::newRow("viewer") << "502" << true;
        // The owner may ask as well, although the SHARE message names just 502.
        QTest::newRow("owner") << "501" << true;
        QTest::newRow("not shared with") << "504" << false;
    }
    void oneTimePasswordOnlyForViewers() {
        QFETCH(QString, uid);
        QFETCH(bool, granted);
        Service service("zorvin");
        service.client("501").sessionMessage("SHARE", DESKTOP + " 502 V");
        // A denied request comes back as an empty optional and does not throw, unlike a refused
        // signature in failedMac().
        const std::optional<QString> password = service.client(uid).getOTP("login01:3");
        QCOMPARE(password.has_value(), granted);
        if (!granted) {
            QTRY_VERIFY(service.log().contains("uid=" + uid.toLatin1() + " command=OTP verdict=denied"));
            return;
        }
        QVERIFY(QRegularExpression("^\\d{8}$").match(*password).hasMatch());
        // The granted password is appended to otp.log as display, uid and password, so the last
        // line must match what the client received.
        QCOMPARE(last_otp_line(service.stateDir()), "login01:3 " + uid.toLatin1() + " " + password->toLatin1());
        // The password belongs in otp.log alone and must not show up in the general service log.
        QVERIFY(!service.log().contains(password->toLatin1()));
        // Masks out the owner's bits; an empty remainder means that group and others can neither
        // read nor write the file.
        QCOMPARE(QFile(service.stateDir() + "/otp.log").permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    // The client sees the same "FAILED MAC" in all these cases, and the log's verdict tells them
    // apart.
    void failedMac_data() {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QByteArray>("verdict");
        QTest::newRow("wrong shared secret")
            << "zorvin"
            << "501" << QByteArray("\xa8") << qint64(0) << QByteArray("verdict=failed-mac");
        QTest::newRow("file-length secret on zorvin")
            << "zorvin"
            << "501" << QByteArray(65, 'a') << qint64(0) << QByteArray("verdict=failed-mac");
        // The secret is right in this row and the next, so the refusal comes from the clock alone,
        // 1000 behind or 1000 ahead.
        QTest::newRow("stale timestamp") << "zorvin"
                                         << "501" << SHARED_SECRET << qint64(-1000)
                                         << QByteArray("verdict=stale-timestamp");
        QTest::newRow("future timestamp")
            << "zorvin"
            << "501" << SHARED_SECRET << qint64(1000) << QByteArray("verdict=stale-timestamp");
        // The client signs with the shared secret, yet the verdict is no-secret: on this system an
        // unknown uid does not fall back to that secret.
        QTest::newRow("pallix user without account")
            << "pallix"
            << "3999999" << SHARED_SECRET << qint64(0) << QByteArray("verdict=no-secret");
    }
    void failedMac() {
        QFETCH(QString, system);
        QFETCH(QString, uid);
        QFETCH(QByteArray, secret);
        QFETCH(qint64, offset);
        QFETCH(QByteArray, verdict);
        Service service(system);
        const SessionManager client = service.client(uid, secret, offset);
        // sessionMessage() hands back the raw reply text, while getUserList() and getOTP() below
        // turn the same refusal into an exception of kind SIGNATURE.
        QCOMPARE(client.sessionMessage("DISPLAYLIST", ""), QByteArray("FAILED MAC"));
        // Refused signatures are failures the caller reports, not an empty answer.
        for (const auto& ask : std::initializer_list<std::function<void()>>{
                 [&] { (void)client.getUserList("someone"); }, [&] { (void)client.getOTP("login01:3"); }}) {
            try {
                ask();
                QFAIL("FAILED MAC was taken as an answer");
            } catch (const SessionManagerError& e) {
                QCOMPARE(e.kind(), SessionManagerError::Kind::SIGNATURE);
            }
        }
        QTRY_VERIFY2(service.log().contains(verdict), service.log().constData());
    }

    // The client writes once; the service must also cope with a message that arrives in
    // pieces, and answer an unsigned one with FAILED MAC after the sender goes quiet.
    void messageInPieces_data() {
        QTest::addColumn<QByteArray>("split_after"); // the first piece ends after this text
        QTest::addColumn<bool>("tamper");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("split in the MAC") << QByteArray() << false << QByteArray("OK");
        // Cuts the owner's uid 501 after "50". A service that acted on the first piece would see a
        // different uid and a MAC that does not match.
        QTest::newRow("split in the uid") << QByteArray(" SHARE 50") << false << QByteArray("OK");
        QTest::newRow("split in a pair") << QByteArray("5903 50") << false << QByteArray("OK");
        QTest::newRow("tampered") << QByteArray(" SHARE 50") << true << QByteArray("FAILED MAC");
    }
    void messageInPieces() {
        QFETCH(QByteArray, split_after);
        QFETCH(bool, tamper);
        QFETCH(QByteArray, expected);
        Service service("zorvin");
        // Gets the signed bytes without sending them, so that the test can cut or alter them.
        // Tampering comes after signing and keeps the length, so the MAC no longer fits the
        // content.
        QByteArray message = service.client("501").signedMessage("SHARE", DESKTOP + " 502 V");
        if (tamper)
            message.replace(" 502 V", " 666 V");
        // With no split text the cut falls after 10 bytes, inside the MAC. Otherwise it falls
        // right behind the given text.
        const qsizetype at = split_after.isEmpty() ? 10 : message.indexOf(split_after) + split_after.size();
        QVERIFY(at > 0);
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", quint16(service.port()));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(message.left(at));
        QVERIFY(socket.waitForBytesWritten(5000));
        // The pause makes it likely that the service reads the first piece by itself; without it
        // both could arrive in one read.
        QThread::msleep(50);
        socket.write(message.mid(at));
        QVERIFY(socket.waitForBytesWritten(5000));
        QByteArray reply;
        // Reads until the service closes the connection or stays silent for 5 seconds. The read
        // after the loop picks up bytes still buffered when the connection closed.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        reply += socket.readAll();
        QCOMPARE(reply, expected);
    }

    void concurrentClients() {
        Service service("zorvin");
        service.client("501").sessionMessage("SHARE", DESKTOP + " 502 V");
        // The threads count mismatches instead of using QCOMPARE, whose return would just leave
        // the lambda. The counter is atomic because eight threads may raise it.
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                const SessionManager client = service.client("502");
                // Eight threads with five requests each make 40 replies, and each must name the
                // one shared display exactly once. A lost, mixed or refused reply changes that
                // count.
                for (int i = 0; i < 5; ++i)
                    if (client.sessionMessage("DISPLAYLIST", "").count("login01:3") != 1)
                        ++wrong;
            });
        // The lambdas hold references to service and wrong, so they must end before these go out
        // of scope. Destroying a thread that was not joined would also end the program.
        for (auto& t : threads)
            t.join();
        QCOMPARE(wrong.load(), 0);
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing") << QStringList{};
        // Gives the same set of options that Service passes, but with a system name the service
        // does not know.
        QTest::newRow("unknown system") << QStringList{"--address",      "127.0.0.1",    "--port",   "0",
                                                       "--installation", "/nonexistent", "--system", "tessik",
                                                       "--state",        "/tmp",         "--log",    "/dev/null"};
        QTest::newRow("unknown option") << QStringList{"--colour"};
        // 70000 is above 65535, the highest TCP port.
        QTest::newRow("bad port") << QStringList{"--port", "70000"};
    }
    void usageErrors() {
        QFETCH(QStringList, arguments);
        QProcess p;
        p.start(ORBEN_SITE_BIN_DIR "/session_manager_service", arguments);
        // The program has to stop by itself; one that accepted the arguments and began to serve
        // would run into this timeout.
        QVERIFY(p.waitForFinished(5000));
        // Status 2 marks a usage error, and the message for it must go to standard error.
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(!p.readAllStandardError().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSessionManagerService)
#include "test_session_manager_service.moc"
