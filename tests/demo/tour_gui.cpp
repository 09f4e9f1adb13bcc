/*
 * Finds and drives the client's widgets from inside its own process, by polling: a waiting caller
 * keeps the event loop turning, and a timer watches for modal dialogs. Window lookups skip hidden
 * windows and return the first match. The remaining helpers read /proc and prepare ~/.ssh.
 */
#include "tests/demo/tour_gui.h"

#include "tests/support/site.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

namespace orben::tour {

// The condition is tested before the clock, so one that already holds gives true even with a
// timeout of 0.
bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QTest::qWait(50);
    }
    return true;
}

QWidget* visible_window(const QString& object_name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == object_name)
            return w;
    return nullptr;
}

QWidget* window_with_child(const QString& child_name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->findChild<QObject*>(child_name))
            return w;
    return nullptr;
}

void on_modal_named(const QString& object_name, std::shared_ptr<bool> alive, std::function<void(QWidget*)> action) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (!*alive) {
            timer->deleteLater();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != object_name)
            return;
        // Stopped before the action, which may run an event loop of its own where another tick
        // would start the action again.
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start(100);
}

int count_processes(const QString& name) {
    int n = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        // A process that ends after the listing fails to open and is not counted. The kernel cuts
        // a program's comm to 15 characters, so a longer name finds none.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name)
            ++n;
    }
    return n;
}

bool install_known_hosts() {
    const QString ssh = QDir::home().filePath(QStringLiteral(".ssh"));
    QDir().mkpath(ssh);
    QFile::setPermissions(ssh, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString target = ssh + QStringLiteral("/known_hosts");
    // QFile::copy does not overwrite, so an existing known_hosts has to go first.
    QFile::remove(target);
    return QFile::copy(orben::test::site::known_hosts(), target);
}

} // namespace orben::tour
