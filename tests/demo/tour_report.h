#pragma once
// The tour's record: one entry per step with its outcome and screenshots, written as
// <out>/report.md with one line per step ("done", "FAILED: reason" or "not available in
// this build").
#include <QList>
#include <QString>
#include <QStringList>

namespace orben::tour {

enum class Outcome { Done, Failed, NotAvailable };

struct StepResult {
    Outcome outcome = Outcome::Done;
    QString reason; // why it failed; empty otherwise

    static StepResult done() { return {}; }
    static StepResult failed(const QString& why) { return {Outcome::Failed, why}; }
    static StepResult not_available() { return {Outcome::NotAvailable, {}}; }
};

struct StepRecord {
    QString title;
    StepResult result;
    QStringList screenshots; // file names inside the output folder
};

// The text a step's line ends with.
QString outcome_text(const StepResult& result);

// The whole report as Markdown: a heading, the steps, the message boxes the tour answered.
QString report_markdown(const QList<StepRecord>& steps, const QStringList& boxes);

// True when no step failed (steps whose windows this build lacks do not count).
bool all_passed(const QList<StepRecord>& steps);

} // namespace orben::tour
