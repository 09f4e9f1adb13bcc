// Windows: the module file name of the process's executable.
#include "client/platform/program_directory.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <vector>

namespace orben {

std::optional<QString> program_directory_from_system() {
    // A path can exceed MAX_PATH (up to 32767 characters); the call fills the whole buffer
    // when it was too short, so the buffer grows until the name fits.
    for (DWORD size = MAX_PATH; size <= 65536; size *= 2) {
        std::vector<wchar_t> buffer(size);
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0)
            return std::nullopt;
        if (length < size) {
            const QString exe = QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(length)));
            return QFileInfo(exe).absolutePath();
        }
    }
    return std::nullopt;
}

} // namespace orben
