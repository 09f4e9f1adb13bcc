#include "client/program_lookup.h"

#include "client/constants.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace orben {

// The search path first, then the places the client ships programs in: the unpack directory
// (the working directory outside a package) and ORBEN_HOME/binaries.
QString locate_program(const QString& name) {
    const QString on_path = QStandardPaths::findExecutable(name);
    if (!on_path.isEmpty())
        return on_path;
    const QString unpack = running_from_package() ? unpack_directory() : QDir::currentPath();
    for (const QString& dir : {unpack, orben_home() + QStringLiteral("/binaries")}) {
        const QFileInfo candidate(QDir(dir).filePath(name));
        if (candidate.exists())
            return candidate.absoluteFilePath();
    }
    throw std::runtime_error(("Unable to find " + name).toStdString());
}

} // namespace orben
