// Windows: a Toolhelp snapshot lists every process with its executable name and parent.
#include "client/platform/process_list.h"

#include <windows.h>
#include <tlhelp32.h>

namespace orben {

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> result;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // Failure is signalled by INVALID_HANDLE_VALUE, not null, and reaches the caller as an empty
    // list.
    if (snapshot == INVALID_HANDLE_VALUE)
        return result;
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // A fresh info per entry; zombie keeps its default of false, since the snapshot reports no
        // such state.
        ProcessInfo info;
        info.pid = entry.th32ProcessID;
        info.ppid = entry.th32ParentProcessID;
        info.name = QString::fromWCharArray(entry.szExeFile);
        result.push_back(std::move(info));
    }
    CloseHandle(snapshot);
    return result;
}

qint64 current_pid() { return static_cast<qint64>(GetCurrentProcessId()); }

} // namespace orben
