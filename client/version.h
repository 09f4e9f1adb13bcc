#pragma once
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace orben {
// The program version. Sources in order: the source checkout (git describe), the VERSION
// file of the package, the installed package's metadata, else "unknown". Determined once
// and then unchanged, provided the program's directory was known; a version found while
// that directory was only guessed is not kept, and the next call looks again.
QString program_version();

// A value worked out on first use and kept from then on, but only once it was worked out
// from definite facts: a result marked as resting on a guess is handed out and the next
// get() works it out again. Safe to use from several threads.
class KeptWhenDefinite {
public:
    struct Result {
        QString value;
        bool definite = false;
    };
    explicit KeptWhenDefinite(std::function<Result()> work_out) : m_work_out(std::move(work_out)) {}
    [[nodiscard]] QString get();

private:
    std::function<Result()> m_work_out;
    std::mutex m_mutex;
    std::optional<QString> m_kept;
};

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
