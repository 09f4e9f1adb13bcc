#pragma once
// Locating the external programs the client starts or checks. The search order differs per
// platform; it is a plain function of the platform so that every order is testable here.
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace orben {

enum class Platform { LINUX, WINDOWS, MACOS, OTHER };

// The platform this binary was built for.
Platform current_platform();

class ExeNotFound : public std::runtime_error {
public:
    explicit ExeNotFound(const QString& name) : std::runtime_error(("Unable to find " + name).toStdString()) {}
};

// Everything the search order depends on besides the name.
struct ExeSearchContext {
    Platform platform = Platform::LINUX;
    bool from_package = false;
    QString unpack_directory; // used only when from_package
    QString orben_home;
    QString current_directory;
    QString executable_directory; // macOS only
};

// The name looked for outside the search path: on Windows the suffix becomes ".exe".
QString exe_file_name(const QString& name, Platform platform);

// The places tried, in order, when the name is not on the search path.
QStringList exe_candidates(const QString& name, const ExeSearchContext& ctx);

// The full search: the executable search path `path_dirs` (empty list = the process's PATH),
// then exe_candidates(); throws ExeNotFound.
QString find_exe_in(const QString& name, const ExeSearchContext& ctx, const QStringList& path_dirs = {});

// The context of the running process.
ExeSearchContext current_exe_search_context();

// find_exe_in() for the running process.
QString find_exe(const QString& name);

} // namespace orben
