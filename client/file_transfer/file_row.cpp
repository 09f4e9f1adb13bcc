#include "client/file_transfer/file_row.h"

namespace orben {

namespace {
// Whether text could read as a number at all (digits, a sign, a point, "inf" or "nan"):
// most names start with a letter, and parsing each of 100,000 of them costs more than
// everything else a row needs.
bool may_be_number(const QString& name) {
    for (const QChar c : name) {
        if (c.isSpace())
            continue;
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.' || u == u'i' || u == u'I' || u == u'n' ||
               u == u'N';
    }
    return false;
}
} // namespace

FileRow make_file_row(const QString& name, std::optional<std::uint64_t> size, std::optional<std::int64_t> mtime,
                      bool is_dir) {
    FileRow r{name, size, mtime, is_dir, std::nullopt, {}, false};
    if (!may_be_number(name))
        return r;
    bool ok = false;
    const double n = name.trimmed().toDouble(&ok);
    if (ok)
        r.number = n;
    return r;
}

} // namespace orben
