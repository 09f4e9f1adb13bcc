// Linux: the kernel names the running executable in /proc/self/exe.
#include "client/platform/program_directory.h"

#include <QFileInfo>

namespace orben {

std::optional<QString> program_directory_from_system() {
    // symLinkTarget is empty when /proc is not mounted (a bare chroot or container).
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (exe.isEmpty())
        return std::nullopt;
    // A replaced executable reads "/path/orben-client (deleted)": its directory is still right.
    return QFileInfo(exe).absolutePath();
}

} // namespace orben
