#pragma once
// The operating system as a plain value. Decisions that differ by platform (argument lists,
// file names) take it as a parameter, so that every platform's branch runs in tests on any
// machine; only the code that actually starts programs is compiled per platform.
#include <QString>

namespace orben {

enum class Platform { LINUX, WINDOWS, MACOS, OTHER };

// The platform this binary was built for.
constexpr Platform current_platform() {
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
