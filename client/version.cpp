/*
 * Works out the program's version text by trying sources in turn and caches it for the process.
 * The public entry point holds one static cache whose worker runs the chain of lookups: git in a
 * checkout, a packaged file, the system package database, then a fixed fallback. Each lookup
 * returns nullopt to pass control to the next, and external tools go through one blocking helper
 * that reports failure in its result. The text rewriting is kept in pure functions, apart from the
 * process calls that feed them.
 */
#include "client/version.h"

#include "client/constants.h"
#include "client/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace orben {
namespace {

const Logger& log() {
    static const Logger& l = get_logger(QStringLiteral("version"));
    return l;
}

struct RunResult {
    bool ok = false;
    QString output; // standard output and error together, trimmed
    QString error;
};

// Blocks the calling thread for up to 10 s for the start and 30 s for the run. With the channels
// merged, a tool's own error message lands in output, which is why a failed run reuses it as the
// error.
RunResult run(const QString& program, const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    RunResult r;
    if (!p.waitForStarted(10000)) {
        r.error = p.errorString();
        return r;
    }
    // A child that reads standard input sees end of file here instead of waiting until the
    // timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(1000);
        r.error = QStringLiteral("timed out");
        return r;
    }
    r.output = QString::fromUtf8(p.readAll()).trimmed();
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!r.ok)
        r.error = r.output.isEmpty() ? QStringLiteral("exit status %1").arg(p.exitCode()) : r.output;
    return r;
}

std::optional<QString> version_from_package_file() {
    if (!running_from_package())
        return std::nullopt;
    QFile f(QDir(unpack_directory()).filePath(QStringLiteral("VERSION")));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(f.readAll()).trimmed();
}

std::optional<QString> version_from_installed_package() {
#if defined(Q_OS_LINUX)
    const QString dpkg = QStandardPaths::findExecutable(QStringLiteral("dpkg-query"));
    if (!dpkg.isEmpty()) {
        const RunResult r =
            run(dpkg, {QStringLiteral("-W"), QStringLiteral("-f=${Version}"), QStringLiteral("orben-client")},
                QDir::currentPath());
        if (r.ok && !r.output.isEmpty())
            return r.output;
    }
#endif
    log().info(QStringLiteral("Installed package orben-client not found"));
    return std::nullopt;
}

// A checkout whose git lookup fails still falls through to the later sources.
QString determine_version() {
    if (is_source_checkout(orben_home())) {
        if (auto v = version_from_checkout(client_directory()))
            return *v;
    }
    if (auto v = version_from_package_file())
        return *v;
    if (auto v = version_from_installed_package())
        return *v;
    return QStringLiteral("unknown");
}

} // namespace

// Expects full to begin with tag, which is cut off by length alone, so hyphens inside the tag
// survive. On the tagged commit the tail is empty and the tag comes back unchanged; with local
// changes, 1.4.0-12-g3f2a9c1.dev becomes 1.4.0.dev12+g3f2a9c1.dev.
QString version_from_describe(const QString& tag, const QString& full) {
    QString tail = full.mid(tag.size());
    const qsizetype first = tail.indexOf(QLatin1Char('-'));
    if (first >= 0) {
        tail.replace(first, 1, QStringLiteral(".dev"));
        const qsizetype second = tail.indexOf(QLatin1Char('-'));
        if (second >= 0)
            tail.replace(second, 1, QStringLiteral("+"));
    }
    return tag + tail;
}

QString version_without_tag(const QString& project, const QString& commit_count, const QString& always) {
    return project + QStringLiteral(".dev") + commit_count + QStringLiteral("+g") + always;
}

QString project_version() { return QStringLiteral(ORBEN_PROJECT_VERSION); }

bool is_source_checkout(const QString& dir) { return QFileInfo::exists(QDir(dir).filePath(QStringLiteral(".git"))); }

std::optional<QString> version_from_checkout(const QString& dir) {
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (git.isEmpty()) {
        log().warning(QStringLiteral("Could not read the version from the source checkout: git not found"));
        return std::nullopt;
    }
    const RunResult tag =
        run(git, {QStringLiteral("describe"), QStringLiteral("--tags"), QStringLiteral("--abbrev=0")}, dir);
    if (!tag.ok) {
        // A clone without tags still has commits: count them rather than say "unknown".
        const RunResult count =
            run(git, {QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")}, dir);
        // A failed count is passed on as the result, so git is not started again.
        const RunResult always =
            count.ok
                ? run(git, {QStringLiteral("describe"), QStringLiteral("--always"), QStringLiteral("--dirty=.dev")},
                      dir)
                : count;
        if (count.ok && always.ok)
            return version_without_tag(project_version(), count.output, always.output);
    }
    // Without a tag this carries the first call's failure along, so the warning below reports why
    // no tag was found.
    const RunResult full =
        tag.ok ? run(git, {QStringLiteral("describe"), QStringLiteral("--tags"), QStringLiteral("--dirty=.dev")}, dir)
               : tag;
    if (!tag.ok || !full.ok) {
        log().warning(QStringLiteral("Could not read the version from the source checkout: %1").arg(full.error));
        return std::nullopt;
    }
    return version_from_describe(tag.output, full.output);
}

// The lock is held while the value is worked out, so simultaneous callers wait for one lookup. The
// work function must not call get() on the same object, as the mutex is not recursive.
QString KeptWhenDefinite::get() {
    const std::lock_guard lock(m_mutex);
    if (m_kept)
        return *m_kept;
    Result result = m_work_out();
    if (result.definite)
        m_kept = result.value;
    return result.value;
}

QString program_version() {
    static KeptWhenDefinite version([] {
        // Asked first: whether the package or the checkout was found rests on this directory.
        const bool definite = program_directory_known();
        return KeptWhenDefinite::Result{determine_version(), definite};
    });
    return version.get();
}

} // namespace orben
