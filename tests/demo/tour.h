#pragma once
// The scripted tour of the client inside the simulated site: it logs in to each system
// through the real login window, works in each system window by object name, and records
// one result and its screenshots per step.
#include "tests/demo/tour_evidence.h"
#include "tests/demo/tour_report.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace orben::tour {

class Tour {
public:
    // login may be null: a build without the login window reports every step unavailable.
    Tour(QWidget* login, const QString& out_dir);
    ~Tour();

    // Runs every step in order; the records are in steps().
    void run();
    const QList<StepRecord>& steps() const { return m_steps; }
    const QStringList& boxes() const { return m_boxes; }

private:
    using Step = std::function<StepResult(StepRecord&)>;
    // Runs step when every step named in needs is done; otherwise records why it did not run.
    void step(const QString& title, const QStringList& needs, const Step& body);
    bool is_done(const QString& title) const;

    StepResult log_in(StepRecord& rec, const char* button, const QString& window, const QString& tag);
    StepResult create_desktop(StepRecord& rec);
    StepResult connect_desktop(StepRecord& rec);
    StepResult share_desktop(StepRecord& rec);
    StepResult transfer_file(StepRecord& rec);
    StepResult list_instances(StepRecord& rec);
    StepResult open_console(StepRecord& rec);
    StepResult open_dashboard(StepRecord& rec);
    StepResult pull_key(StepRecord& rec);

    // Screenshot of a window, and of the whole X display (external viewers show there).
    void shoot(StepRecord& rec, QWidget* window, const QString& name);
    void shoot_display(StepRecord& rec, const QString& name);
    // The status line of a window, for failure reasons.
    static QString status_of(QWidget* window);
    QString last_box_since(qsizetype count) const;
    void answer_terms();

    QWidget* m_login;
    QDir m_out;
    QString m_desktop;                   // the desktop the tour created, "host:N"
    std::unique_ptr<SharedViewer> m_bob; // bob's viewer of the shared desktop
    QList<StepRecord> m_steps;
    QStringList m_boxes;
    QTimer m_terms_watch;
};

} // namespace orben::tour
