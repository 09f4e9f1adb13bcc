#pragma once
// Pictures of the whole X screen for the documentation (orben_screens, orben_messages): each
// is taken once the windows on it have drawn, and a missing one marks the run failed.
#include <QString>

class QWidget;

namespace orben::tour {

class Shooter {
public:
    // Pictures go to out/<file_name.arg(name)>.png; program names the failures it prints.
    Shooter(QString out, QString file_name, QString program);

    // The whole screen once the windows have drawn.
    void shoot(const QString& name);
    // A dialog shown on its own over the windows, pictured, closed and deleted.
    void shoot_dialog(QWidget* dialog, const QString& name);
    // Marks the run failed, saying what is missing.
    void missing(const QString& what);
    [[nodiscard]] bool failed() const { return m_failed; }

private:
    QString m_out;
    QString m_file_name;
    QString m_program;
    bool m_failed = false;
};

} // namespace orben::tour
