// The client against the site's session managers (10.1.20.151 for Pallix, 10.168.160.21 for
// Zorvin), reached from 127.0.0.1 through a local TCP relay as the client reaches them
// through its tunnel.
#include "client/connection/session_manager/reply_literal.h"
#include "client/connection/session_manager/session_manager.h"
#include "client/installation.h"
#include "client/logging.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace orben;

namespace {

// Opens one TCP socket for either role: bound and listening, or connected to the address. The
// caller owns the returned descriptor. -1 means that bind, listen or connect failed, and the
// socket is then already closed.
int tcp_socket_on(const char* address, int port, bool listen) {
    // Close-on-exec keeps child processes, such as the usermod runs started while the relays are
    // up, from inheriting the descriptor and holding a connection open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    // Port 0 with listen set lets the kernel choose a free port, which the relay then reads back
    // with getsockname.
    const bool ok = listen ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 16) == 0
                           : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Listens on 127.0.0.1 and joins every connection to the target, bytes both ways, until
// both sides have closed.
class TcpRelay {
public:
    // Only the pointer to the target is kept, so the string must outlive the relay; the site
    // constants pass string literals. The thread starts last, once the listener and port it
    // depends on are set.
    TcpRelay(const char* target, int target_port) : m_target(target), m_target_port(target_port) {
        m_listener = tcp_socket_on("127.0.0.1", 0, true);
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { acceptLoop(); });
    }
    // The order matters. Once the accept thread has been joined nothing can add to m_pumps, so the
    // vector can be walked without a lock. Joining a pump may take until its peers close or its 10
    // second idle limit runs out.
    ~TcpRelay() {
        m_stop = true;
        m_thread.join();
        for (auto& t : m_pumps)
            t.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    // Runs on m_thread. The 50 ms poll timeout bounds how long a stop request goes unnoticed, as a
    // blocking accept would hold up the destructor until another client came.
    void acceptLoop() {
        pollfd p{m_listener, POLLIN, 0};
        while (!m_stop) {
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            // The target is dialled anew for each accepted client. If that fails, the client is
            // closed at once and sees the end of the connection instead of waiting for a reply.
            const int server = tcp_socket_on(m_target, m_target_port, false);
            if (server < 0) {
                ::close(client);
                continue;
            }
            m_pumps.emplace_back([client, server] { pump(client, server); });
        }
    }
    // Copies bytes in both directions on a thread of its own and owns both descriptors, closing
    // them at the end. Ten seconds without an event on either side also end it.
    static void pump(int a, int b) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        bool open[2] = {true, true};
        while (open[0] || open[1]) {
            if (::poll(fds, 2, 10000) <= 0)
                break;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR are handled through read as well, which then returns the end
                // of data or an error and so marks that direction as finished.
                if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[8192];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    open[i] = false;
                    // poll ignores negative descriptors, so a finished side no longer wakes the
                    // loop. Shutting down only the write half of the other socket passes on the
                    // end of data while a reply can still flow back: a client that has finished
                    // sending still gets its answer.
                    fds[i].fd = -1;
                    ::shutdown(i == 0 ? b : a, SHUT_WR);
                } else if (::send(i == 0 ? b : a, buf, size_t(n), MSG_NOSIGNAL) != n) {
                    // A failed or partial send ends both directions, since the byte stream could
                    // not be continued without a gap.
                    open[0] = open[1] = false;
                }
            }
        }
        ::close(a);
        ::close(b);
    }

    const char* m_target;
    int m_target_port;
    int m_listener = -1;
    int m_port = 0;
    // Written by the destructor's thread and read by the accept thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Touched only by the accept thread until that thread has been joined.
    std::vector<std::thread> m_pumps;
};

// Gives the uid as decimal text, the form the session manager messages use, or an empty string for
// an unknown account.
QString uid_of(const char* name) {
    const passwd* pw = ::getpwnam(name);
    return pw ? QString::number(pw->pw_uid) : QString();
}

