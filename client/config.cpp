#include "client/config.h"

#include "client/config_problems.h"
#include "client/constants.h"
#include "client/network/externalIP.h"
#include "client/logging.h"
#include "client/network/ntp.h"
#include "client/version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

namespace orben {
namespace {

const Logger& log() {
    static const Logger& l = get_logger(QStringLiteral("config"));
    return l;
}

// Used when a site entry has no serverPort key. The template below shows the same number as text,
// so the two have to be changed together.
constexpr qint64 kDefaultServerPort = 62201;

// Declared ahead because tables and values convert each other: to_map calls to_variant for each
// value, which calls to_map again for a nested table.
QVariant to_variant(const toml::node& node);

QVariantMap to_map(const toml::table& table) {
    QVariantMap out;
    // The key is a view with its own length, so the size is passed along instead of relying on a
    // closing zero. QVariantMap sorts by key, so the order of the file is lost here.
    for (const auto& [key, value] : table)
        out.insert(QString::fromUtf8(key.str().data(), qsizetype(key.str().size())), to_variant(value));
    return out;
}

QVariant to_variant(const toml::node& node) {
    // value_exact converts nothing, so each value keeps the type written in the file: 1 becomes a
    // qint64, 1.0 a double and true a bool. truth and whole_number depend on this, as they branch
    // on the stored type.
    if (auto v = node.value_exact<std::string>())
        return QString::fromStdString(*v);
    if (auto v = node.value_exact<std::int64_t>())
        return QVariant::fromValue<qint64>(*v);
    if (auto v = node.value_exact<double>())
        return *v;
    if (auto v = node.value_exact<bool>())
        return *v;
    if (const toml::table* t = node.as_table())
        return to_map(*t);
    if (const toml::array* a = node.as_array()) {
        QVariantList list;
        for (const toml::node& el : *a)
            list.append(to_variant(el));
        return list;
    }
    // Dates and times: their TOML text.
    std::ostringstream text;
    // visit hands over the node as its concrete type, which is what the stream operator needs; a
    // date 2024-05-01 comes out as that same text.
    node.visit([&text](const auto& n) { text << n; });
    return QString::fromStdString(text.str());
}

// The truth value of a file value, as a switch reads it: empty texts, zero and empty
// collections are false.
bool truth(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::LongLong:
        return v.toLongLong() != 0;
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    case QMetaType::QString:
        // The wording does not matter, so the quoted text "false" switches a setting on; the bare
        // TOML value false switches it off.
        return !v.toString().isEmpty();
    case QMetaType::QVariantList:
        return !v.toList().isEmpty();
    case QMetaType::QVariantMap:
        return !v.toMap().isEmpty();
    default:
        return v.isValid();
    }
}

// Keeps a missing key apart from an empty text. A value of another type is converted, so the
// integer 5 reads as "5", while a table gives an empty text.
std::optional<QString> text_value(const QVariantMap& m, const char* key) {
    const auto it = m.constFind(QLatin1String(key));
    if (it == m.constEnd())
        return std::nullopt;
    return it->toString();
}

// The fallback applies to a missing key alone; a key that is present is judged by its value, even
// an empty one.
bool switch_value(const QVariantMap& m, const char* key, bool absent) {
    const auto it = m.constFind(QLatin1String(key));
    return it == m.constEnd() ? absent : truth(*it);
}

// A whole number from an integer value or a text of digits.
std::optional<qint64> whole_number(const QVariant& v) {
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    if (v.typeId() == QMetaType::QString) {
        const QString t = v.toString().trimmed();
        // The digit test refuses signs, which toLongLong would accept: " 62201 " gives 62201, but
        // "+5" and "-1" give nothing. An integer value above is returned as it is, without a range
        // check.
        bool ok = !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); });
        // The flag is used twice: toLongLong clears it again when the digits do not fit into 64
        // bits, and the result is then nothing instead of zero.
        const qint64 n = ok ? t.toLongLong(&ok) : 0;
        if (ok)
            return n;
    }
    return std::nullopt;
}

// The shown text is placed after the equals sign, so it has to be valid TOML for the line to work
// once uncommented; an empty text is therefore written as two quotes.
struct TemplateKey {
    const char* key;
    const char* description;
    const char* shown;
};

