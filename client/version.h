#pragma once
#include <QString>

#include <optional>

namespace orben {
// The program version, determined once on first call and then unchanged. Sources in order:
// the source checkout (git describe), the VERSION file of the package, the installed
// package's metadata, else "unknown".
const QString& program_version();

// The version of a checkout from the outputs of `git describe --tags --abbrev=0` (tag) and
// `git describe --tags --dirty=.dev` (full): the text after the tag has its first "-" turned
// into ".dev" and the next one into "+", e.g. 1.4.0-12-g3f2a9c1 -> 1.4.0.dev12+g3f2a9c1.
QString version_from_describe(const QString& tag, const QString& full);

// The version of a checkout with no tag behind HEAD: the project's own version as a
// development release, PEP 440 style, e.g. 0.1.0 + 57 commits + "2d8603d" -> 0.1.0.dev57+g2d8603d
// (`always` is `git describe --always --dirty=.dev`, so changes give ...+g2d8603d.dev).
QString version_without_tag(const QString& project_version, const QString& commit_count, const QString& always);

// The version the build system gives the project (CMake's project version).
QString project_version();

// True when dir holds a git checkout (".git" is a directory, or a file in a worktree).
bool is_source_checkout(const QString& dir);

// Runs git in dir; nullopt (with a warning logged) when git is missing or fails. A checkout
// without tags gets version_without_tag.
std::optional<QString> version_from_checkout(const QString& dir);
} // namespace orben
