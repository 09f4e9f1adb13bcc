#pragma once
// Shared records of the site configuration: who logs in, to which system, through which
// network configuration.
#include "client/startup_options.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orben {

struct LoginInfo {
    QString username;
    QString passwd;
};

enum class ClientSystem { PALLIX, TESSIK, ZORVIN };

// "pallix", "tessik", "zorvin": the name of the system's site configuration file.
inline QString system_value(ClientSystem s) {
    switch (s) {
    case ClientSystem::PALLIX:
        return QStringLiteral("pallix");
    case ClientSystem::TESSIK:
        return QStringLiteral("tessik");
    case ClientSystem::ZORVIN:
        return QStringLiteral("zorvin");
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

// The local configuration file, one field per key. Values are taken as the file gives them:
// the switches by their truth value, the texts as text, the port as the file's own value.
struct TomlCfg {
    bool kx407_enable = false;
    bool pallix_enable = true;
    bool zorvin_enable = true;
    bool tessik_enable = true;
    std::optional<QString> server_address;
    QVariant server_port; // invalid when absent; an integer, or whatever else the file holds
    std::optional<QString> external_address;
    std::optional<QString> session_mgt_fwd_address;

    // Builds the record from a parsed key-value mapping; unknown keys are ignored.
    static TomlCfg get_cfg_toml_from_dict(const QVariantMap& mapping);
};

// A local configuration file or site file that cannot be read or parsed, or a template
// that cannot be written. The text names the file (and line and column for parse errors).
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* ORBEN_CONFIG_FILENAME = "orbenclient.toml";

// Where the local file lies: beside the program as started when running from the package
// (the current directory when argv0 has no directory part), in cwd otherwise.
QString local_config_path(bool from_package, const QString& argv0, const QString& cwd);
// local_config_path() for the running process.
QString local_config_path();

// Parses a TOML file into a mapping; throws ConfigError "<file>:<line>:<column>: <reason>".
QVariantMap parse_toml_file(const QString& path);
// Reads the local file at path if it exists; every key absent when it does not.
TomlCfg get_cfg_toml(const QString& path);
TomlCfg get_cfg_toml();

// The template text (DEFAULT_CONFIG) for a program version.
QString default_config_text(const QString& version);
// Writes the template unless a file exists there; prints what it did. False when a file was
// there already (it is left as it is); throws ConfigError when the file cannot be written.
[[nodiscard]] bool write_cfg_template(const QString& path);
[[nodiscard]] bool write_cfg_template();

// One entry of a site file; a missing key is nullopt, a key without value an empty text.
struct SiteEntry {
    std::optional<QString> serverAddressTxt;
    std::optional<QString> serverPort; // an integer or a text of digits in the file
    std::optional<QString> externalAddress;
};
using SiteConfigs = std::vector<std::pair<QString, SiteEntry>>; // in the order of the file

// Reads a site file; a missing or unreadable file, or one that is not a mapping, has no
// configurations (a warning is logged).
SiteConfigs read_site_file(const QString& path);
// The site file of a system: <client_directory>/configs/<system>.yaml.
SiteConfigs get_config_files(ClientSystem system);

// The network configuration name guessed from the workstation's addresses.
QString guess_cfgname(const QStringList& addresses);

// Resolves a Configuration for a system and configuration name from the command line, the
// local file, the site file and the values measured at start-up.
class ConfigurationManager {
public:
    ConfigurationManager(Options options, qint64 offset, QString external_address, TomlCfg tomlcfg);

    // config_name: the name to use; absent = --config, else the guess. Returns nullopt when
    // the system's site file has no such name. "Custom" takes only the custom values.
    std::optional<Configuration> get_configuration(ClientSystem system = ClientSystem::PALLIX,
                                                   const std::optional<QString>& config_name = std::nullopt,
                                                   const std::optional<QString>& customaddr = std::nullopt,
                                                   const std::optional<qint64>& customport = std::nullopt,
                                                   const std::optional<QString>& customext = std::nullopt) const;
    static QString guess_cfgname(const QStringList& addresses) { return orben::guess_cfgname(addresses); }

    const Options& options() const { return m_options; }
    qint64 time_offset() const { return m_offset; }
    const QString& external_address() const { return m_external_address; }
    const TomlCfg& cfg_toml() const { return m_tomlcfg; }

private:
    Options m_options;
    qint64 m_offset;
    QString m_external_address;
    TomlCfg m_tomlcfg;
};

// Measures the clock offset, then discovers the external address (which may throw), and
// builds the manager from them.
ConfigurationManager make_configuration_manager(const Options& options, const TomlCfg& tomlcfg);

} // namespace orben
