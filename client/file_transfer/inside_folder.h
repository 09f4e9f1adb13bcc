#pragma once
// The last check before a download writes: does the local target lie inside the folder the
// user chose? It judges the path as the target platform's file system would resolve it,
// without touching the disk, so that Windows forms ("C:x", "\\server\share\x", "\x") are
// judged the same way on every machine that runs the tests.
#include "client/platform/find_exe.h" // Platform

#include <QString>

namespace orben {

// True when target, made absolute and cleaned as platform resolves paths, is folder itself
// or lies below it. A path whose absolute form depends on state the check cannot see (a
// relative path, Windows' per-drive current directory in "C:x", the current drive in "\x")
// and Windows' device and verbatim forms ("\\.\", "\\?\", a device name such as "CON" in
// any component) are never inside. Windows compares without regard to case.
[[nodiscard]] bool lies_inside(const QString& folder, const QString& target, Platform platform);

} // namespace orben
