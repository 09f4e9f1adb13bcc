/*
 * Keeps the user's remembered values in one per-user QSettings store. Getters and setters build
 * their keys through key(), which puts the program version before the suffix, so both sides must
 * use the same suffix. Setters leave the moment of writing to QSettings, while clear_settings
 * forces it. The lookup of a configuration is handed to the ConfigurationManager together with the
 * stored name.
 */
#include "client/widgets/common/settings.h"

#include "client/version.h"

#include <cstdio>

namespace orben {

Settings::Settings(const ConfigurationManager* configuration_manager, const TomlCfg* tomlcfg)
    : m_manager(configuration_manager), m_tomlcfg(tomlcfg),
      m_store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("veltrane"),
              QStringLiteral("pallix_client")) {}

QString Settings::key(const QString& suffix) { return program_version() + suffix; }

QVariant Settings::value(const char* suffix) const { return m_store.value(key(QLatin1String(suffix))); }

// An invalid QVariant means the key was never stored, so nullopt stays distinct from a name stored
// as an empty string.
std::optional<QString> Settings::username() const {
    const QVariant v = value(":username");
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

void Settings::set_username(const QString& username) { m_store.setValue(key(QStringLiteral(":username")), username); }

bool Settings::terms_conds() const {
    const QVariant v = value(":terms_conds");
    if (v.typeId() == QMetaType::QString) {
        // Stores that keep text ("true", "1", "yes") rather than a typed value.
        const QString t = v.toString().trimmed().toLower();
        // QVariant::toBool would take any text but an empty one, "0" and "false" as true, so "no"
        // would count as agreement; with this list it gives false.
        return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes") ||
               t == QLatin1String("on");
    }
    // A key that was never stored gives an invalid QVariant, which converts to false: no
    // agreement.
    return v.toBool();
}

void Settings::set_terms_conds(bool agreed) { m_store.setValue(key(QStringLiteral(":terms_conds")), agreed); }

// For these three a missing key and a stored empty text look the same: both give an empty string.
QString Settings::local_port() const { return value(":local_port").toString(); }
QString Settings::remote_host() const { return value(":remote_host").toString(); }
QString Settings::remote_port() const { return value(":remote_port").toString(); }

std::optional<QString> Settings::config() const {
    const QVariant v = value(":config");
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

void Settings::set_config(const QString& name) { m_store.setValue(key(QStringLiteral(":config")), name); }

std::optional<Configuration> Settings::get_configuration(ClientSystem system) const {
    // With no stored name this passes nullopt on, and the manager decides what that means.
    return m_manager->get_configuration(system, config());
}

QString Settings::fileName() const { return m_store.fileName(); }

void Settings::clear_settings() {
    std::fputs(("Clearing all settings from  " + fileName() + "\n").toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    m_store.clear();
    m_store.sync();
}

} // namespace orben
