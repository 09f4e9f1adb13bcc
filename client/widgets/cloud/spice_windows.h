#pragma once
// The Windows viewer lookup: the program registered for VirtViewer's .vv files.
#include <QString>

#include <optional>

namespace orben {

// The viewer's path from the default value of HKEY_LOCAL_MACHINE\<VIRTVIEWER_REGISTRY_KEY>
// (parse_virtviewer_command); nothing when the key or value cannot be read or is empty.
// Compiled on Windows only.
std::optional<QString> find_spiceexec_win();

} // namespace orben
