#pragma once
// Where the running program's executable lies. The client needs it before the application
// object exists (to tell an installed package from a build tree, and so its version), and a
// program started from a shortcut or a file manager has some other current directory, so
// the current directory is never taken for it.
#include <QString>

#include <optional>

namespace orben {

// The directory of the running executable as the system reports it (Linux: /proc/self/exe;
// Windows: GetModuleFileNameW; macOS: _NSGetExecutablePath, links resolved); nullopt when
// the system cannot say. Works at any time, with or without an application object.
[[nodiscard]] std::optional<QString> program_directory_from_system();

// The program's directory: QCoreApplication::applicationDirPath() once the application
// object exists, program_directory_from_system() before; nullopt when neither can tell.
[[nodiscard]] std::optional<QString> program_directory();

} // namespace orben
