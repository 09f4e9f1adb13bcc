#include "client/startup.h"

#include "client/config_problems.h"
#include "client/constants.h"
#include "client/logging.h"
#include "client/version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <cstdio>

namespace orben {
namespace {

const Logger& log() {
    static const Logger& l = get_logger(QStringLiteral("startup"));
    return l;
}

const QStringList kLogChoices = {QStringLiteral("ERROR"), QStringLiteral("WARNING"), QStringLiteral("INFO"),
                                 QStringLiteral("DEBUG")};

// The option objects are kept together because parse_args() registers them and later passes the
// same ones to value() and isSet(). An option with a value name, the third argument, takes a
// value; init, info and clear have none and act as flags.
struct ParserOptions {
    QCommandLineOption username{{QStringLiteral("u"), QStringLiteral("username")},
                                QStringLiteral("Login username"),
                                QStringLiteral("username")};
    QCommandLineOption config{{QStringLiteral("c"), QStringLiteral("config")},
                              QStringLiteral("Configuration to use"),
                              QStringLiteral("config")};
    QCommandLineOption init{{QStringLiteral("t"), QStringLiteral("init")},
                            QStringLiteral("Write default config file template:  orbenclient.toml")};
    QCommandLineOption log{{QStringLiteral("l"), QStringLiteral("log")}, QString(), QStringLiteral("Log Level")};
    QCommandLineOption server_address{{QStringLiteral("s"), QStringLiteral("server-address")},
                                      QStringLiteral("Server Address"),
                                      QStringLiteral("server addr")};
    QCommandLineOption server_port{{QStringLiteral("p"), QStringLiteral("server-port")},
                                   QStringLiteral("Server Port"),
                                   QStringLiteral("server port")};
    QCommandLineOption external_address{{QStringLiteral("x"), QStringLiteral("external-address")},
                                        QStringLiteral("External Address"),
                                        QStringLiteral("external addr")};
    QCommandLineOption info{{QStringLiteral("i"), QStringLiteral("info")},
                            QStringLiteral("Display info about environment")};
    QCommandLineOption clear{QStringLiteral("clear"), QStringLiteral("Clear saved settings.")};
};

QString usage_line(const QCommandLineParser& parser) {
    const QString help = parser.helpText();
    return help.left(help.indexOf(QLatin1Char('\n')) + 1);
}

ParseOutcome usage_error(const QCommandLineParser& parser, const QString& program, const QString& error) {
    ParseOutcome out;
    out.kind = ParseOutcome::USAGE_ERROR;
    out.output = usage_line(parser) + program + QStringLiteral(": error: ") + error + QLatin1Char('\n');
    return out;
}

// Both tests are needed: toLongLong() accepts a sign, so "+22" converts but fails the pattern,
// while a run of twenty nines fits the pattern but overflows 64 bits and leaves ok false.
bool is_whole_number(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    bool ok = false;
    text.toLongLong(&ok);
    return ok && digits.match(text).hasMatch();
}

} // namespace

ParseOutcome parse_args(const QStringList& argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("ORBEN Client"));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    ParserOptions o;
    parser.addOptions(
        {o.username, o.config, o.init, o.log, o.server_address, o.server_port, o.external_address, o.info, o.clear});
    const QString program = argv.isEmpty() ? QStringLiteral("orben-client") : QDir(argv.first()).dirName();

    if (!parser.parse(argv))
        return usage_error(parser, program, parser.errorText());
    if (parser.isSet(help))
        return {ParseOutcome::HELP, {}, parser.helpText()};
    if (parser.isSet(QStringLiteral("help-all")))
        return {ParseOutcome::HELP, {}, parser.helpText()};
    if (parser.isSet(version))
        return {ParseOutcome::VERSION, {}, program_version() + QLatin1Char('\n')};
    if (!parser.positionalArguments().isEmpty())
        return usage_error(parser, program,
                           QStringLiteral("unrecognized arguments: ") + parser.positionalArguments().join(' '));

