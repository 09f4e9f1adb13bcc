#include "client/file_transfer/safe_path.h"

#include <QDir>

namespace orben {

bool is_safe_entry_name(const QString& name, Platform platform) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (platform == Platform::WINDOWS && name.contains(QLatin1Char('\\')))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString partial_name(const QString& name) { return QLatin1Char('.') + name + QStringLiteral(".orben-part"); }
QString segments_name(const QString& name) { return QLatin1Char('.') + name + QStringLiteral(".orben-segments"); }
QString record_name(const QString& name) { return QLatin1Char('.') + name + QStringLiteral(".orben-record"); }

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
