#include "client/app/orben_client.h"

#include "client/app/build_login.h"
#include "client/app/info_report.h"
#include "client/app/missing_programs.h"
#include "client/config_problems.h"
#include "client/key/monitor.h"
#include "client/logging.h"
#include "client/startup.h"
#include "client/version.h"
#include "client/network/externalIP.h"
#include "client/widgets/common/message.h"
#include "client/widgets/common/settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStyle>
#include <QTimer>

#include <cstdio>

namespace orben {
namespace {

const Logger& log() {
    static const Logger& l = get_logger(QStringLiteral("orben_client"));
    return l;
}

void print_to_stdout(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

InfoFacts gather_info(const QList<QPair<QString, QString>>& programs, const ConfigurationManager& manager,
                      const Settings& settings, const YubikeyMonitor& monitor) {
    InfoFacts f;
    f.version = program_version();
    f.programs = programs;
    f.local_config = local_config_path();
    f.local_config_exists = QFileInfo::exists(f.local_config);
    for (ClientSystem system : {ClientSystem::PALLIX, ClientSystem::ZORVIN, ClientSystem::TESSIK})
        f.site_configurations.append({system_value(system), int(get_config_files(system).size())});
    f.clock_offset = manager.time_offset();
    f.external_address = manager.external_address();
    f.guessed_configuration = guess_cfgname(get_ip_addresses());
    f.settings_file = settings.fileName();
    f.key_inserted = monitor.yk_inserted(); // as far as the monitor has seen yet
    f.problems = config_problems();
    return f;
}

// The configuration problems found while starting, in one box over the login window.
void show_config_problems(QWidget* login) {
    // Every system's site file, not only those the login window has read so far.
    for (ClientSystem system : {ClientSystem::PALLIX, ClientSystem::ZORVIN, ClientSystem::TESSIK})
        (void)get_config_files(system);
    const std::vector<ConfigProblem> problems = config_problems();
    if (problems.empty())
        return;
    QString text = QCoreApplication::translate("OrbenClient", "The configuration has problems:\n");
    for (const ConfigProblem& p : problems)
        text += QStringLiteral("\n") + p.text();
    warning_message(login, text);
}

// check_deps, and when programs are missing the box that names them, unless the run shows
// no window (--info, --clear, --init: the log lines tell it there).
QList<QPair<QString, QString>> checked_programs(const Options& options) {
    try {
        return check_deps();
    } catch (const ProgramsMissing& missing) {
        if (!(options.info || options.clear || options.init))
            show_missing_programs(nullptr, missing.programs);
        throw;
    }
}

} // namespace

// Settings is built with the addresses of tomlcfg and the manager, so both are declared before it
// and outlive it. Keep sits on the heap, which leaves those addresses unchanged when its owning
// pointer moves into the client.
struct OrbenClient::Keep {
    TomlCfg tomlcfg;
    std::unique_ptr<ConfigurationManager> manager;
    std::unique_ptr<Settings> settings;
    // Last, so it is the first to go: its destructor stops the thread and waits for it,
    // on every way out of the run.
    std::unique_ptr<YubikeyMonitor> monitor;
};

OrbenClient::OrbenClient(std::unique_ptr<QWidget> login, Options options, Settings* settings)
    : m_login(std::move(login)), m_options(std::move(options)), m_settings(settings) {
    if (m_options.info) {
        m_exit_status = 0;
    } else if (m_options.clear) {
        m_settings->clear_settings();
        m_exit_status = 0;
    } else if (m_options.init) {
        // Over an existing file nothing is written: a failure, so that a script notices.
        m_exit_status = write_cfg_template() ? 0 : 1;
    }
}

OrbenClient::~OrbenClient() {
    // The window goes first (a login attempt still running is left to end on its own
    // deadlines; it holds its own copy of the key), then the key monitor is stopped and
    // waited for.
    m_login.reset();
    if (keep && keep->monitor) {
        keep->monitor->abort();
        keep->monitor->wait();
    }
}

int OrbenClient::start(QApplication& app) {
    if (m_exit_status)
        return *m_exit_status;
    m_login->show();
    if (already_running()) {
        show_already_running(m_login.get());
        return 0;
    }
    QTimer::singleShot(0, m_login.get(), [login = m_login.get()] { show_config_problems(login); });
    return app.exec();
}

std::optional<QString> find_initial_username(const Options& options, const Settings& settings) {
    // An empty --username counts as not given.
    if (!options.username.isEmpty())
        return options.username;
    return settings.username();
}

std::unique_ptr<OrbenClient> start_client(const QStringList& args, QApplication& app) {
    const Options options = parse_args_or_exit(args);                          // 4
    set_loglevel(*parse_loglevel(options.log.toUpper()));                      // 5
    log().debug(QStringLiteral("Starting ORBEN Client ") + program_version()); // 6
    log().debug(QStringLiteral("Qt style: ") + app.style()->name());
    const QList<QPair<QString, QString>> programs = checked_programs(options); // 7

    auto keep = std::make_unique<OrbenClient::Keep>();
    keep->tomlcfg = get_cfg_toml();                         // 8
    keep->manager = std::make_unique<ConfigurationManager>( // 9
        make_configuration_manager(options, keep->tomlcfg));
    keep->settings = std::make_unique<Settings>(keep->manager.get(), &keep->tomlcfg); // 10

    keep->monitor = std::make_unique<YubikeyMonitor>(); // 11
    keep->monitor->start();

    const LoginInfo login{find_initial_username(options, *keep->settings).value_or(QString()), QString()}; // 12
    std::unique_ptr<QWidget> window =                                                                      // 13
        build_login_window(login, *keep->settings, *keep->manager, *keep->monitor,
                           options.info || options.clear || options.init);

    if (options.info)
        print_to_stdout(info_report(gather_info(programs, *keep->manager, *keep->settings, *keep->monitor)));

    Settings* settings = keep->settings.get();
    auto client = std::make_unique<OrbenClient>(std::move(window), options, settings); // 14
    client->keep = std::move(keep);
    return client;
}

} // namespace orben
