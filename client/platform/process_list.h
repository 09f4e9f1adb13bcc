#pragma once
// A listing of every process on the machine, of every user, with names and parents; the
// single-instance check works on it. One implementation per platform
// (process_list_linux.cpp, process_list_windows.cpp, process_list_macos.cpp).
#include <QString>

#include <vector>

namespace orben {

struct ProcessInfo {
    qint64 pid = 0;
    qint64 ppid = 0;
    QString name;        // the executable's name as the platform reports it
    bool zombie = false; // ended, not yet reaped by its parent
};

// Processes that vanish or may not be read while the listing is taken are left out.
std::vector<ProcessInfo> list_processes();

// The id of the calling process.
qint64 current_pid();

} // namespace orben
