#pragma once
// What a pane shows of one directory entry, made where the entry is read: a remote listing
// turns its entries into rows on the browse thread, so the window's thread only places them.
#include <QString>

#include <cstdint>
#include <optional>

namespace orben {

struct FileRow {
    QString name;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> mtime;
    bool is_dir = false;
    std::optional<double> number; // the name read as a decimal number, when it is one
    // A link: where it leads ("link to /data"), or why it cannot be followed ("link to x:
    // target missing", "link to a: link loop"; then broken is set). Empty for anything else.
    QString note;
    bool broken = false;
};

[[nodiscard]] FileRow make_file_row(const QString& name, std::optional<std::uint64_t> size,
                                    std::optional<std::int64_t> mtime, bool is_dir);

} // namespace orben