// A secret file as the connect sequence creates it: 64 hex digits and a line feed, the
// user's own, readable by the user only.
QByteArray make_secret_file(const char* name) {
    // The account must exist, because its entry is used unchecked.
    const passwd* pw = ::getpwnam(name);
    const QString path = QString::fromUtf8(pw->pw_dir) + "/.sessionManager";
    // Removing the old entry first means a new file is created, even where a link or a read-only
    // file was left at this path.
    QFile::remove(path);
    QByteArray random(32, '\0');
    // Eight 32-bit values fill the 32 bytes, which toHex turns into 64 digits. The line feed is
    // part of the returned secret, so client and service work with the same 65 bytes.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), 8);
    const QByteArray secret = random.toHex() + "\n";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(secret);
    // Closing flushes the content to disk before the owner and mode change.
    f.close();
    ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid);
    f.setPermissions(QFile::ReadOwner);
    return secret;
}

void set_full_name(const char* user, const QString& name) {
    QProcess p;
    // The arguments go to usermod without a shell, so quotes and backslashes in the name arrive
    // unchanged. A failure aborts the program, as later comparisons rely on the names.
    p.start("usermod", {"-c", name, user});
    p.waitForFinished(10000);
    if (p.exitCode() != 0)
        qFatal("usermod -c failed: %s", p.readAllStandardError().constData());
}

QString state_file(const QString& system, const QString& name) {
    return qEnvironmentVariable("ORBEN_SITE_RUN_DIR") + "/session_manager-" + system + "/" + name;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray last_otp_line(const QString& system) {
    // Trimming removes the final line feed; without that the last piece of the split would be
    // empty. An empty log yields an empty line.
    return read_file(state_file(system, "otp.log")).trimmed().split('\n').last();
}

// Flattens an entry to text so that it can be compared in one step, whatever kind each item was
// parsed as.
QStringList texts(const LiteralEntry& entry) {
    QStringList out;
    for (const LiteralItem& item : entry)
        out << item.toText();
    return out;
}

// Whether ask throws the session manager's refusal of the signature.
template <class F>
bool signature_refused(F ask) {
    try {
        ask();
    } catch (const SessionManagerError& e) {
        return e.kind() == SessionManagerError::Kind::SIGNATURE;
    }
    return false;
}

// The address names the service's log file, while the system name selects its state directory.
struct Site {
    const char* address;
    const char* system;
};
const Site PALLIX{"10.1.20.151", "pallix"};
const Site ZORVIN{"10.168.160.21", "zorvin"};

} // namespace

class SiteTestSessionManager : public QObject {
    Q_OBJECT

    std::unique_ptr<TcpRelay> m_pallix;
    std::unique_ptr<TcpRelay> m_zorvin;
    QByteArray m_alice_secret;
    QByteArray m_bob_secret;
    QByteArray m_carol_secret;
    QStringList m_passwords; // every one-time password seen, for the log check

