#pragma once
// Process start-up below the windows: the command line, the required external programs and
// the single-instance check. Every decision is a plain function so it can be tested alone.
#include "client/app/missing_programs.h"
#include "client/platform/find_exe.h"
#include "client/platform/process_list.h"
#include "client/startup_options.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace orben {

// Ends start-up with an exit status; thrown by the steps that end the process and caught in
// main, so that everything built so far is torn down in order.
struct StartupExit {
    int code;
};

// Thrown by check_deps when required programs are missing: every one of them, with the
// places each is expected in (status -1).
struct ProgramsMissing : StartupExit {
    std::vector<MissingProgram> programs;
};

// Outcome of reading the command line.
struct ParseOutcome {
    enum Kind { RUN, HELP, VERSION, USAGE_ERROR };
    Kind kind = RUN;
    Options options;
    QString output; // what to print: help text, version line or usage and error line
};

// argv includes the program name as its first element.
ParseOutcome parse_args(const QStringList& argv);

// parse_args() for start-up: prints help, version or the usage error and throws
// StartupExit (status 0 or 2) unless the program is to run.
Options parse_args_or_exit(const QStringList& argv);

// The command line's own exits, decided before any GUI platform is loaded: --help,
// --version and usage errors print what they print and give their exit status (0 or 2),
// with only a QCoreApplication (no display needed); nothing when the program runs on.
// For --info, --clear and --init, which show no window, it selects the offscreen platform
// unless QT_QPA_PLATFORM is set. Call it before the QApplication exists.
std::optional<int> exit_before_gui(int argc, char** argv);

// Step 1 of start-up, before the Qt application object exists: when running from the
// package, its unpack directory goes to the end of PATH and Qt is asked for the Fusion style.
void prepare_package_environment();

// The programs check_deps() needs on a platform, in order; nullopt for an unsupported one.
std::optional<QStringList> required_programs(Platform platform);
// Finds one program (logged at INFO) or logs "Unable to find:  <name>" and throws
// StartupExit{-1}.
QString check_cmd(const QString& cmd);
// Checks every required program of the running platform and returns each with where it was
// found, in order. Each one missing is logged at ERROR ("Unable to find:  <name>" and where
// it is expected); when any is missing, ProgramsMissing names them all. An unsupported
// platform throws StartupExit{1}.
QList<QPair<QString, QString>> check_deps();
// check_deps for a given platform, search context and search path (empty: PATH).
QList<QPair<QString, QString>> check_deps_in(Platform platform, const ExeSearchContext& ctx,
                                             const QStringList& path_dirs = {});

// The processes of a listing by id, for walking parents.
class ProcessTable {
public:
    explicit ProcessTable(const std::vector<ProcessInfo>& processes);
    // True when `ancestor` is reached from `pid` by following parents (never pid itself).
    bool is_ancestor(qint64 ancestor, qint64 pid) const;
    const ProcessInfo* find(qint64 pid) const;

private:
    QHash<qint64, ProcessInfo> m_by_pid;
};

// The names a client process may carry.
bool has_client_name(const QString& process_name);
// The single-instance rule for one process: another client process that is neither the
// current process, nor one of its ancestors, nor one of its descendants.
bool does_process_match_current_process(const ProcessInfo& process, const ProcessInfo& current,
                                        const ProcessTable& table);
// The rule over a whole listing.
bool any_process_matches(const std::vector<ProcessInfo>& processes, qint64 current_pid);
// True when another client process runs on the machine.
bool already_running();

} // namespace orben
