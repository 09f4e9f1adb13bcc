#pragma once
// The rules a remote entry's name must meet before it becomes the name of a local file. A
// server may send any byte string as a name; on the machine the file lands on some of them
// are not names at all: "..", "a/b", and on Windows "CON" (the console), "C:x" (a path on
// drive C) or "a:b" (a hidden stream of the file a). Each refusal carries its reason, which
// the transfer queue shows.
#include "client/platform/find_exe.h" // Platform

#include <QString>

#include <optional>

namespace orben {

// Why name cannot be the name of a file in a folder on platform; nullopt when it can.
// Everywhere: empty, ".", "..", a '/' or a NUL. On Windows also: a reserved device name
// (see below), any of < > : " / \ | ? *, a control character (1-31), a trailing dot or space.
[[nodiscard]] std::optional<QString> unusable_name_reason(const QString& name, Platform platform);

// True when Windows opens a device instead of a file under this name: CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with the superscript digits ¹ ² ³, which Windows
// counts as digits here), in any case, with or without an extension ("nul.txt", "Com1 .log").
[[nodiscard]] bool is_windows_device_name(const QString& name);

} // namespace orben
