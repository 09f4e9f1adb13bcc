#pragma once
// Shared records of the site configuration: who logs in, to which system, through which
// network configuration.
#include <QString>

#include <optional>

namespace orben {

struct LoginInfo {
    QString username;
    QString passwd;
};

enum class ClientSystem { PALLIX, TESSIK, ZORVIN };

// "pallix", "tessik", "zorvin": the name of the system's site configuration file.
inline QString system_value(ClientSystem s) {
    switch (s) {
    case ClientSystem::PALLIX: return QStringLiteral("pallix");
    case ClientSystem::TESSIK: return QStringLiteral("tessik");
    case ClientSystem::ZORVIN: return QStringLiteral("zorvin");
    }
    return {};
}

// One resolved network configuration. In a "Custom" configuration the addresses may be
// empty and the port missing; the login window checks them before use.
struct Configuration {
    QString display_name;
    qint64 timeOffset = 0;
    QString externalAddress;
    QString serverAddressTxt;
    std::optional<qint64> serverPort;
};

} // namespace orben
