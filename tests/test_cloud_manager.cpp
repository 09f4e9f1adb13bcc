// The cloud operations over a recording link: forwards, OpenStack commands and their
// environment, console lookup and reuse, and what is logged.
#include "tests/support/log_capture.h"
#include "client/cloud/manager.h"
#include "client/logging.h"

#include <QTest>

#include <stdexcept>
#include <optional>

using namespace orben;

// Makes the enum known to QVariant, so that addColumn and QFETCH can carry it through the data
// tables below. The macro has to stand at global scope and ahead of the first use.
Q_DECLARE_METATYPE(orben::ConsoleFailure)

namespace {

// Filled by init() and emptied by cleanup(), so every data row gets a capture of its own and no
// row sees the messages of the one before.
std::optional<testlog::LogCapture> g_log; // while a test case runs

// The fake login hands this out, projects() expects it in OS_PASSWORD, and cleanup() searches the
// log for it. Sharing one constant keeps those three in step.
const QString kPassword = "s3cret-Pa55";

// The defaulted comparison lets QCOMPARE check whole lists of forwards at once, so the order of
// the forwards and any extra one count too.
struct Forward {
    int local;
    QString host;
    int port;
    bool operator==(const Forward&) const = default;
};

// Stands in for the real connection: calls are appended to the lists below, and answers come from
// the public fields, which a test sets before it acts. The tests keep their own shared_ptr to it,
// so they can read the lists and change the answers while CloudOperations uses it.
class RecordingLink : public CloudLink {
public:
    LoginInfo login_info() const override { return {"alice", kPassword}; }
    // Command and environment are stored at the same index of two lists. The answer is not used
    // up: it is returned again on later calls until a test replaces it.
    CommandResult run(const QString& command, const OrderedEnv& env) override {
        commands << command;
        envs << env;
        return next_output;
    }
    // A busy port throws before anything is recorded, so the list holds only forwards that
    // succeeded.
    void forward(int local_port, const QString& host, int port) override {
        if (busy.contains(local_port))
            throw std::runtime_error("Address already in use");
        forwards << Forward{local_port, host, port};
    }
    // Counts up instead of asking the system, which makes the ports predictable: the first call
    // gives 40000, the second 40001.
    int free_port() override { return next_port++; }
    CommandResult read_console_list(int api_port) override {
        // Recorded before the possible failure, so an attempt that throws still counts. The final
        // check of consoleNotForwarded relies on that.
        list_reads << api_port;
        if (list_fails)
            throw std::runtime_error("Authentication failed");
        return console_list;
    }

    CommandResult next_output;
    CommandResult console_list;
    bool list_fails = false;
    QList<int> busy;
    int next_port = 40000;
    QStringList commands;
    QList<OrderedEnv> envs;
    QList<Forward> forwards;
    QList<int> list_reads;
};

const QString kList = "7,other,spice:0.0.0.0:5999\n7,abc,spice:0.0.0.0:5901\n3,abc,spice:0.0.0.0:5000\n";

} // namespace

class TestCloudManager : public QObject {
    Q_OBJECT
private slots:
    void init() { g_log.emplace(); }
    // The answer is taken and the capture ended before the check, because a failing QVERIFY
    // returns at once and would leave the capture running.
    void cleanup() {
        // Nothing any operation logged may hold the password.
        const bool leaked = g_log->contains(kPassword);
        g_log.reset();
        QVERIFY(!leaked);
    }

    void startupForwards_data() {
        QTest::addColumn<bool>("consoleBusy");
        QTest::newRow("all free") << false;
        QTest::newRow("6082 busy") << true;
    }
    // The two forwards to ports 22 and 80 take any free local port, while 6082 is fixed on both
    // sides. If 6082 is taken, make_cloud_forwards must still return the other two ports instead
    // of letting the exception out.
    void startupForwards() {
        QFETCH(bool, consoleBusy);
        RecordingLink link;
        if (consoleBusy)
            link.busy << 6082;
        const LocalPorts ports = make_cloud_forwards(link);
        // The fake counts upwards, so these two values also fix the order in which the ports are
        // requested: the API port first, then the web port.
        QCOMPARE(ports.api, 40000);
        QCOMPARE(ports.web, 40001);
        QList<Forward> expected{{40000, "192.168.101.200", 22}, {40001, "192.168.101.200", 80}};
        if (!consoleBusy)
            expected << Forward{6082, "192.168.101.200", 6082};
        QCOMPARE(link.forwards, expected);
        // Comparing with the flag checks both directions: the message must appear when the port is
        // busy and must be missing when it is free.
        QCOMPARE(g_log->contains("Unable to forward local port 6082"), consoleBusy);
    }

