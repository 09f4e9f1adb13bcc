/*
 * Grabs the primary screen into PNG files and keeps one flag that turns true on the first failure
 * and is not cleared again. A dialog takes the same route as a window, with showing and deleting
 * added around it.
 */
#include "tests/demo/screen_shooter.h"

#include "tests/demo/tour_gui.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdio>

namespace orben::tour {

Shooter::Shooter(QString out, QString file_name, QString program)
    : m_out(std::move(out)), m_file_name(std::move(file_name)), m_program(std::move(program)) {}

void Shooter::shoot(const QString& name) {
    // The condition never holds, so this waits out the full 700 ms.
    wait_until([] { return false; }, 700);
    // With the pattern "screen_%1_1366x768_s2" and the name "login" the file is
    // screen_login_1366x768_s2.png.
    const QString path = QDir(m_out).filePath(m_file_name.arg(name) + QStringLiteral(".png"));
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && screen->grabWindow(0).save(path))
        std::printf("%s\n", qPrintable(path));
    else
        missing(QStringLiteral("no picture of ") + name);
}

void Shooter::shoot_dialog(QWidget* dialog, const QString& name) {
    dialog->show();
    shoot(name);
    dialog->close();
    // The dialog must come from new, and the caller must not touch it afterwards.
    delete dialog;
}

void Shooter::missing(const QString& what) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(m_program), qPrintable(what));
    m_failed = true;
}

} // namespace orben::tour
