#pragma once
// What the Properties box shows of one entry of either pane, and the permission bits in the
// forms a user reads and types: "rwxr-x---" and "0750".
#include "client/connection/sftp/sftp_attributes.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace orben {

struct FileProperties {
    QString name;
    QString path; // native separators for a local entry
    QString kind; // "File", "Folder", "Link", "Other"
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> mode; // the permission bits (07777), without the type
    QString owner, group;
    std::optional<std::int64_t> mtime, atime;
};

// A local entry as the file system reports it (the link itself for a link).
[[nodiscard]] FileProperties local_properties(const QFileInfo& info);
// A remote entry from its listing record: owner and group are the names of the server's
// long name when it has them, else the numbers.
[[nodiscard]] FileProperties remote_properties(const SftpAttributes& attributes, const QString& path);

// "rwxr-xr-x" (with s/S and t/T for the set-id and sticky bits, as ls shows them).
[[nodiscard]] QString permission_text(std::uint32_t mode);
// "0755": four octal digits.
[[nodiscard]] QString octal_text(std::uint32_t mode);
// A mode typed as one to four octal digits; nullopt for anything else.
[[nodiscard]] std::optional<std::uint32_t> parse_octal(const QString& text);

// The owner, group and others bits of Qt's permissions, and back (Qt knows no set-id bits).
[[nodiscard]] std::uint32_t mode_of(QFileDevice::Permissions permissions);
[[nodiscard]] QFileDevice::Permissions permissions_of(std::uint32_t mode);

// Owner and group in an "ls -l" style long name; empty when it has none.
[[nodiscard]] std::pair<QString, QString> longname_owner_group(const QString& longname);

// "2027-01-02 06:00:00" in local time; empty without a time.
[[nodiscard]] QString time_text(std::optional<std::int64_t> seconds);

} // namespace orben
