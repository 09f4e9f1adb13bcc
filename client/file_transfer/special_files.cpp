/*
 * Turns a file's type, taken from mode bits or from a local status query, into a short phrase,
 * where an empty string means no special kind was found.
 */
#include "client/file_transfer/special_files.h"

#include <filesystem>
#include <system_error>

namespace orben {

QString special_kind_of_mode(std::optional<std::uint32_t> mode) {
    // The mask drops the permission bits: 0010644 becomes 0010000, a named pipe, while 0100644
    // becomes 0100000 and falls to the default.
    if (!mode)
        return {};
    // The POSIX type bits, as SFTP version 3 carries them whatever the server's system.
    switch (*mode & 0170000) {
    case 0010000:
        return QStringLiteral("a named pipe");
    case 0020000:
        return QStringLiteral("a character device");
    case 0060000:
        return QStringLiteral("a block device");
    case 0140000:
        return QStringLiteral("a socket");
    default:
        return {};
    }
}

QString special_kind_of_local(const QString& path) {
    std::error_code ec;
    // With ec passed, a failed query throws nothing: a missing path yields not_found and so an
    // empty result.
    switch (std::filesystem::status(std::filesystem::path(path.toStdU16String()), ec).type()) {
    case std::filesystem::file_type::fifo:
        return QStringLiteral("a named pipe");
    case std::filesystem::file_type::character:
        return QStringLiteral("a character device");
    case std::filesystem::file_type::block:
        return QStringLiteral("a block device");
    case std::filesystem::file_type::socket:
        return QStringLiteral("a socket");
    default:
        return {};
    }
}

QString special_skip_reason(const QString& name, const QString& kind) {
    // Both values go in with one arg() call, so a "%2" inside name stays literal.
    return QStringLiteral("%1 is %2").arg(name, kind);
}

} // namespace orben