    void projects() {
        auto link = std::make_shared<RecordingLink>();
        // The first text is the command's output, the second its error output. Words on the error
        // side alone do not make the listing fail; they are logged as a warning and the project is
        // still returned.
        link->next_output = {"\"ID\",\"Name\"\n\"1\",\"physics\"", "a warning"};
        CloudOperations ops(link, {1, 2}, "ad.example");
        QCOMPARE(ops.get_projects(), QStringList{"physics"});
        QCOMPARE(link->commands, QStringList{"openstack project list -f csv"});
        // The comparison covers the sequence of the variables as well as their values, so
        // reordering them in the client breaks this test.
        const OrderedEnv expected{{"OS_USERNAME", "alice"},
                                  {"OS_PASSWORD", kPassword},
                                  {"OS_AUTH_URL", "http://192.168.101.182:5000/v3"},
                                  {"OS_USER_DOMAIN_NAME", "ad.example"},
                                  {"OS_IDENTITY_API_VERSION", "3"},
                                  {"OS_PROJECT_DOMAIN_NAME", "ad.example"}};
        QCOMPARE(link->envs.first(), expected);
        QVERIFY(g_log->contains("WARNING - openstack project list stderr: a warning"));
    }

    void instances() {
        auto link = std::make_shared<RecordingLink>();
        // The last field holds a comma inside its quotes, so the row has four fields and not five.
        // Splitting at every comma would cut it apart.
        link->next_output = {"\"ID\",\"Name\",\"Status\",\"Networks\"\n\"i1\",\"vm\",\"SHUTOFF\",\"n=1, 2\"", "boom"};
        CloudOperations ops(link, {1, 2}, "ad.example");
        // Name and status come back bare, but the id keeps its CSV quotes. Code that uses the id
        // has to reckon with them.
        QCOMPARE(ops.get_instances("chem lab"), (QList<CloudInstance>{{"vm", "SHUTOFF", "\"i1\""}}));
        QCOMPARE(link->commands, QStringList{"openstack server list -f csv"});
        QCOMPARE(link->envs.first().size(), 7);
        // The project is passed through the environment and not on the command line. It comes
        // last, after the six variables that projects() lists, which makes seven.
        QCOMPARE(link->envs.first().last(), (QPair<QString, QString>("OS_PROJECT_NAME", "chem lab")));
        QVERIFY(g_log->contains("WARNING - openstack server list stderr: boom"));
    }

