// macOS: dyld names the executable; realpath resolves the links a launcher may have used.
#include "client/platform/program_directory.h"

#include <QFileInfo>

#include <mach-o/dyld.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace orben {

std::optional<QString> program_directory_from_system() {
    std::uint32_t size = 1024;
    std::vector<char> buffer(size);
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) { // size now holds what is needed
        buffer.resize(size);
        if (_NSGetExecutablePath(buffer.data(), &size) != 0)
            return std::nullopt;
    }
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(buffer.data(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return QFileInfo(QString::fromUtf8(resolved.get())).absolutePath();
}

} // namespace orben
