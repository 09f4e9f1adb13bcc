/*
 * Asks Qt for the directory once an application object exists, and the platform lookup before that
 * or when Qt's answer is empty.
 */
#include "client/platform/program_directory.h"

#include <QCoreApplication>

namespace orben {

std::optional<QString> program_directory() {
    if (QCoreApplication::instance()) {
        const QString dir = QCoreApplication::applicationDirPath();
        if (!dir.isEmpty())
            return dir;
    }
    return program_directory_from_system();
}

} // namespace orben
