#include "client/file_transfer/inside_folder.h"

#include "client/file_transfer/local_names.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace orben {

namespace {

// An absolute path taken apart: its root ("/", "C:", "\\server\share") and the components
// below it, with "." and ".." resolved.
struct CleanPath {
    QString root;
    QStringList components;
};

// Resolves "." and "..": above the root, ".." stays at the root, as every system does.
QStringList resolve_dots(const QStringList& parts) {
    QStringList out;
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out << part;
    }
    return out;
}

std::optional<CleanPath> clean_posix(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return CleanPath{QStringLiteral("/"), resolve_dots(path.split(QLatin1Char('/')))};
}

// Win32 trims what it opens: a single trailing dot of an inner component, every trailing
// dot and space of the last one ("..." stays a name). A component that trimming leaves
// empty or made of dots only (".. ") is one whose meaning this check does not guess.
std::optional<QStringList> trim_windows(QStringList parts) {
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QString& part = parts[i];
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        const QString before = part;
        if (i + 1 < parts.size()) {
            if (part.endsWith(QLatin1Char('.')) && !part.endsWith(QLatin1String("..")))
                part.chop(1);
        } else {
            while (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
                part.chop(1);
        }
        const bool only_dots = std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c == QLatin1Char('.'); });
        if (part != before && only_dots && !before.isEmpty())
            return std::nullopt;
    }
    return parts;
}

std::optional<CleanPath> clean_windows(QString path) {
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    CleanPath clean;
    QString rest;
    if (path.startsWith(QLatin1String("\\\\"))) {
        // "\\?\" and "\\.\" skip Win32's cleaning or open devices: no plain folder is there.
        if (path.startsWith(QLatin1String("\\\\?\\")) || path.startsWith(QLatin1String("\\\\.\\")))
            return std::nullopt;
        const QStringList unc = path.mid(2).split(QLatin1Char('\\'));
        if (unc.size() < 2 || unc[0].isEmpty() || unc[1].isEmpty())
            return std::nullopt;
        clean.root = QStringLiteral("\\\\") + unc[0] + QLatin1Char('\\') + unc[1];
        rest = unc.mid(2).join(QLatin1Char('\\'));
    } else if (path.size() >= 3 && path[0].isLetter() && path[0].unicode() < 0x80 && path[1] == QLatin1Char(':') &&
               path[2] == QLatin1Char('\\')) {
        clean.root = path.left(2);
        rest = path.mid(3);
    } else {
        return std::nullopt; // relative, drive-relative ("C:x") or relative to the current drive ("\x")
    }
    const std::optional<QStringList> trimmed = trim_windows(rest.split(QLatin1Char('\\')));
    if (!trimmed)
        return std::nullopt;
    clean.components = resolve_dots(*trimmed);
    for (const QString& part : clean.components)
        if (is_windows_device_name(part)) // Win32 turns "C:\d\CON" into the device "\\.\CON"
            return std::nullopt;
    clean.root = clean.root.toCaseFolded();
    for (QString& part : clean.components)
        part = part.toCaseFolded();
    return clean;
}

std::optional<CleanPath> clean_absolute(const QString& path, Platform platform) {
    if (path.contains(QChar(0)))
        return std::nullopt;
    return platform == Platform::WINDOWS ? clean_windows(path) : clean_posix(path);
}

} // namespace

bool lies_inside(const QString& folder, const QString& target, Platform platform) {
    const std::optional<CleanPath> base = clean_absolute(folder, platform);
    const std::optional<CleanPath> path = clean_absolute(target, platform);
    if (!base || !path || base->root != path->root || path->components.size() < base->components.size())
        return false;
    for (qsizetype i = 0; i < base->components.size(); ++i)
        if (base->components[i] != path->components[i])
            return false;
    return true;
}

} // namespace orben
