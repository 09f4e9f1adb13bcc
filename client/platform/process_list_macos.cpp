// macOS: libproc lists the process ids; proc_pidinfo gives name, parent and state.
#include "client/platform/process_list.h"

#include <libproc.h>
#include <sys/proc.h>
#include <sys/proc_info.h>
#include <unistd.h>

namespace orben {

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> result;
    const int count = proc_listallpids(nullptr, 0);
    if (count <= 0)
        return result;
    std::vector<pid_t> pids(static_cast<size_t>(count) + 64);
    const int got = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    for (int i = 0; i < got; ++i) {
        struct proc_bsdinfo bsd {};
        if (proc_pidinfo(pids[i], PROC_PIDTBSDINFO, 0, &bsd, sizeof(bsd)) != sizeof(bsd))
            continue; // ended meanwhile, or not ours to read
        ProcessInfo info;
        info.pid = pids[i];
        info.ppid = bsd.pbi_ppid;
        // pbi_name holds the longer name when the kernel has one; pbi_comm is cut short.
        info.name = QString::fromUtf8(bsd.pbi_name[0] ? bsd.pbi_name : bsd.pbi_comm);
        info.zombie = bsd.pbi_status == SZOMB;
        result.push_back(std::move(info));
    }
    return result;
}

qint64 current_pid() { return static_cast<qint64>(::getpid()); }

} // namespace orben
