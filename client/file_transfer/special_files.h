#pragma once
// Files that are not data: named pipes, devices and sockets. Opening one for a transfer
// blocks (a pipe's open waits for a writer, on the server it holds up the sftp-server of
// the session and with it every request of the window) or reads without end, so a
// transfer never opens them: it skips them and says why.
#include <QString>

#include <cstdint>
#include <optional>

namespace orben {

// "a named pipe", "a character device", "a block device", "a socket"; empty for
// directories, regular files, links and an unknown mode.
[[nodiscard]] QString special_kind_of_mode(std::optional<std::uint32_t> mode);
// The same for a local path, links followed.
[[nodiscard]] QString special_kind_of_local(const QString& path);
// The queue entry's reason for a skipped special file: "NAME is a named pipe".
[[nodiscard]] QString special_skip_reason(const QString& name, const QString& kind);

} // namespace orben
