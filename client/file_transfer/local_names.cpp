/*
 * Decides whether a name can serve as a file name on a platform, and words the refusal when it
 * cannot. unusable_name_reason applies the rules for every platform first and adds the Windows set
 * only for Platform::WINDOWS; the first rule that fails supplies the text. Nothing here touches
 * the disk, so the Windows rules give the same answer on any machine.
 */
#include "client/file_transfer/local_names.h"

#include <QStringList>

namespace orben {

namespace {

// A name as it may be shown to the user: control characters would garble the queue's line.
QString shown(const QString& name) {
    QString out = name;
    for (QChar& c : out)
        if (c.unicode() < 0x20)
            c = QChar::ReplacementCharacter;
    return out;
}

std::optional<QString> portable_reason(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("the server sent an empty name");
    // Only these two exact names are refused; "..." passes here, and on Windows the trailing-dot
    // rule catches it.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("%1 names a folder itself, not an entry in it").arg(name);
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("%1 contains a path separator").arg(shown(name));
    if (name.contains(QChar(0)))
        return QStringLiteral("%1 contains a NUL character").arg(shown(name));
    return std::nullopt;
}

// Expects a name that portable_reason has passed. After the loop no character below 0x20 is left,
// so the later messages can show name unfiltered.
std::optional<QString> windows_reason(const QString& name) {
    static const QString kForbidden = QStringLiteral("<>:\"/\\|?*");
    for (const QChar c : name) {
        if (c.unicode() < 0x20)
            return QStringLiteral("%1 contains a control character, which Windows does not allow in a file name")
                .arg(shown(name));
        if (kForbidden.contains(c))
            return QStringLiteral("%1 contains '%2', which Windows does not allow in a file name").arg(name, c);
    }
    // Windows drops a trailing dot or space when it opens the file: "a." would write "a".
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("%1 ends with a dot or a space, which Windows drops from file names").arg(name);
    if (is_windows_device_name(name))
        return QStringLiteral("%1 is a reserved device name on Windows").arg(name);
    return std::nullopt;
}

} // namespace

bool is_windows_device_name(const QString& name) {
    // The device is chosen by the part before the first dot, trailing spaces ignored.
    QString base = name.section(QLatin1Char('.'), 0, 0);
    // "aux .txt" gives "aux " as its first part, the loop leaves "aux", and upper-casing makes it
    // match the list.
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    base = base.toUpper();
    static const QStringList kFixed = {QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
                                       QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (kFixed.contains(base))
        return true;
    // Exactly four characters: this keeps at(3) valid and lets "COM" and "COM10" pass as ordinary
    // names.
    if (base.size() != 4 || !(base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return false;
    const char16_t digit = base.at(3).unicode();
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

std::optional<QString> unusable_name_reason(const QString& name, Platform platform) {
    if (auto reason = portable_reason(name))
        return reason;
    if (platform == Platform::WINDOWS)
        return windows_reason(name);
    return std::nullopt;
}

} // namespace orben
