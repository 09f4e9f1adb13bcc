#include "client/file_transfer/safe_path.h"

#include "client/crypto/digest.h"
#include "client/file_transfer/inside_folder.h"
#include "client/file_transfer/local_names.h"

namespace orben {

namespace {
// dir and name joined by '/', which every platform's file calls accept. Not QDir::filePath:
// that returns name alone when name is absolute on the running system ("C:x" on Windows).
QString join_local(const QString& dir, const QString& name, Platform platform) {
    const bool ends_with_separator =
        dir.endsWith(QLatin1Char('/')) || (platform == Platform::WINDOWS && dir.endsWith(QLatin1Char('\\')));
    return ends_with_separator ? dir + name : dir + QLatin1Char('/') + name;
}
} // namespace

bool is_safe_entry_name(const QString& name, Platform platform) { return !unusable_name_reason(name, platform); }

namespace {

// File systems take names of at most 255 bytes (Linux, macOS) or 255 UTF-16 units
// (Windows); UTF-8 bytes are the stricter count for every name.
constexpr qsizetype kMaxNameBytes = 255;

// ".NAME.orben-KIND", or where that would not fit ".orben-KIND-" and 32 hex digits of the
// SHA-256 of the name: as hidden, as recognisable, and the same for the same name.
QString temporary_name(const QString& name, QLatin1String kind) {
    const QString plain = QLatin1Char('.') + name + QStringLiteral(".orben-") + kind;
    if (plain.toUtf8().size() <= kMaxNameBytes)
        return plain;
    const QByteArray hash = crypto::sha256({name.toUtf8()}).toHex().left(32);
    return QStringLiteral(".orben-") + kind + QLatin1Char('-') + QString::fromLatin1(hash);
}

} // namespace

QString partial_name(const QString& name) { return temporary_name(name, QLatin1String("part")); }
QString segments_name(const QString& name) { return temporary_name(name, QLatin1String("segments")); }
QString record_name(const QString& name) { return temporary_name(name, QLatin1String("record")); }

std::optional<QString> safe_local_child(const QString& dir, const QString& name, Platform platform) {
    return download_target(dir, dir, name, platform).path;
}

LocalTarget download_target(const QString& chosen_folder, const QString& local_dir, const QString& name,
                            Platform platform) {
    if (const std::optional<QString> reason = unusable_name_reason(name, platform))
        return {std::nullopt, *reason};
    const QString path = join_local(local_dir, name, platform);
    // The name rules should make this impossible; this check holds even if they miss a form.
    if (!lies_inside(chosen_folder, path, platform))
        return {std::nullopt, QStringLiteral("%1 would lie outside the folder %2").arg(path, chosen_folder)};
    return {path, {}};
}

QString remote_basename(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return {};
    // Without a slash lastIndexOf() gives -1, so mid(0) returns the whole name.
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString remote_join(const QString& dir, const QString& name) {
    // Adding a slash here would turn a relative name into one below the root.
    if (dir.isEmpty())
        return name;
    if (dir.endsWith(QLatin1Char('/')))
        return dir + name;
    return dir + QLatin1Char('/') + name;
}

QString remote_parent(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    // Covers both "/a" (index 0) and a name without a slash (-1).
    if (slash <= 0)
        return QStringLiteral("/");
    return p.left(slash);
}

} // namespace orben
