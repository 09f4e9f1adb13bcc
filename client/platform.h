#pragma once
// The operating system as a plain value. Decisions that differ by platform (argument lists,
// file names) take it as a parameter, so that every platform's branch runs in tests on any
// machine; only the code that actually starts programs is compiled per platform.
#include <QString>

// The program search (find_exe.h) defines Platform and current_platform() once it is part of
// the tree; until then they are defined here, the same way.
#if __has_include("client/find_exe.h")
#include "client/find_exe.h"
#else
namespace orben {

enum class Platform { LINUX, WINDOWS, MACOS, OTHER };

// The platform this binary was built for.
inline Platform current_platform() {
#if defined(_WIN32)
    return Platform::WINDOWS;
#elif defined(__APPLE__)
    return Platform::MACOS;
#elif defined(__linux__)
    return Platform::LINUX;
#else
    return Platform::OTHER;
#endif
}

} // namespace orben
#endif

namespace orben {

// "Linux", "Windows", "Darwin" as the platform names itself; "Unknown" otherwise.
inline QString platform_name(Platform p) {
    switch (p) {
    case Platform::LINUX: return QStringLiteral("Linux");
    case Platform::WINDOWS: return QStringLiteral("Windows");
    case Platform::MACOS: return QStringLiteral("Darwin");
    case Platform::OTHER: break;
    }
    return QStringLiteral("Unknown");
}

} // namespace orben
