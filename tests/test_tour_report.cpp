// The tour's report: one line per step, failures with their reason on that line.
#include "tests/demo/tour_report.h"

#include <QTest>

using namespace orben::tour;

// Covers the step that words an outcome, the step that lays out the whole report, and the verdict
// over a run. Each test passes values in directly, so no tour has to run.
class TestTourReport : public QObject {
    Q_OBJECT
private slots:
    // The outcome travels as an int, a type Qt Test already knows, and the test casts it back to
    // Outcome before the call.
    void outcomeText_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");
        QTest::newRow("done") << int(Outcome::Done) << QString() << "done";
        QTest::newRow("missing") << int(Outcome::NotAvailable) << QString() << "not available in this build";
        QTest::newRow("failed") << int(Outcome::Failed) << "no window"
                                << "FAILED: no window";
        // A reason spread over lines would split the step's line in the report.
        QTest::newRow("multi-line") << int(Outcome::Failed) << "box\n  \"Host unreachable\"\n"
                                    << "FAILED: box \"Host unreachable\"";
        // A reason made of blanks counts as no reason: once the blanks are dropped nothing is
        // left, so the fallback text appears after "FAILED: ".
        QTest::newRow("no reason") << int(Outcome::Failed) << " "
                                   << "FAILED: no reason given";
    }
    void outcomeText() {
        QFETCH(int, outcome);
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        QCOMPARE(outcome_text(StepResult{Outcome(outcome), reason}), expected);
    }

    void reportHasOneLinePerStepAndTheBoxes() {
        // The second step's reason contains a line break and the later steps have no pictures, so
        // their lines must end without parentheses.
        const QList<StepRecord> steps{
            {"Log in to Pallix", StepResult::done(), {"login_pallix.png", "window_pallix.png"}},
            {"Create a desktop", StepResult::failed("no new\ndesktop"), {}},
            {"Log in to Tessik", StepResult::not_available(), {}},
        };
        const QString md = report_markdown(steps, {"Warning: line one\nline two"});
        const QStringList lines = md.split('\n');
        // QStringList::contains compares whole elements, so a step broken over two lines or
        // carrying extra text fails here.
        QVERIFY(lines.contains("1. Log in to Pallix: done (login_pallix.png, window_pallix.png)"));
        QVERIFY(lines.contains("2. Create a desktop: FAILED: no new desktop"));
        QVERIFY(lines.contains("3. Log in to Tessik: not available in this build"));
        QVERIFY(lines.contains("- Warning: line one line two"));
    }

    void passesUnlessAStepFailed() {
        // A step that is not available does not spoil the run; a failed one does.
        QVERIFY(all_passed({{"a", StepResult::done(), {}}, {"b", StepResult::not_available(), {}}}));
        QVERIFY(!all_passed({{"a", StepResult::done(), {}}, {"b", StepResult::failed("x"), {}}}));
    }
};

QTEST_GUILESS_MAIN(TestTourReport)
#include "test_tour_report.moc"
