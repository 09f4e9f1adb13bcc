/*
 * Fills one FileProperties record from a local QFileInfo or a remote listing record, and converts
 * permission bits between number, text and Qt's flags. The functions keep no state between calls;
 * permission_text(), mode_of() and permissions_of() share the table kBits. What a source does not
 * tell stays unset or empty instead of becoming zero.
 */
#include "client/file_transfer/file_properties.h"

#include <QDateTime>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

namespace orben {

namespace {
// The type is a value to compare whole after masking, not a set of flags: kLink contains the bit
// of kRegular.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kDir = 0040000;
constexpr std::uint32_t kLink = 0120000;
constexpr std::uint32_t kRegular = 0100000;

// Qt's owner/group/other flags against the POSIX bits, in the order ls prints them.
struct Bit {
    std::uint32_t mode;
    QFileDevice::Permission qt;
};
// permission_text() relies on this order: three bits per class, read, write, execute.
constexpr Bit kBits[] = {
    {0400, QFileDevice::ReadOwner}, {0200, QFileDevice::WriteOwner}, {0100, QFileDevice::ExeOwner},
    {0040, QFileDevice::ReadGroup}, {0020, QFileDevice::WriteGroup}, {0010, QFileDevice::ExeGroup},
    {0004, QFileDevice::ReadOther}, {0002, QFileDevice::WriteOther}, {0001, QFileDevice::ExeOther},
};
} // namespace

FileProperties local_properties(const QFileInfo& info) {
    FileProperties p;
    p.name = info.fileName();
    p.path = QDir::toNativeSeparators(info.absoluteFilePath());
    // The link test comes first because isDir() and isFile() answer for a link's target.
    p.kind = info.isSymLink() ? QCoreApplication::translate("orben::PropertiesDialog", "Link")
             : info.isDir()   ? QCoreApplication::translate("orben::PropertiesDialog", "Folder")
             : info.isFile()  ? QCoreApplication::translate("orben::PropertiesDialog", "File")
                              : QCoreApplication::translate("orben::PropertiesDialog", "Other");
    if (!info.isDir())
        p.size = std::uint64_t(info.size());
    p.mode = mode_of(info.permissions());
    p.owner = info.owner();
    p.group = info.group();
    if (const QDateTime t = info.lastModified(); t.isValid())
        p.mtime = t.toSecsSinceEpoch();
    if (const QDateTime t = info.lastRead(); t.isValid())
        p.atime = t.toSecsSinceEpoch();
    return p;
}

FileProperties remote_properties(const SftpAttributes& a, const QString& path) {
    FileProperties p;
    p.name = a.filename;
    p.path = path;
    // Without permissions the type is 0, so the kind becomes "Other" and the size is still taken
    // over.
    const std::uint32_t type = a.permissions.value_or(0) & kTypeMask;
    p.kind = type == kDir       ? QCoreApplication::translate("orben::PropertiesDialog", "Folder")
             : type == kLink    ? QCoreApplication::translate("orben::PropertiesDialog", "Link")
             : type == kRegular ? QCoreApplication::translate("orben::PropertiesDialog", "File")
                                : QCoreApplication::translate("orben::PropertiesDialog", "Other");
    if (type != kDir)
        p.size = a.size;
    // Drops the type bits: 0100644 becomes 0644.
    if (a.permissions)
        p.mode = *a.permissions & 07777;
    auto [owner, group] = longname_owner_group(a.longname);
    // Owner and group each fall back on their own, to the number and then to an empty text.
    p.owner = !owner.isEmpty() ? owner : a.uid ? QString::number(*a.uid) : QString();
    p.group = !group.isEmpty() ? group : a.gid ? QString::number(*a.gid) : QString();
    p.mtime = a.mtime;
    p.atime = a.atime;
    return p;
}

QString permission_text(std::uint32_t mode) {
    QString t;
    // One character is added per bit, so the length so far is the bit's index and its remainder by
    // 3 picks the letter. 0754 gives "rwxr-xr--".
    for (const Bit& b : kBits)
        t += (mode & b.mode) ? QLatin1Char("rwx"[t.size() % 3]) : QLatin1Char('-');
    // The special bits show in the execute places.
    auto special = [&t](int at, bool set, char with_exec, char without) {
        if (set)
            t[at] = QLatin1Char(t[at] == QLatin1Char('x') ? with_exec : without);
    };
    // Places 2, 5 and 8 are the execute places of owner, group and others. 04755 gives
    // "rwsr-xr-x", and 04644 gives "rwSr--r--" because the owner cannot execute.
    special(2, mode & 04000, 's', 'S');
    special(5, mode & 02000, 's', 'S');
    special(8, mode & 01000, 't', 'T');
    return t;
}

QString octal_text(std::uint32_t mode) { return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0')); }

// Spaces around the digits are allowed. "755" gives 0755 and "788" gives nullopt; four digits at
// most keep the result within 07777.
std::optional<std::uint32_t> parse_octal(const QString& text) {
    static const QRegularExpression octal(QStringLiteral("^[0-7]{1,4}$"));
    const QString t = text.trimmed();
    if (!octal.match(t).hasMatch())
        return std::nullopt;
    return t.toUInt(nullptr, 8);
}

// Only the flags in kBits count, so Qt's separate flags for the current user are ignored.
std::uint32_t mode_of(QFileDevice::Permissions permissions) {
    std::uint32_t mode = 0;
    for (const Bit& b : kBits)
        if (permissions.testFlag(b.qt))
            mode |= b.mode;
    return mode;
}

// Bits outside the nine in kBits are lost: 04755 comes back from mode_of() as 0755.
QFileDevice::Permissions permissions_of(std::uint32_t mode) {
    QFileDevice::Permissions p;
    for (const Bit& b : kBits)
        if (mode & b.mode)
            p |= b.qt;
    return p;
}

std::pair<QString, QString> longname_owner_group(const QString& longname) {
    // "-rw-r--r--    1 alice    users        12 Jan  2 06:00 name": links, owner, group.
    const QStringList fields = longname.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The first field must hold the type character and nine permission characters. Spaces in the
    // file name only add fields at the end, so places 2 and 3 do not move.
    if (fields.size() < 4 || fields[0].size() < 10)
        return {};
    return {fields[2], fields[3]};
}

// Zero is a real time, the start of the epoch; only nullopt gives an empty text.
QString time_text(std::optional<std::int64_t> seconds) {
    if (!seconds)
        return {};
    return QDateTime::fromSecsSinceEpoch(*seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace orben
