/*
 * Reads the Caps Lock state out of xset's text output, keeping "not reported" (no value) apart
 * from "off".
 */
#include "client/connection/key/yubikey.h"

#include <QRegularExpression>
#include <QStringList>

namespace orben {

std::optional<bool> parse_xset_capslock(const QByteArray& output) {
    const QString text = QString::fromUtf8(output);
    static const QString field = QStringLiteral("Caps Lock:");
    const qsizetype at = text.indexOf(field);
    if (at < 0)
        return std::nullopt;
    // Splitting on white space skips the padding: "Caps Lock:   on    01:" gives "on" first. Any
    // other word, or none, yields false.
    const QStringList words = text.mid(at + field.size()).split(QRegularExpression(QStringLiteral("\\s+")),
                                                                 Qt::SkipEmptyParts);
    return !words.isEmpty() && words.first() == QLatin1String("on");
}

} // namespace orben
