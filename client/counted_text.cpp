#include "client/counted_text.h"

#include <QCoreApplication>

namespace orben {

QString counted(const char* context, const char* text, int n) {
    QString s = QCoreApplication::translate(context, text, nullptr, n);
    // No translation loaded: the source text is English with "(s)" for the plural ending.
    if (s.contains(QLatin1String("(s)")))
        s.replace(QLatin1String("(s)"), n == 1 ? QString() : QStringLiteral("s"));
    return s;
}

} // namespace orben
