#pragma once
// The attribute record of an SFTP file; shared by the protocol engine and its callers.
#include <QString>

#include <cstdint>
#include <optional>

namespace orben {

// An SFTP attribute record; the optional fields are those the server sent (or, for
// setstat, those to change).
struct SftpAttributes {
    QString filename;                         // set by listings
    QString longname;                         // the server's ls -l style line, set by listings
    std::optional<std::uint32_t> permissions; // mode with the type bits
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> uid, gid;
    std::optional<std::int64_t> atime, mtime;

    [[nodiscard]] bool is_dir() const;
    [[nodiscard]] bool is_link() const;
    [[nodiscard]] bool is_regular() const;

    friend bool operator==(const SftpAttributes&, const SftpAttributes&) = default;
};

} // namespace orben
