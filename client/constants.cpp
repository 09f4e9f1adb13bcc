#include "client/constants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace orben {
namespace {

QString executable_directory() {
    // Works before the QCoreApplication exists (start-up step 1) on Linux.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return self.exists() ? QFileInfo(self.symLinkTarget()).absolutePath() : QDir::currentPath();
}

QString installed_client_directory() {
    const QString candidate = QDir::cleanPath(QDir(executable_directory()).absoluteFilePath(QStringLiteral("../client")));
    // A build directory inside the source tree (<source>/build) also has ../client: that is
    // the source tree, not the installed layout.
    if (candidate == QDir::cleanPath(QStringLiteral(ORBEN_SOURCE_DIR "/client")))
        return {};
    if (QFileInfo(candidate + QStringLiteral("/configs")).isDir())
        return candidate;
    return {};
}

} // namespace

QString client_directory() {
    const QString env = qEnvironmentVariable("ORBEN_CLIENT_DIRECTORY");
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    const QString installed = installed_client_directory();
    if (!installed.isEmpty())
        return installed;
    return QDir::cleanPath(QStringLiteral(ORBEN_SOURCE_DIR "/client"));
}

QString orben_home() {
    return QDir::cleanPath(client_directory() + QStringLiteral("/.."));
}

bool running_from_package() {
    return !installed_client_directory().isEmpty();
}

QString unpack_directory() {
    return running_from_package() ? executable_directory() : QString();
}

} // namespace orben