    // A refused listing raises with the cloud's words; only an answered empty list is empty.
    void refusedListings_data() {
        QTest::addColumn<bool>("projects");
        QTest::addColumn<QString>("expected");
        const QString why = "The request you have made requires authentication. (HTTP 401)";
        QTest::newRow("project list") << true << "The cloud refused the project list: " + why;
        QTest::newRow("instance list") << false << "The cloud refused the instance list of chem lab: " + why;
    }
    void refusedListings() {
        QFETCH(bool, projects);
        QFETCH(QString, expected);
        auto link = std::make_shared<RecordingLink>();
        // The third value is the exit status. It marks the refusal here; the error text then
        // becomes the end of the exception's message.
        link->next_output = {"", "The request you have made requires authentication. (HTTP 401)", 1};
        CloudOperations ops(link, {1, 2}, "ad.example");
        // Caught by hand because the message has to be compared, not just the type. QFAIL returns
        // from the test, so the handler never sees a missing exception.
        try {
            if (projects)
                (void)ops.get_projects();
            else
                (void)ops.get_instances("chem lab");
            QFAIL("no CloudListError");
        } catch (const CloudListError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), expected);
        }
        QVERIFY(g_log->contains("ended with exit status 1"));

        // A header without rows and with status 0 is a real answer: the same object must now
        // return an empty list and not throw, so an earlier refusal leaves nothing behind.
        link->next_output = {projects ? "\"ID\",\"Name\"" : "\"ID\",\"Name\",\"Status\"", "", 0};
        QVERIFY(projects ? ops.get_projects().isEmpty() : ops.get_instances("chem lab").isEmpty());
    }

    void consoleProblemTexts_data() {
        QTest::addColumn<ConsoleFailure>("failure");
        QTest::addColumn<QString>("expected");
        const QString head = "The console of lost-vm cannot be reached: ";
        QTest::newRow("not listed")
            << ConsoleFailure::NOT_LISTED
            << head + "the instance's console is not answering. An instance that was just started or moved gets its "
                      "console within a minute: press Connect again then. If it stays unreachable, restart the "
                      "instance in the Web Interface or ask help@example.org for help.";
        QTest::newRow("list unreadable")
            << ConsoleFailure::LIST_UNREADABLE
            << head + "the cloud controller did not hand out its console list. Press Connect again in a minute; if "
                      "it keeps failing, ask help@example.org for help.";
        QTest::newRow("not forwarded")
            << ConsoleFailure::NOT_FORWARDED
            << head + "it could not be forwarded through the connection to Tessik. Press Connect again; if it keeps "
                      "failing, close this window and log in again.";
    }
    void consoleProblemTexts() {
        QFETCH(ConsoleFailure, failure);
        QFETCH(QString, expected);
        // The whole text is compared and the word "detail" is in none of the expected ones, so the
        // technical detail must stay out of what the user reads.
        QCOMPARE(console_problem_text("lost-vm", ConsoleProblem{failure, "detail"}, "help@example.org"), expected);
    }

    void consoleForwardedOnceAndReused() {
        auto link = std::make_shared<RecordingLink>();
        link->console_list = {kList, ""};
        CloudOperations ops(link, {41000, 41001}, "d");
        // An empty result means success; a ConsoleProblem is returned only when the forward could
        // not be set up.
        QVERIFY(!ops.forward_uuid("abc"));
        // The list has to be read through the first of the two local ports, the API one. 41001 is
        // the web port.
        QCOMPARE(link->list_reads, QList<int>{41000});
        QCOMPARE(link->forwards, (QList<Forward>{{40000, "192.168.101.7", 5901}}));
        // The map holds the local end of the forward, 40000, and not the console's own port 5901,
        // since the viewer connects to 127.0.0.1.
        QCOMPARE(ops.pfspice().at("abc"), 40000);
        QVERIFY(g_log->contains("Compare: abc  ?  other"));
        QVERIFY(g_log->contains("connect: spice://127.0.0.1:40000"));

        ops.forward_uuid("abc");
        QCOMPARE(link->list_reads.size(), 1); // not read again
        QCOMPARE(link->forwards.size(), 1);
        QVERIFY(g_log->contains("abc already in dict"));
    }

    void consoleNotForwarded_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<bool>("forwardFails");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<ConsoleFailure>("failure");
        QTest::newRow("unknown instance") << kList << false << false << "" << ConsoleFailure::NOT_LISTED;
        QTest::newRow("empty list") << "" << false << false << "" << ConsoleFailure::NOT_LISTED;
        QTest::newRow("controller unreachable")
            << kList << true << false << "Unable to connect to 127.0.0.1:41000" << ConsoleFailure::LIST_UNREADABLE;
        QTest::newRow("forward refused") << kList << false << true << "Address already in use"
                                         << ConsoleFailure::NOT_FORWARDED;
    }
    void consoleNotForwarded() {
        QFETCH(QString, list);
        QFETCH(bool, readFails);
        QFETCH(bool, forwardFails);
        QFETCH(QString, reason);
        QFETCH(ConsoleFailure, failure);
        auto link = std::make_shared<RecordingLink>();
        link->console_list = {list, "cat: warning"};
        link->list_fails = readFails;
        // 40000 is the first port the fake hands out, so marking it busy makes exactly the
        // console's forward throw.
        if (forwardFails)
            link->busy << 40000;
        CloudOperations ops(link, {41000, 41001}, "d");
        // Only a listed instance gets as far as the forward, so that row asks for abc. The other
        // rows ask for zzz, which kList does not contain.
        const std::optional<ConsoleProblem> problem = ops.forward_uuid(forwardFails ? "abc" : "zzz");
        QVERIFY(problem);
        QCOMPARE(problem->failure, failure);
        // In the unreadable row the two texts differ: the log names the address that failed, while
        // the problem carries the exception's own words. In the refused row both are the same
        // text.
        if (!reason.isEmpty())
            QCOMPARE(problem->detail, reason.startsWith("Unable") ? QString("Authentication failed") : reason);
        QVERIFY(ops.pfspice().empty());
        QVERIFY(link->forwards.isEmpty());
        QVERIFY(g_log->contains("ERROR - Unable to forward port."));
        if (!reason.isEmpty())
            QVERIFY(g_log->contains(reason));
        // The error output exists only if the read came back, so this warning cannot be expected
        // when the read itself threw.
        if (!readFails)
            QVERIFY(g_log->contains("WARNING - cat /tmp/servers.txt stderr:  cat: warning"));
        // Nothing was recorded, so the next Connect looks the console up again.
        ops.forward_uuid(forwardFails ? "abc" : "zzz");
        // One read per attempt makes two. The result of the second attempt is not looked at; a
        // count of 1 would mean that the failure had been remembered.
        QCOMPARE(link->list_reads.size(), 2);
    }
};

// A core application without a GUI is enough, since no test here creates a widget.
QTEST_GUILESS_MAIN(TestCloudManager)
#include "test_cloud_manager.moc"
