#pragma once
// The per-user settings store: the few values remembered between runs, under keys prefixed
// with the program version ("1.4.2:username"), so one version never sees another's values.
// The store reads the file once, when it is made; from then on it answers from memory and
// writes each change behind, off the GUI thread (SettingsWriter). Its destructor waits until
// every change is on disk, so no value is lost at exit.
#include "client/config.h"

#include <QString>
#include <QVariant>

#include <map>
#include <optional>

namespace orben {

class Settings {
public:
    // Neither is owned; both outlive the store.
    Settings(const ConfigurationManager* configuration_manager, const TomlCfg* tomlcfg);
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    const TomlCfg& cfg_toml() const { return *m_tomlcfg; }
    const ConfigurationManager& configuration_manager() const { return *m_manager; }

    std::optional<QString> username() const;
    void set_username(const QString& username);
    bool terms_conds() const;
    void set_terms_conds(bool agreed);
    QString local_port() const;
    QString remote_host() const;
    QString remote_port() const;
    // The login window's custom network fields as last used for a login: address, port and
    // external address, as typed; empty when never used.
    struct CustomFields {
        QString address;
        QString port;
        QString external;
    };
    CustomFields custom_fields() const;
    void set_custom_fields(const CustomFields& fields);
    // A stored configuration name; nothing in the client writes it yet.
    std::optional<QString> config() const;
    void set_config(const QString& name);
    // The system's configuration under the stored name instead of the command line's or
    // the guessed one.
    std::optional<Configuration> get_configuration(ClientSystem system) const;

    // The store's location as QSettings reports it.
    QString fileName() const;
    // Prints "Clearing all settings from  <location>", removes every key of every version
    // and writes the store out at once.
    void clear_settings();
    // Waits until every change made so far is written out.
    void flush();

    static QString key(const QString& suffix);

private:
    QVariant value(const char* suffix) const;
    void set(const QString& suffix, const QVariant& value);

    const ConfigurationManager* m_manager;
    const TomlCfg* m_tomlcfg;
    QString m_file_name;
    std::map<QString, QVariant> m_values; // every key of the file, as read and as changed since
};

} // namespace orben
