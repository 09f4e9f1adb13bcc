#pragma once
// The operating system as a plain value (Platform) and its name. Decisions that differ by
// platform (argument lists, file names) take it as a parameter, so that every platform's
// branch runs in tests on any machine; only the code that starts programs is compiled per
// platform.
#include <QString>

// Platform and current_platform() come with the program search, which needs them first.
#include "client/platform/find_exe.h"

namespace orben {

// "Linux", "Windows", "Darwin" as the platform names itself; "Unknown" otherwise.
inline QString platform_name(Platform p) {
    switch (p) {
    case Platform::LINUX:
        return QStringLiteral("Linux");
    case Platform::WINDOWS:
        return QStringLiteral("Windows");
    case Platform::MACOS:
        return QStringLiteral("Darwin");
    case Platform::OTHER:
        break;
    }
    return QStringLiteral("Unknown");
}

// The file name that opens the system's empty device: reads give end of file at once,
// writes vanish. "NUL" on Windows (where "/dev/null" would be a path on the current
// drive), "/dev/null" elsewhere.
inline const char* null_device(Platform p) { return p == Platform::WINDOWS ? "NUL" : "/dev/null"; }

} // namespace orben
