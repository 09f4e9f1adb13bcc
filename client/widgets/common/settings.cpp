/*
 * Answers reads from a map that the constructor fills once; the setters go through set(), which
 * changes the map and queues the same change with the process-wide SettingsWriter. value() and
 * set() both build the full key with key(), so getters and setters name only the suffix. An absent
 * key comes back from value() as an invalid QVariant, and each getter decides what that means to
 * its caller.
 */
#include "client/widgets/common/settings.h"

#include "client/version.h"
#include "client/widgets/common/settings_writer.h"

#include <QSettings>

#include <cstdio>

namespace orben {

Settings::Settings(const ConfigurationManager* configuration_manager, const TomlCfg* tomlcfg)
    : m_manager(configuration_manager), m_tomlcfg(tomlcfg) {
    // Changes of another store still on their way must be in what this one reads.
    SettingsWriter::instance().flush();
    // Both names must equal those in SettingsWriter::write_batches(), or changes would land in a
    // file that is not the one read here.
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("veltrane"),
                          QStringLiteral("pallix_client"));
    m_file_name = store.fileName();
    for (const QString& k : store.allKeys())
        m_values[k] = store.value(k);
}

Settings::~Settings() { flush(); }

void Settings::flush() { SettingsWriter::instance().flush(); }

void Settings::set(const QString& suffix, const QVariant& v) {
    const QString k = key(suffix);
    // The map is changed as well as the queue, because the next read must see the new value even
    // while the file still lags behind.
    m_values[k] = v;
    SettingsWriter::instance().set(k, v);
}

QString Settings::key(const QString& suffix) { return program_version() + suffix; }

QVariant Settings::value(const char* suffix) const {
    const auto it = m_values.find(key(QLatin1String(suffix)));
    return it == m_values.end() ? QVariant() : it->second;
}

std::optional<QString> Settings::username() const {
    const QVariant v = value(":username");
    // A stored empty name is still a valid QVariant and comes back as an empty string; only an
    // absent key gives std::nullopt.
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

void Settings::set_username(const QString& username) { set(QStringLiteral(":username"), username); }

bool Settings::terms_conds() const {
    const QVariant v = value(":terms_conds");
    if (v.typeId() == QMetaType::QString) {
        // Stores that keep text ("true", "1", "yes") rather than a typed value.
        const QString t = v.toString().trimmed().toLower();
        // QVariant::toBool() takes any text except an empty one, "0" and "false" for true, so "no"
        // would count as agreement. Here " Yes " is trimmed and lowered to "yes" and passes, while
        // "no" does not.
        return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes") ||
               t == QLatin1String("on");
    }
    return v.toBool();
}

void Settings::set_terms_conds(bool agreed) { set(QStringLiteral(":terms_conds"), agreed); }

QString Settings::local_port() const { return value(":local_port").toString(); }
QString Settings::remote_host() const { return value(":remote_host").toString(); }
QString Settings::remote_port() const { return value(":remote_port").toString(); }

Settings::CustomFields Settings::custom_fields() const {
    return {value(":customaddr").toString(), value(":customport").toString(), value(":customext").toString()};
}

void Settings::set_custom_fields(const CustomFields& fields) {
    set(QStringLiteral(":customaddr"), fields.address);
    set(QStringLiteral(":customport"), fields.port);
    set(QStringLiteral(":customext"), fields.external);
}

std::optional<QString> Settings::config() const {
    const QVariant v = value(":config");
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

void Settings::set_config(const QString& name) { set(QStringLiteral(":config"), name); }

std::optional<Configuration> Settings::get_configuration(ClientSystem system) const {
    return m_manager->get_configuration(system, config());
}

QString Settings::fileName() const { return m_file_name; }

void Settings::clear_settings() {
    std::fputs(("Clearing all settings from  " + fileName() + "\n").toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    m_values.clear();
    // Queued behind the changes made earlier, so those are wiped too.
    SettingsWriter::instance().clear();
    flush();
}

} // namespace orben