constexpr TemplateKey kTemplateKeys[] = {
    {"kx407_enable", "if true, \"Login KX470\" button visible", "false"},
    {"pallix_enable", "if true, \"Login Pallix\" button visible", "true"},
    {"tessik_enable", "if true, \"Login Tessik\" button visible", "true"},
    {"zorvin_enable", "if true, \"Login ZORVIN\" button visible", "false"},
    {"server_address", "override serverAddress (IP of host listening for ORBEN packets)", "\"\""},
    {"server_port", "override serverPort (Port of host listening for ORBEN packets)", "62201"},
    {"external_address", "override externalAddress (IP of client)", "\"\""},
};

// Three outcomes matter to the caller: nullopt for a missing key lets the next source step in, an
// empty text stands for a key without a usable value, and a scalar is returned as written, so
// 62201 and "62201" read alike.
std::optional<QString> yaml_text(const YAML::Node& entry, const char* key) {
    const YAML::Node value = entry[key];
    if (!value.IsDefined())
        return std::nullopt;
    if (value.IsNull())
        return QString();
    if (!value.IsScalar()) {
        log().warning(QStringLiteral("Site configuration value %1 is not a single value").arg(QLatin1String(key)));
        return QString();
    }
    return QString::fromStdString(value.Scalar());
}

void print(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    // Without the flush the message could stay in the buffer when output goes to a pipe or file.
    std::fflush(stdout);
}

} // namespace

// The fallbacks for the switches repeat the initial values in TomlCfg. Keep both alike, so that an
// empty mapping gives the same record as a default-constructed one.
TomlCfg TomlCfg::get_cfg_toml_from_dict(const QVariantMap& m) {
    TomlCfg cfg;
    cfg.kx407_enable = switch_value(m, "kx407_enable", false);
    cfg.pallix_enable = switch_value(m, "pallix_enable", true);
    cfg.zorvin_enable = switch_value(m, "zorvin_enable", true);
    cfg.tessik_enable = switch_value(m, "tessik_enable", true);
    cfg.server_address = text_value(m, "server_address");
    // Stored unconverted, and invalid when the key is missing, because get_configuration treats a
    // missing port, a zero and an unusable value differently.
    cfg.server_port = m.value(QStringLiteral("server_port"));
    cfg.external_address = text_value(m, "external_address");
    cfg.session_mgt_fwd_address = text_value(m, "session_mgt_fwd_address");
    return cfg;
}

QString local_config_path(bool from_package, const QString& argv0, const QString& cwd) {
    QString dir = cwd;
    if (from_package) {
        // With cwd /home/u and argv0 bin/client the part is "bin" and the directory /home/u/bin;
        // an absolute argv0 keeps its own directory. A bare name was found some other way than by
        // a directory, so cwd stays.
        const QString part = QFileInfo(argv0).path();
        if (argv0.contains(QLatin1Char('/')) || argv0.contains(QLatin1Char('\\')))
            dir = QDir(cwd).absoluteFilePath(part);
    }
    return QDir(dir).absoluteFilePath(QLatin1String(ORBEN_CONFIG_FILENAME));
}

QString local_config_path() {
    const QStringList args = QCoreApplication::arguments();
    return local_config_path(running_from_package(), args.isEmpty() ? QString() : args.first(), QDir::currentPath());
}

QVariantMap parse_toml_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ConfigError(QStringLiteral("%1: %2").arg(path, f.errorString()).toStdString());
    const QByteArray data = f.readAll();
    try {
        const toml::table table =
            toml::parse(std::string_view(data.constData(), size_t(data.size())), path.toStdString());
        return to_map(table);
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        throw ConfigError(QStringLiteral("%1:%2:%3: %4")
                              .arg(path)
                              .arg(where.line)
                              .arg(where.column)
                              .arg(QString::fromUtf8(e.description().data(), qsizetype(e.description().size())))
                              .toStdString());
    }
}

