#include "client/platform/find_exe.h"

#include "client/constants.h"
#include "client/platform/program_directory.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace orben {

Platform current_platform() {
#if defined(Q_OS_WIN)
    return Platform::WINDOWS;
#elif defined(Q_OS_MACOS)
    return Platform::MACOS;
#elif defined(Q_OS_LINUX)
    return Platform::LINUX;
#else
    return Platform::OTHER;
#endif
}

QString exe_file_name(const QString& name, Platform platform) {
    if (platform != Platform::WINDOWS)
        return name;
    // Replace the last suffix only, as a file-name suffix is understood on Windows.
    const int slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // The suffix must lie in the last path part and not begin it: "viewer.bin" gives "viewer.exe",
    // while "a.b/viewer" and ".viewer" keep their dots and gain ".exe". Without a slash the index
    // is -1, so the same test holds.
    const QString stem = (dot > slash + 1) ? name.left(dot) : name;
    return stem + QStringLiteral(".exe");
}

QStringList exe_candidates(const QString& name, const ExeSearchContext& ctx) {
    const QString file = exe_file_name(name, ctx.platform);
    auto in = [&file](const QString& dir) { return QDir::cleanPath(dir + QLatin1Char('/') + file); };
    // A packaged client looks in its unpack directory, any other in the current directory.
    const QString unpack = ctx.from_package ? in(ctx.unpack_directory) : in(ctx.current_directory);
    const QString binaries = in(ctx.orben_home + QStringLiteral("/binaries"));
    switch (ctx.platform) {
    case Platform::WINDOWS:
        return {unpack, binaries, in(ctx.current_directory + QStringLiteral("/bin")),
                in(ctx.current_directory + QStringLiteral("/windows"))};
    case Platform::MACOS:
        return {unpack,
                binaries,
                in(QStringLiteral("/opt/local/bin")),
                in(QStringLiteral("/usr/local/bin")),
                in(ctx.orben_home),
                in(ctx.executable_directory)};
    case Platform::LINUX:
    case Platform::OTHER:
        break;
    }
    return {unpack, binaries};
}

QString find_exe_in(const QString& name, const ExeSearchContext& ctx, const QStringList& path_dirs) {
    // The name is passed as given, without exe_file_name; an empty path_dirs makes Qt use PATH.
    const QString on_path = QStandardPaths::findExecutable(name, path_dirs);
    if (!on_path.isEmpty())
        return on_path;
    // The order of the list decides: the first existing file wins.
    for (const QString& candidate : exe_candidates(name, ctx)) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    throw ExeNotFound(exe_file_name(name, ctx.platform));
}

ExeSearchContext current_exe_search_context() {
    ExeSearchContext ctx;
    ctx.platform = current_platform();
    ctx.from_package = running_from_package();
    ctx.unpack_directory = unpack_directory();
    ctx.orben_home = orben_home();
    ctx.current_directory = QDir::currentPath();
    ctx.executable_directory = program_directory().value_or(ctx.current_directory);
    return ctx;
}

QString find_exe(const QString& name) { return find_exe_in(name, current_exe_search_context()); }

} // namespace orben
