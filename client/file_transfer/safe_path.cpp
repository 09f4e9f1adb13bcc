#include "client/file_transfer/safe_path.h"

#include "client/crypto/digest.h"

#include <QDir>

namespace orben {

bool is_safe_entry_name(const QString& name, Platform platform) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (platform == Platform::WINDOWS && name.contains(QLatin1Char('\\')))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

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
    if (!is_safe_entry_name(name, platform))
        return std::nullopt;
    return QDir(dir).filePath(name);
}

QString remote_basename(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return {};
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString remote_join(const QString& dir, const QString& name) {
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
    if (slash <= 0)
        return QStringLiteral("/");
    return p.left(slash);
}

} // namespace orben
