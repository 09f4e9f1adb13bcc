// The logging facility: registry, levels and the line format.
#include "client/logging.h"

#include <QRegularExpression>
#include <QTest>

using namespace orben;

namespace {
QStringList g_lines;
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
    void cleanup() { qInstallMessageHandler(nullptr); }

    void sameNameSameLogger() {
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
        get_logger("fmt").log(LogLevel(level), "hello %s");
        QCOMPARE(g_lines.size(), 1);
        static const QRegularExpression re(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - fmt - (\w+) - hello %s$)");
        const auto m = re.match(g_lines.first());
        QVERIFY2(m.hasMatch(), qPrintable(g_lines.first()));
        QCOMPARE(m.captured(1), name);
    }

    void levelReachesOldAndNewLoggers() {
        const Logger& old = get_logger("before");
        set_loglevel(LogLevel::WARNING);
        const Logger& fresh = get_logger("after");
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

    void parseIsCaseSensitive() {
        QCOMPARE(parse_loglevel("DEBUG"), std::optional(LogLevel::DEBUG));
        QCOMPARE(parse_loglevel("debug"), std::nullopt);
        QCOMPARE(parse_loglevel(""), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "test_logging.moc"