namespace {

// The line of a top-level key in a TOML file that parsed, or 0.
int toml_key_line(const QString& path, const char* key) {
    try {
        const toml::table table = toml::parse_file(path.toStdString());
        if (const toml::node* node = table.get(key))
            return int(node->source().begin.line);
    } catch (const toml::parse_error&) {
    }
    return 0;
}

// server_port given as something that is no port: named now, refused at login (as before).
void check_server_port(const QString& path, const TomlCfg& cfg) {
    const QVariant& v = cfg.server_port;
    if (!v.isValid() || (v.typeId() == QMetaType::LongLong && v.toLongLong() == 0))
        return; // not set (0 counts as not set)
    const std::optional<qint64> port = whole_number(v);
    if (port && is_port_number(*port))
        return;
    report_config_problem({path, toml_key_line(path, "server_port"),
                           QStringLiteral("server_port = %1 is not a port (1-65535)").arg(v.toString()),
                           QStringLiteral("A login is refused until it is corrected")});
}

} // namespace

TomlCfg get_cfg_toml(const QString& path) {
    if (!QFileInfo::exists(path))
        return TomlCfg::get_cfg_toml_from_dict({});
    TomlCfg cfg = TomlCfg::get_cfg_toml_from_dict(parse_toml_file(path));
    check_server_port(path, cfg);
    return cfg;
}

TomlCfg get_cfg_toml() { return get_cfg_toml(local_config_path()); }

QString default_config_text(const QString& version) {
    QString t = QStringLiteral("##\n## Config file for ORBEN client ") + version +
                QStringLiteral("\n##\n##   config options are commented with respective default values\n##\n\n");
    for (const TemplateKey& k : kTemplateKeys) {
        // The setting itself is commented out too, as in "# server_port = 62201", so a freshly
        // written template changes nothing until a line is edited.
        t += QStringLiteral("##\n## %1: %2\n##\n# %1 = %3\n\n")
                 .arg(QLatin1String(k.key), QLatin1String(k.description), QLatin1String(k.shown));
    }
    return t;
}

bool write_cfg_template(const QString& path) {
    QFile f(path);
    if (QFileInfo::exists(path)) {
        print(QStringLiteral("\nCannot write config file %1 because it already exists.\n\n").arg(path));
        return false;
    }
    // NewOnly: never replace a file that appeared meanwhile.
    const QByteArray text = default_config_text(program_version()).toUtf8();
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(text) != text.size() || !f.flush())
        throw ConfigError(QStringLiteral("Cannot write config file %1: %2").arg(path, f.errorString()).toStdString());
    f.close();
    print(QStringLiteral("\n\nWrote default config template to: %1\nEdit this file to change config\n\n\n").arg(path));
    return true;
}

bool write_cfg_template() { return write_cfg_template(local_config_path()); }

SiteConfigs read_site_file(const QString& path) {
    SiteConfigs out;
    YAML::Node root;
    const QString no_configurations = QStringLiteral("Only the Custom network configuration is offered");
    try {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            report_config_problem(
                {path, 0, QStringLiteral("cannot be read (%1)").arg(f.errorString()), no_configurations});
            return out;
        }
        root = YAML::Load(f.readAll().toStdString());
    } catch (const YAML::Exception& e) {
        report_config_problem({path, e.mark.is_null() ? 0 : e.mark.line + 1,
                               QStringLiteral("not valid YAML (%1)").arg(QString::fromStdString(e.msg)),
                               no_configurations});
        return out;
    }
    if (!root.IsMap()) {
        report_config_problem(
            {path, 0, QStringLiteral("is not a list of named network configurations"), no_configurations});
        return out;
    }
    for (const auto& item : root) {
        const QString name = QString::fromStdString(item.first.as<std::string>(std::string()));
        const YAML::Node& entry = item.second;
        const int line = entry.Mark().is_null() ? 0 : entry.Mark().line + 1;
        SiteEntry e;
        if (entry.IsMap()) {
            e.serverAddressTxt = yaml_text(entry, "serverAddressTxt");
            e.serverPort = yaml_text(entry, "serverPort");
            e.externalAddress = yaml_text(entry, "externalAddress");
            const std::optional<qint64> port = e.serverPort ? whole_number(*e.serverPort) : std::nullopt;
            if (e.serverPort && (!port || !is_port_number(*port)))
                report_config_problem(
                    {path, line, QStringLiteral("serverPort %1 of %2 is not a port (1-65535)").arg(*e.serverPort, name),
                     QStringLiteral("A login with %1 is refused until it is corrected").arg(name)});
        } else if (!entry.IsNull()) {
            report_config_problem({path, line, QStringLiteral("entry %1 is not a mapping").arg(name),
                                   QStringLiteral("%1 is not offered").arg(name)});
            continue;
        }
        out.emplace_back(name, e);
    }
    return out;
}

