#pragma once
// Small helpers for driving the client's real windows by object name: finding top-level
// windows, waiting while the event loop runs, counting started viewer processes.
#include <QApplication>
#include <QString>
#include <QWidget>

#include <functional>

namespace orben::tour {

// Runs the event loop until condition holds; false after timeout_ms.
bool wait_until(const std::function<bool()>& condition, int timeout_ms);

// The visible top-level window with this object name, or nullptr.
QWidget* visible_window(const QString& object_name);
// The visible top-level window that has a child with this object name, or nullptr.
QWidget* window_with_child(const QString& child_name);

template <class T> T* child(QWidget* parent, const char* name) {
    return parent ? parent->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// Processes on this machine whose command name (/proc/<pid>/comm) is name.
int count_processes(const QString& name);

} // namespace orben::tour
