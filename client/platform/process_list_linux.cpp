// Linux: /proc/<pid>/stat gives name, state and parent of every process.
#include "client/platform/process_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace orben {
namespace {

// The kernel's process name (comm) is cut at 15 characters; a longer name is taken from the
// first argument of the command line when that starts with the cut name.
QString full_name(const QString& pid, const QString& comm) {
    if (comm.size() < 15)
        return comm;
    QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
    if (!f.open(QIODevice::ReadOnly))
        return comm;
    const QByteArray args = f.read(4096);
    const QString argv0 = QFileInfo(QString::fromLocal8Bit(args.left(args.indexOf('\0')))).fileName();
    return argv0.startsWith(comm) ? argv0 : comm;
}

bool read_process(const QString& pid, ProcessInfo& out) {
    QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    // "<pid> (<comm>) <state> <ppid> ..."; comm may itself hold blanks and parentheses.
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
    if (rest.size() < 2)
        return false;
    bool ok = false;
    out.pid = pid.toLongLong(&ok);
    if (!ok)
        return false;
    out.ppid = rest[1].toLongLong(&ok);
    if (!ok)
        return false;
    out.zombie = rest[0] == "Z";
    out.name = full_name(pid, QString::fromLocal8Bit(stat.mid(open + 1, close - open - 1)));
    return true;
}

} // namespace

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> result;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        ProcessInfo info;
        if (numeric && read_process(entry, info))
            result.push_back(std::move(info));
    }
    return result;
}

qint64 current_pid() { return static_cast<qint64>(::getpid()); }

} // namespace orben