SiteConfigs get_config_files(ClientSystem system) {
    return read_site_file(client_directory() + QStringLiteral("/configs/") + system_value(system) +
                          QStringLiteral(".yaml"));
}

QString guess_cfgname(const QStringList& addresses) {
    static const std::pair<const char*, const char*> kRows[] = {
        {"10.50", "ost_research"},
        {"10.60", "vey_research"},
        {"10.70", "lun_research"},
        {"10.170", "ost_scientific"},
        {"10.168", "vey_scientific"},
        {"10.169", "lun_scientific"},
        {"10.55", "ost_admin"},
        {"10.65", "vey_admin"},
        {"10.75", "lun_admin"},
        {"172.20", "vpn"},
        {"172.17.2", "lun_foreign_national"},
        {"172.17.4", "ost_foreign_national"},
    };
    for (const auto& [prefix, name] : kRows) {
        for (const QString& a : addresses) {
            if (a.startsWith(QLatin1String(prefix)))
                return QLatin1String(name);
        }
    }
    return QStringLiteral("external");
}

ConfigurationManager::ConfigurationManager(Options options, qint64 offset, QString external_address, TomlCfg tomlcfg)
    : m_options(std::move(options)), m_offset(offset), m_external_address(std::move(external_address)),
      m_tomlcfg(std::move(tomlcfg)) {}

std::optional<Configuration> ConfigurationManager::get_configuration(ClientSystem system,
                                                                     const std::optional<QString>& config_name,
                                                                     const std::optional<QString>& customaddr,
                                                                     const std::optional<qint64>& customport,
                                                                     const std::optional<QString>& customext) const {
    QString name;
    if (config_name)
        name = *config_name;
    else if (!m_options.config.isEmpty())
        name = m_options.config;
    else
        name = guess_cfgname(get_ip_addresses());

    if (name == QLatin1String("Custom"))
        return Configuration{name, m_offset, customext.value_or(QString()), customaddr.value_or(QString()), customport};

    const SiteConfigs configs = get_config_files(system);
    const auto it = std::find_if(configs.begin(), configs.end(), [&name](const auto& c) { return c.first == name; });
    if (it == configs.end())
        return std::nullopt;
    const SiteEntry& entry = it->second;

    Configuration c;
    c.display_name = name;
    c.timeOffset = m_offset;
    if (!m_options.external_address.isEmpty())
        c.externalAddress = m_options.external_address;
    else if (m_tomlcfg.external_address && !m_tomlcfg.external_address->isEmpty())
        c.externalAddress = *m_tomlcfg.external_address;
    else if (entry.externalAddress)
        c.externalAddress = *entry.externalAddress;
    else
        c.externalAddress = m_external_address;

    if (!m_options.server_address.isEmpty())
        c.serverAddressTxt = m_options.server_address;
    else if (m_tomlcfg.server_address && !m_tomlcfg.server_address->isEmpty())
        c.serverAddressTxt = *m_tomlcfg.server_address;
    else
        c.serverAddressTxt = entry.serverAddressTxt.value_or(QString());

    const QVariant& local_port = m_tomlcfg.server_port;
    if (!m_options.server_port.isEmpty()) {
        c.serverPort = whole_number(m_options.server_port);
    } else if (local_port.isValid() && !(local_port.typeId() == QMetaType::LongLong && local_port.toLongLong() == 0)) {
        // Used as the file gives it; a value that is no port leaves the port missing, which
        // the login window refuses.
        c.serverPort = whole_number(local_port);
    } else if (entry.serverPort) {
        c.serverPort = whole_number(*entry.serverPort); // read_site_file named a bad one
    } else {
        c.serverPort = kDefaultServerPort;
    }
    return c;
}

ConfigurationManager make_configuration_manager(const Options& options, const TomlCfg& tomlcfg) {
    const qint64 offset = find_ntp_offset();
    QString external = find_externalAddress();
    log().info(
        QStringLiteral("Clock offset %1 s, external address %2, network configuration guessed from own addresses: %3")
            .arg(offset)
            .arg(external, guess_cfgname(get_ip_addresses())));
    // The address is moved here, after the log line has used it. The guess logged above is for
    // information and is not stored in the manager.
    return ConfigurationManager(options, offset, std::move(external), tomlcfg);
}

} // namespace orben
