#include "client/constants.h"

#include "client/platform/program_directory.h"

#include <QDir>
#include <QFileInfo>

namespace orben {
namespace {

// The program's own directory; the current directory only when the system cannot tell
// (program_directory_known() is false then), which no cached value may rest on.
QString executable_directory() { return program_directory().value_or(QDir::currentPath()); }

// <exe>/../client when it holds the site files: the installed layout, or a build directory
// directly inside the checkout (<source>/build/orben-client); in a macOS bundle
// (<bundle>/Contents/MacOS/orben-client) <exe>/../Resources/client, where the bundle keeps
// what is not code.
QString client_directory_beside_executable() {
    const QDir exe(executable_directory());
    for (const QString& relative : {QStringLiteral("../client"), QStringLiteral("../Resources/client")}) {
        const QString candidate = QDir::cleanPath(exe.absoluteFilePath(relative));
        if (QFileInfo(candidate + QStringLiteral("/configs")).isDir())
            return candidate;
    }
    return {};
}

// The installed layout is told from a build directory by the VERSION file that installation
// puts beside the program (the build keeps its own elsewhere).
QString installed_client_directory() {
    if (!QFileInfo(QDir(executable_directory()).filePath(QStringLiteral("VERSION"))).isFile())
        return {};
    return client_directory_beside_executable();
}

QString& source_client_directory() {
    static QString dir;
    return dir;
}

} // namespace

QString client_directory() {
    const QString env = qEnvironmentVariable("ORBEN_CLIENT_DIRECTORY");
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    const QString beside = client_directory_beside_executable();
    if (!beside.isEmpty())
        return beside;
    return source_client_directory();
}

void set_source_client_directory(const QString& dir) { source_client_directory() = QDir::cleanPath(dir); }

QString orben_home() { return QDir::cleanPath(client_directory() + QStringLiteral("/..")); }

bool running_from_package() { return !installed_client_directory().isEmpty(); }

bool program_directory_known() { return program_directory().has_value(); }

QString unpack_directory() { return running_from_package() ? executable_directory() : QString(); }

} // namespace orben