    // Builds a client for one user through the relay of the given site. The site is recognised by
    // its address in memory, so callers must pass PALLIX or ZORVIN themselves; a copy of PALLIX
    // would be sent to the Zorvin relay.
    SessionManager client(const Site& site, const char* user, QByteArray secret) const {
        const int port = &site == &PALLIX ? m_pallix->port() : m_zorvin->port();
        return SessionManager(Configuration{}, uid_of(user), port, std::move(secret));
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("ORBEN_SITE_RUN_DIR"))
            QFAIL("run this test inside tests/site/run-site");
        set_loglevel(LogLevel::WARNING);
        installation::reload();
        m_pallix = std::make_unique<TcpRelay>(PALLIX.address, 20001);
        m_zorvin = std::make_unique<TcpRelay>(ZORVIN.address, 20001);
        m_alice_secret = make_secret_file("alice");
        m_bob_secret = make_secret_file("bob");
        m_carol_secret = make_secret_file("carol");
        // The apostrophe, double quotes and backslash are characters a quoted reply has to escape;
        // the user list test expects them back exactly.
        set_full_name("alice", "Alice O'Neill");
        set_full_name("bob", "Bob \"Builder\" Back\\slash");
    }
    void cleanupTestCase() {
        m_pallix.reset();
        m_zorvin.reset();
    }

    void userList_data() {
        QTest::addColumn<bool>("pallix");
        QTest::newRow("pallix, file secret") << true;
        QTest::newRow("zorvin, shared secret") << false;
    }
    void userList() {
        QFETCH(bool, pallix);
        // Pallix is asked with alice's own file secret, Zorvin with the secret shared by its
        // users.
        const SessionManager alice =
            pallix ? client(PALLIX, "alice", m_alice_secret) : client(ZORVIN, "alice", shared_session_manager_secret());
        const QList<UserInfo> users = alice.getUserList("alice");
        // Every account from uid 1000 on (the site's and any the host's /etc brought along),
        // by uid, with the person's names set above read back exactly.
        QList<UserInfo> expected;
        setpwent();
        while (const passwd* pw = ::getpwent())
            if (pw->pw_uid >= 1000 && pw->pw_uid != 65534)
                expected.append({QString::fromUtf8(pw->pw_name), QString::fromUtf8(pw->pw_gecos).section(u',', 0, 0),
                                 QString::number(pw->pw_uid)});
        ::endpwent();
        // The uid is held as text but ordered as a number: as text, 10000 would come before 2000.
        std::sort(expected.begin(), expected.end(),
                  [](const UserInfo& a, const UserInfo& b) { return a.uid.toUInt() < b.uid.toUInt(); });
        QCOMPARE(users, expected);
        // The expected list comes from the same account database, so these fixed entries show that
        // the known accounts and names are really in it.
        for (const UserInfo& user : QList<UserInfo>{{"alice", "Alice O'Neill", uid_of("alice")},
                                                    {"bob", "Bob \"Builder\" Back\\slash", uid_of("bob")},
                                                    {"carol", "", uid_of("carol")},
                                                    {"erin", "", uid_of("erin")},
                                                    {"frank", "", uid_of("frank")}})
            QVERIFY2(users.contains(user), qPrintable(user.user));
    }

    void sharesAndOneTimePasswords_data() {
        QTest::addColumn<bool>("pallix");
        QTest::newRow("pallix") << true;
        QTest::newRow("zorvin") << false;
    }
    void sharesAndOneTimePasswords() {
        QFETCH(bool, pallix);
        const Site& site = pallix ? PALLIX : ZORVIN;
        const QByteArray shared = shared_session_manager_secret();
        const SessionManager alice = client(site, "alice", pallix ? m_alice_secret : shared);
        const SessionManager bob = client(site, "bob", pallix ? m_bob_secret : shared);
        const QString display = pallix ? "login1-pallix:3" : "login1-zorvin:7";
        const QString fields = display + " 1920x1080 10:42 10.1.20.10 5903";

        // The second SHARE for the same display replaces the first: one entry remains and carol is
        // no longer in it. The double space before carol's uid also checks that the service
        // accepts uneven spacing.
        alice.sessionMessage("SHARE", fields + " " + uid_of("bob") + " V  " + uid_of("carol") + " V");
        alice.sessionMessage("SHARE", fields + " " + uid_of("bob") + " V");
        const QList<LiteralEntry> entries =
            parse_reply_literal(QString::fromUtf8(bob.sessionMessage("DISPLAYLIST", "")).trimmed());
        QCOMPARE(entries.size(), 1);
        QCOMPARE(texts(entries[0]), (QStringList{uid_of("alice"), display, "1920x1080", "10:42", "10.1.20.10", "5903",
                                                 uid_of("bob"), "V"}));
        // The text comparison cannot tell a number from a quoted string, so the port is also read
        // as an integer.
        QCOMPARE(entries[0][5].toInteger(), std::optional<qint64>(5903));

        const std::optional<QString> password = bob.getOTP(display);
        QVERIFY(password.has_value());
        // The service's own record must show the display, the uid of the person asking and the
        // password that bob received.
        QCOMPARE(last_otp_line(site.system), (display + " " + uid_of("bob") + " " + *password).toLatin1());
        m_passwords << *password;
        // Carol was dropped by the second SHARE, so her request must come back without a value and
        // be logged as denied.
        const SessionManager carol = client(site, "carol", pallix ? m_carol_secret : shared);
        QCOMPARE(carol.getOTP(display), std::optional<QString>());
        // The service writes its log line after the reply.
        QTRY_VERIFY(read_file(qEnvironmentVariable("ORBEN_SITE_RUN_DIR") + "/session_manager-" + site.address + ".log")
                        .contains("uid=" + uid_of("carol").toLatin1() + " command=OTP verdict=denied"));

        // A SHARE that names no users withdraws the display: bob's list becomes empty and he can
        // no longer get a password for it.
        alice.sessionMessage("SHARE", fields);
        QCOMPARE(QString::fromUtf8(bob.sessionMessage("DISPLAYLIST", "")).trimmed(), QStringLiteral("[]"));
        QCOMPARE(bob.getOTP(display), std::optional<QString>());
    }

    void failedMac_data() {
        QTest::addColumn<bool>("pallix");
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QByteArray>("verdict");
        QTest::newRow("pallix, another user's secret") << true << QByteArray("bob") << QByteArray("failed-mac");
        QTest::newRow("pallix, the shared byte") << true << QByteArray("shared") << QByteArray("failed-mac");
        QTest::newRow("zorvin, a wrong byte") << false << QByteArray("\x01") << QByteArray("failed-mac");
        QTest::newRow("zorvin, a file secret") << false << QByteArray("alice") << QByteArray("failed-mac");
    }
    void failedMac() {
        QFETCH(bool, pallix);
        QFETCH(QByteArray, secret);
        QFETCH(QByteArray, verdict);
        if (secret == "bob")
            secret = m_bob_secret;
        else if (secret == "alice")
            secret = m_alice_secret;
        else if (secret == "shared")
            secret = shared_session_manager_secret();
        const Site& site = pallix ? PALLIX : ZORVIN;
        const SessionManager alice = client(site, "alice", secret);
        QCOMPARE(alice.sessionMessage("USERLIST", ""), QByteArray("FAILED MAC"));
        QVERIFY(signature_refused([&] { (void)alice.getUserList("alice"); }));
        const QString log = qEnvironmentVariable("ORBEN_SITE_RUN_DIR") + "/session_manager-" + site.address + ".log";
        QTRY_VERIFY(
            read_file(log).contains("uid=" + uid_of("alice").toLatin1() + " command=USERLIST verdict=" + verdict));
    }

    // A secret file that is a link (here to root's /etc/shadow) is no secret at all.
    void linkedSecretFileRefused() {
        const passwd* pw = ::getpwnam("carol");
        const QString path = QString::fromUtf8(pw->pw_dir) + "/.sessionManager";
        // The link can only be created once the path is free.
        QFile::remove(path);
        QVERIFY(QFile::link("/etc/shadow", path));
        const QByteArray shadow = read_file("/etc/shadow");
        // The client signs with the very content the link points to, so a service that followed
        // the link would accept the message. The reply is the same as for a wrong secret; only the
        // verdict no-secret in the log tells the two cases apart.
        const SessionManager carol = client(PALLIX, "carol", shadow);
        QCOMPARE(carol.sessionMessage("USERLIST", ""), QByteArray("FAILED MAC"));
        QFile::remove(path);
        QTRY_VERIFY(read_file(qEnvironmentVariable("ORBEN_SITE_RUN_DIR") + "/session_manager-10.1.20.151.log")
                        .contains("uid=" + uid_of("carol").toLatin1() + " command=USERLIST verdict=no-secret"));
    }

    // Neither service log holds a secret or a one-time password.
    void logsHoldNoSecrets() {
        // With no passwords gathered, the loop below would pass without checking anything.
        QVERIFY(!m_passwords.isEmpty());
        for (const char* address : {PALLIX.address, ZORVIN.address}) {
            const QByteArray log =
                read_file(qEnvironmentVariable("ORBEN_SITE_RUN_DIR") + "/session_manager-" + address + ".log");
            // Proves that the log covers successful password requests, so the absence of secrets
            // means something.
            QVERIFY(log.contains("command=OTP verdict=ok"));
            // The first 32 of the 64 digits are enough to find a secret that was logged cut short
            // or without its line feed.
            for (const QByteArray& secret : {m_alice_secret.left(32), m_bob_secret.left(32)})
                QVERIFY(!log.contains(secret));
            for (const QString& password : m_passwords)
                QVERIFY(!log.contains(password.toLatin1()));
        }
    }
};

QTEST_GUILESS_MAIN(SiteTestSessionManager)
#include "site_test_session_manager.moc"
