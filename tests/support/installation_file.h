#pragma once
// Selects an installation settings file for the life of the object (through
// ORBEN_INSTALLATION_FILE, as a deployment would) and reloads the settings; the previous
// choice is restored and reloaded when it ends. An empty path selects the shipped file.
#include "client/installation.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace orben::test {

class InstallationFile {
public:
    explicit InstallationFile(const QString& path = {})
        : m_had(qEnvironmentVariableIsSet("ORBEN_INSTALLATION_FILE")), m_old(qgetenv("ORBEN_INSTALLATION_FILE")) {
        if (path.isEmpty())
            qunsetenv("ORBEN_INSTALLATION_FILE");
        else
            qputenv("ORBEN_INSTALLATION_FILE", QFile::encodeName(path));
        installation::reload();
    }
    ~InstallationFile() {
        if (m_had)
            qputenv("ORBEN_INSTALLATION_FILE", m_old);
        else
            qunsetenv("ORBEN_INSTALLATION_FILE");
        installation::reload();
    }
    InstallationFile(const InstallationFile&) = delete;
    InstallationFile& operator=(const InstallationFile&) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace orben::test
