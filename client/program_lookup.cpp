#include "client/program_lookup.h"

#if __has_include("client/find_exe.h")
#include "client/find_exe.h"
#define ORBEN_HAVE_FIND_EXE 1
#else
#include "client/constants.h"
#endif

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace orben {

QString locate_program(const QString& name) {
#ifdef ORBEN_HAVE_FIND_EXE
    return find_exe(name);
#else
    // The search path first, then the places the client ships programs in: the unpack
    // directory (the working directory outside a package) and ORBEN_HOME/binaries.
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
#endif
}

} // namespace orben
