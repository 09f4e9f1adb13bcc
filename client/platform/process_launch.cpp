/*
 * Builds the "NAME=value" list a started program receives, by filtering a parent list and then
 * appending the caller's variables.
 */
#include "client/platform/process_launch.h"

#include <QProcessEnvironment>

namespace orben {

QStringList child_environment(const QStringList& parent, const QMap<QString, QString>& set) {
    QStringList result;
    for (const QString& entry : parent) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        // Dropping names found in set here keeps each from appearing twice once the loop below
        // appends them.
        if (name == QLatin1String("LD_LIBRARY_PATH") || set.contains(name))
            continue;
        result << entry;
    }
    for (auto it = set.cbegin(); it != set.cend(); ++it)
        result << it.key() + QLatin1Char('=') + it.value();
    return result;
}

QStringList launch_environment(const QMap<QString, QString>& set) {
    return child_environment(QProcessEnvironment::systemEnvironment().toStringList(), set);
}

} // namespace orben
