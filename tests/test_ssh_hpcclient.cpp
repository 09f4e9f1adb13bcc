// Local port choice, the remote command line of clean execution and the user map (no
// server needed).
#include "tests/support/log_capture.h"
#include "client/connection/free_port.h"
#include "client/connection/hpcclient.h"
#include "client/logging.h"

#include <QRegularExpression>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <optional>

using namespace orben;

namespace {
// Checks local port choice, marker drawing, the command line of clean execution and the user map
// through their return values. The port tests also bind real sockets on this machine and read the
// logged warnings through g_log. init() makes that capture afresh before each test function or
// data row and cleanup() drops it afterwards, so lines() holds only what the current test logged.
std::optional<testlog::LogCapture> g_log; // while a test case runs

// Holds a TCP port on all interfaces while alive.
struct HeldPort {
    // Stays open until the destructor runs; closing it earlier would free the port under the test.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    HeldPort() {
        // Zeroing leaves the port at 0 and the address at INADDR_ANY, so bind() lets the system
        // pick a free port, which getsockname() then reads back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~HeldPort() { ::close(fd); }
};
} // namespace

class TestSshHpcclient : public QObject {
    Q_OBJECT
private slots:
    void init() { g_log.emplace(); }
    void cleanup() { g_log.reset(); }

    void takenPortIsReplaced() {
        HeldPort held;
        const int port = check_free_port(held.port);
        QVERIFY(port != held.port);
        QVERIFY(port > 0);
        const QStringList lines = g_log->lines();
        // One taken port gives exactly one warning, and it names the port asked for, not the
        // replacement.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].endsWith(QStringLiteral("WARNING - Unable to bind to local port: %1").arg(held.port)),
                 qPrintable(lines[0]));
    }

    void freePortIsKept() {
        const int port = find_free_port();
        QVERIFY(port > 0);
        QCOMPARE(check_free_port(port), port);
        QVERIFY(g_log->lines().isEmpty());
    }

    void markers() {
        // Nine digits without a leading zero: DELIMIT100000000 up to DELIMIT999999999.
        static const QRegularExpression re(QStringLiteral("^DELIMIT[1-9][0-9]{8}$"));
        const QString a = draw_marker();
        const QString b = draw_marker();
        QVERIFY2(re.match(a).hasMatch(), qPrintable(a));
        QVERIFY2(re.match(b).hasMatch(), qPrintable(b));
        QVERIFY(a != b);
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no environment") << QStringList() << "echo;echo DELIMIT123456789;hostname";
        // Each variable is read from standard input, one line each, in list order. The empty IFS
        // keeps blanks at both ends of a value and -r keeps its backslashes.
        QTest::newRow("two variables, in order")
            << QStringList{"OS_PASSWORD", "B"}
            << "echo;echo DELIMIT123456789;IFS= read -r OS_PASSWORD;export OS_PASSWORD;"
               "IFS= read -r B;export B;hostname";
    }
    void commandLine() {
        QFETCH(QStringList, names);
        QFETCH(QString, expected);
        CommandEnvironment env;
        // Every variable gets a value with blanks, quotes and a dollar sign. Only names may reach
        // the command line, so no part of the value may show up in it.
        for (const QString& n : names)
            env.emplace_back(n, QStringLiteral("secret value 'with' $quotes"));
        const QString line =
            clean_exec_command_line(QStringLiteral("DELIMIT123456789"), QStringLiteral("hostname"), env);
        QCOMPARE(line, expected);
        QVERIFY(!line.contains(QStringLiteral("secret")));
    }

    void badVariableNames_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("command") << "A;rm -rf ~";
        QTest::newRow("digit first") << "1A";
        QTest::newRow("blank") << "A B";
    }
    // Names become part of the shell text, where "A;rm -rf ~" would run as a command of its own,
    // so a name that is no plain identifier must throw before any line is built.
    void badVariableNames() {
        QFETCH(QString, name);
        const CommandEnvironment env{{name, QStringLiteral("v")}};
        QVERIFY_THROWS_EXCEPTION(
            std::invalid_argument,
            (void)clean_exec_command_line(QStringLiteral("DELIMIT123456789"), QStringLiteral("true"), env));
    }

    void userMapKeepsOrderAndReplaces() {
        // Id 501 comes twice: the later user replaces the entry but keeps its first position, so
        // the map is 501 (ann2), 502 (bo).
        const QList<UserInfo> users{{"ann", "Ann", "501"}, {"bo", "Bo", "502"}, {"ann2", "Ann Two", "501"}};
        const UserMap map = user_map(users);
        QCOMPARE(map.size(), 2);
        QCOMPARE(map[0].first, QStringLiteral("501"));
        QCOMPARE(map[0].second.user, QStringLiteral("ann2"));
        QCOMPARE(map[1].first, QStringLiteral("502"));
        QCOMPARE(map[1].second.username, QStringLiteral("Bo"));
    }
};

QTEST_GUILESS_MAIN(TestSshHpcclient)
#include "test_ssh_hpcclient.moc"