    ParseOutcome out;
    Options& opt = out.options;
    opt.username = parser.value(o.username);
    opt.config = parser.value(o.config);
    opt.init = parser.isSet(o.init);
    opt.server_address = parser.value(o.server_address);
    opt.server_port = parser.value(o.server_port);
    opt.external_address = parser.value(o.external_address);
    opt.info = parser.isSet(o.info);
    opt.clear = parser.isSet(o.clear);
    if (parser.isSet(o.log)) {
        opt.log = parser.value(o.log);
        if (!kLogChoices.contains(opt.log))
            return usage_error(parser, program,
                               QStringLiteral("argument -l/--log: invalid choice: '%1' (choose from %2)")
                                   .arg(opt.log, QStringLiteral("'ERROR', 'WARNING', 'INFO', 'DEBUG'")));
    }
    if (!opt.server_port.isEmpty() && !is_whole_number(opt.server_port))
        return usage_error(parser, program,
                           QStringLiteral("argument -p/--server-port: not a whole number: '%1'").arg(opt.server_port));
    if (!opt.server_port.isEmpty() && !is_port_number(opt.server_port.toLongLong()))
        return usage_error(
            parser, program,
            QStringLiteral("argument -p/--server-port: not a port (1-65535): '%1'").arg(opt.server_port));
    return out;
}

