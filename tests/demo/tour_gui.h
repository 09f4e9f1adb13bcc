#pragma once
// Small helpers for driving the client's real windows by object name: finding top-level
// windows, waiting while the event loop runs, counting started viewer processes.
#include <QApplication>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace orben::tour {

// Runs the event loop until condition holds; false after timeout_ms.
bool wait_until(const std::function<bool()>& condition, int timeout_ms);

// The visible top-level window with this object name, or nullptr.
QWidget* visible_window(const QString& object_name);
// The visible top-level window that has a child with this object name, or nullptr.
QWidget* window_with_child(const QString& child_name);

template <class T>
T* child(QWidget* parent, const char* name) {
    return parent ? parent->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// Runs action on the modal widget with this object name once it shows, from the event loop
// that runs it (a dialog's exec() blocks the code that opened it, so it has to be driven from
// inside). The watch ends when the action has run or when *alive turns false.
void on_modal_named(const QString& object_name, std::shared_ptr<bool> alive, std::function<void(QWidget*)> action);

// Copies the site's known_hosts to ~/.ssh, so that its hosts are known from the start, as on a
// workstation that has logged in before; false when it could not.
bool install_known_hosts();

// Processes on this machine whose command name (/proc/<pid>/comm) is name.
int count_processes(const QString& name);

} // namespace orben::tour
