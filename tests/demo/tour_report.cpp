/*
 * Turns the recorded steps into the report's text and the overall verdict. Each step becomes one
 * numbered line, whose ending comes from its outcome. The functions only read the records and keep
 * no state between calls.
 */
#include "tests/demo/tour_report.h"

#include <algorithm>

namespace orben::tour {

QString outcome_text(const StepResult& result) {
    switch (result.outcome) {
    case Outcome::Done:
        return QStringLiteral("done");
    case Outcome::NotAvailable:
        return QStringLiteral("not available in this build");
    case Outcome::Failed:
        break;
    }
    // One line per step: a reason with line breaks would break the report's layout.
    QString reason = result.reason.simplified();
    if (reason.isEmpty())
        reason = QStringLiteral("no reason given");
    return QStringLiteral("FAILED: ") + reason;
}

QString report_markdown(const QList<StepRecord>& steps, const QStringList& boxes) {
    QString out = QStringLiteral("# ORBEN Client tour\n\n");
    int n = 0;
    for (const StepRecord& step : steps) {
        // Title and outcome go in through one arg call, so a "%3" inside a title stays as text. A
        // third step "Log in" with the picture a.png gives "3. Log in: done (a.png)".
        out += QStringLiteral("%1. %2: %3").arg(++n).arg(step.title, outcome_text(step.result));
        if (!step.screenshots.isEmpty())
            out += QStringLiteral(" (") + step.screenshots.join(QStringLiteral(", ")) + QLatin1Char(')');
        out += QLatin1Char('\n');
    }
    if (!boxes.isEmpty()) {
        out += QStringLiteral("\n## Message boxes answered\n\n");
        for (const QString& box : boxes)
            out += QStringLiteral("- ") + box.simplified() + QLatin1Char('\n');
    }
    return out;
}

bool all_passed(const QList<StepRecord>& steps) {
    // An empty list counts as passed, since it holds no failed step.
    return std::none_of(steps.begin(), steps.end(),
                        [](const StepRecord& s) { return s.result.outcome == Outcome::Failed; });
}

} // namespace orben::tour
