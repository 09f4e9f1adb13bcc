// The logging facility: registry, levels and the line format.
#include "client/logging.h"

#include <QRegularExpression>
#include <QTest>

using namespace orben;

namespace {
// Checks the loggers by catching what they write: init() installs a Qt message handler that
// appends each formatted line to a global list, and the tests compare that list with the ring of
// recent lines. The level, the ring and the masked secrets belong to the process, not to a test,
// so a test that depends on the level sets it first, and the ring is cleared where its content is
// counted.
QStringList g_lines;
// A Qt message handler is a plain function pointer and cannot capture, hence the global list.
// qFormatLogMessage applies the installed pattern, so the list holds complete lines.
void capture(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    g_lines << qFormatLogMessage(type, ctx, msg);
}
} // namespace

class TestLogging : public QObject {
    Q_OBJECT
private slots:
    void init() {
        install_log_format();
        g_lines.clear();
        qInstallMessageHandler(capture);
    }
    // A null handler brings back Qt's default one, so nothing is captured between tests.
    void cleanup() { qInstallMessageHandler(nullptr); }

    void sameNameSameLogger() {
        // Addresses are compared: callers may keep the reference, and a repeated name gives the
        // same object.
        QCOMPARE(&get_logger("a.b"), &get_logger("a.b"));
        QVERIFY(&get_logger("a.b") != &get_logger("a.c"));
    }

    void lineFormat_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("name");
        QTest::newRow("debug") << int(LogLevel::DEBUG) << "DEBUG";
        QTest::newRow("info") << int(LogLevel::INFO) << "INFO";
        QTest::newRow("warning") << int(LogLevel::WARNING) << "WARNING";
        QTest::newRow("error") << int(LogLevel::ERROR) << "ERROR";
    }
    void lineFormat() {
        QFETCH(int, level);
        QFETCH(QString, name);
        set_loglevel(LogLevel::DEBUG);
        // The %s has to come out as it went in, which shows that the message is not used as a
        // format string.
        get_logger("fmt").log(LogLevel(level), "hello %s");
        QCOMPARE(g_lines.size(), 1);
        static const QRegularExpression re(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - fmt - (\w+) - hello %s$)");
        const auto m = re.match(g_lines.first());
        QVERIFY2(m.hasMatch(), qPrintable(g_lines.first()));
        QCOMPARE(m.captured(1), name);
    }

    void levelReachesOldAndNewLoggers() {
        const Logger& old = get_logger("before");
        set_loglevel(LogLevel::WARNING);
        const Logger& fresh = get_logger("after");
        // Each logger writes only its warning, so two lines arrive. After the change to ERROR the
        // older logger adds one more, which makes three.
        for (const Logger* l : {&old, &fresh}) {
            l->info("hidden");
            l->warning("shown");
        }
        QCOMPARE(g_lines.size(), 2);
        QVERIFY(g_lines[0].endsWith("before - WARNING - shown"));
        QVERIFY(g_lines[1].endsWith("after - WARNING - shown"));
        set_loglevel(LogLevel::ERROR);
        old.warning("hidden");
        old.error("shown");
        QCOMPARE(g_lines.size(), 3);
    }

    // The ring keeps INFO and above at any level, DEBUG only while enabled, the latest
    // RECENT_LOG_CAPACITY lines, each bounded in length.
    void recentLines() {
        clear_recent_log_lines();
        set_loglevel(LogLevel::ERROR);
        const Logger& l = get_logger("ring");
        l.debug("not kept");
        l.info("kept although not written");
        // The handler received nothing at level ERROR, yet the ring below holds the INFO line.
        QCOMPARE(g_lines.size(), 0);
        QStringList lines = recent_log_lines();
        QCOMPARE(lines.size(), 1);
        static const QRegularExpression re(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - ring - INFO - kept although not written$)");
        QVERIFY2(re.match(lines.first()).hasMatch(), qPrintable(lines.first()));
        for (int i = 0; i < RECENT_LOG_CAPACITY + 5; ++i)
            l.warning(QString::number(i));
        // Counting the INFO line, RECENT_LOG_CAPACITY + 5 numbered warnings and this one, the ring
        // was given seven lines too many. The INFO line and numbers 0 to 5 drop out, so number 6
        // comes first.
        l.error(QString(RECENT_LOG_LINE_LENGTH * 2, QLatin1Char('x')));
        lines = recent_log_lines();
        QCOMPARE(lines.size(), RECENT_LOG_CAPACITY);
        QVERIFY(lines.first().endsWith(" - WARNING - 6"));
        QVERIFY(lines.last().size() < RECENT_LOG_LINE_LENGTH + 10);
        QCOMPARE(recent_log_lines(2).size(), 2);
        // A limited request returns the newest lines, still oldest first.
        QCOMPARE(recent_log_lines(2).first(), lines[lines.size() - 2]);
        set_loglevel(LogLevel::DEBUG);
        l.debug("kept while enabled");
        QVERIFY(recent_log_lines(1).first().endsWith("ring - DEBUG - kept while enabled"));
    }

    // A masked secret never reaches standard error or the ring, nor does a longer secret
    // that contains a shorter one leave a part of itself.
    void maskedSecrets() {
        clear_recent_log_lines();
        set_loglevel(LogLevel::DEBUG);
        mask_in_log("hunter2");
        // Registered after the shorter secret on purpose: replacing hunter2 first would leave
        // "-and-more" readable behind the mask.
        mask_in_log("hunter2-and-more");
        // An empty secret must have no effect, as empty text matches at every position of a line.
        mask_in_log("");
        get_logger("mask").warning("reply: hunter2-and-more / hunter2 / hunter");
        QCOMPARE(g_lines.size(), 1);
        QVERIFY2(g_lines[0].endsWith("reply: ******** / ******** / hunter"), qPrintable(g_lines[0]));
        QVERIFY(recent_log_lines(1).first().endsWith("reply: ******** / ******** / hunter"));
    }

    void parseIsCaseSensitive() {
        QCOMPARE(parse_loglevel("DEBUG"), std::optional(LogLevel::DEBUG));
        QCOMPARE(parse_loglevel("debug"), std::nullopt);
        QCOMPARE(parse_loglevel(""), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "test_logging.moc"