namespace {

// Prints what help, version and usage errors print; their exit status, or nothing to run on.
std::optional<int> report_outcome(const ParseOutcome& outcome) {
    switch (outcome.kind) {
    case ParseOutcome::RUN:
        return std::nullopt;
    case ParseOutcome::HELP:
    case ParseOutcome::VERSION:
        std::fputs(outcome.output.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return 0;
    case ParseOutcome::USAGE_ERROR:
        std::fputs(outcome.output.toLocal8Bit().constData(), stderr);
        return 2;
    }
    return 2;
}

} // namespace

Options parse_args_or_exit(const QStringList& argv) {
    const ParseOutcome outcome = parse_args(argv);
    if (const std::optional<int> status = report_outcome(outcome))
        throw StartupExit{*status};
    return outcome.options;
}

std::optional<int> exit_before_gui(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // The parser's help text asks the application object for the program name; a core one
    // needs no window system, unlike the QApplication that comes after it.
    int core_argc = 1;
    QCoreApplication core(core_argc, argv);
    const ParseOutcome outcome = parse_args(args);
    // The informational options show no window, so they need no display either: they run
    // on the offscreen platform unless the user chose one.
    const Options& o = outcome.options;
    if (outcome.kind == ParseOutcome::RUN && (o.info || o.clear || o.init) &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return report_outcome(outcome);
}

void prepare_package_environment() {
    if (!running_from_package())
        return;
    // The separator is added only to a non-empty PATH, since on Unix an empty entry stands for the
    // current directory. Appending lets programs already on PATH win over packaged ones of the
    // same name.
    QByteArray path = qgetenv("PATH");
    if (!path.isEmpty())
        path += QDir::listSeparator().toLatin1();
    path += QDir::toNativeSeparators(unpack_directory()).toLocal8Bit();
    qputenv("PATH", path);
    qputenv("QT_STYLE_OVERRIDE", "Fusion");
}

std::optional<QStringList> required_programs(Platform platform) {
    switch (platform) {
    case Platform::LINUX:
        return QStringList{QStringLiteral("vncviewer_MIRVA")};
    case Platform::WINDOWS:
        return QStringList{QStringLiteral("putty"), QStringLiteral("vncviewer_MIRVA"), QStringLiteral("ykchalresp"),
                           QStringLiteral("ykinfo")};
    case Platform::MACOS:
        return QStringList{QStringLiteral("vncviewer_MIRVA.sh"), QStringLiteral("ykchalresp"),
                           QStringLiteral("ykinfo")};
    case Platform::OTHER:
        break;
    }
    // nullopt is distinct from an empty list, which check_deps() would accept as nothing to check.
    return std::nullopt;
}

QString check_cmd(const QString& cmd) {
    try {
        const QString path = find_exe(cmd);
        log().info(QStringLiteral("Using %1:  %2").arg(cmd, path));
        return path;
    } catch (const ExeNotFound&) {
        log().error(QStringLiteral("Unable to find:  %1").arg(cmd));
        throw StartupExit{-1};
    }
}

QList<QPair<QString, QString>> check_deps_in(Platform platform, const ExeSearchContext& ctx,
                                             const QStringList& path_dirs) {
    const std::optional<QStringList> programs = required_programs(platform);
    if (!programs) {
        log().error(QStringLiteral("Unsupported operating system"));
        throw StartupExit{1};
    }
    // Every program is looked for, so that the user learns of all that are missing at once.
    QList<QPair<QString, QString>> found;
    ProgramsMissing missing{{-1}, {}};
    for (const QString& cmd : *programs) {
        try {
            const QString path = find_exe_in(cmd, ctx, path_dirs);
            log().info(QStringLiteral("Using %1:  %2").arg(cmd, path));
            found.append({cmd, path});
        } catch (const ExeNotFound&) {
            log().error(QStringLiteral("Unable to find:  %1").arg(cmd));
            missing.programs.push_back(missing_program(cmd, ctx));
            log().error(missing_program_log_line(missing.programs.back()));
        }
    }
    if (!missing.programs.empty())
        throw missing;
    return found;
}

QList<QPair<QString, QString>> check_deps() { return check_deps_in(current_platform(), current_exe_search_context()); }

ProcessTable::ProcessTable(const std::vector<ProcessInfo>& processes) {
    for (const ProcessInfo& p : processes)
        m_by_pid.insert(p.pid, p);
}

// The pointer refers to the table's own copy, so it is valid while the table lives; the hash is
// not changed after construction. nullptr means the pid is not listed.
const ProcessInfo* ProcessTable::find(qint64 pid) const {
    auto it = m_by_pid.constFind(pid);
    return it == m_by_pid.constEnd() ? nullptr : &it.value();
}

// Compares each parent id before looking the parent up, so the ancestor need not be listed itself.
// With 30 started by 20 and 20 by 10, is_ancestor(10, 30) sees parent 20, moves to 20, sees parent
// 10 and returns true. A parent missing from the listing, or a process that is its own parent,
// ends the walk with false.
bool ProcessTable::is_ancestor(qint64 ancestor, qint64 pid) const {
    // Bounded by the table size so that a cycle in a racy listing cannot loop for ever.
    const ProcessInfo* p = find(pid);
    for (qsizetype steps = 0; p && steps <= m_by_pid.size(); ++steps) {
        if (p->ppid == p->pid)
            return false;
        if (p->ppid == ancestor)
            return true;
        p = find(p->ppid);
    }
    return false;
}

bool has_client_name(const QString& name) {
    return name.contains(QLatin1String("tessik-client")) || name.contains(QLatin1String("pallix-client")) ||
           name.contains(QLatin1String("orben-client"));
}

// The name test comes first, so unrelated processes cost no walk. If client 100 started this
// process 101, which started 102, both 100 and 102 are passed over, while a client 200 outside
// that chain is a match.
bool does_process_match_current_process(const ProcessInfo& process, const ProcessInfo& current,
                                        const ProcessTable& table) {
    if (!has_client_name(process.name))
        return false;
    if (process.pid == current.pid) {
        log().debug(QStringLiteral("found self: %1").arg(process.name));
        return false;
    }
    if (table.is_ancestor(process.pid, current.pid)) {
        log().debug(QStringLiteral("found ancestor: %1").arg(process.name));
        return false;
    }
    if (table.is_ancestor(current.pid, process.pid)) {
        log().debug(QStringLiteral("found descendent: %1").arg(process.name));
        return false;
    }
    log().debug(QStringLiteral("found cousin: %1").arg(process.name));
    return true;
}

bool any_process_matches(const std::vector<ProcessInfo>& processes, qint64 pid) {
    const ProcessTable table(processes);
    const ProcessInfo* current = table.find(pid);
    ProcessInfo self;
    self.pid = pid;
    // When the listing lacks this process, a record with just the pid serves instead: descendants
    // are still recognised by their parent ids, but the upward walk has no entry to start from.
    // self is declared outside the branch so that the pointer stays valid in the loop.
    if (!current)
        current = &self;
    for (const ProcessInfo& p : processes) {
        // A zombie has already ended and must not count as a running client. It stays in the
        // table, though, so parent walks can still pass through it.
        if (p.zombie) {
            log().debug(QStringLiteral("exception due to ZombieProcess"));
            continue;
        }
        if (does_process_match_current_process(p, *current, table))
            return true;
    }
    return false;
}

bool already_running() { return any_process_matches(list_processes(), current_pid()); }

} // namespace orben
