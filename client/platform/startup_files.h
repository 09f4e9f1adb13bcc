#pragma once
// Files that a started program reads only while it starts up, such as the password file
// PuTTY is given with -pwfile. Such a file must not outlive that read: it goes as soon as
// the program has started up, not when the program ends hours later.
#include <QStringList>

#include <chrono>
#include <functional>

namespace orben {

// How a wait for a started program to have read its start-up files ended.
enum class StartupWait {
    StartedUp, // the program has done its start-up work and waits for input
    Ended,     // the program is gone
    TimedOut,  // neither within the limit, or the system offers no sign to wait for
};

// How long a start-up may take before its files are removed all the same.
inline constexpr std::chrono::milliseconds kStartupLimit{10000};
// How long a program is given where the system offers no sign of a finished start-up.
inline constexpr std::chrono::milliseconds kStartupAllowance{2000};

// How long a removal the system refuses is tried again (Windows does not delete a file that
// the program still holds open).
inline constexpr std::chrono::milliseconds kRemoveRetry{2000};

struct StartupCleanup {
    StartupWait wait = StartupWait::TimedOut; // how the wait ended
    QStringList left;                         // files that could not be removed
};

// Calls wait (which waits at most the time it is given) and then removes every file, however
// the wait ended: a file left behind would keep its content on disk for the program's whole
// run. A refused removal is tried again every 50 ms for retry_for. A file already gone counts
// as removed. Without files nothing is waited for.
[[nodiscard]] StartupCleanup remove_after_startup(const QStringList& files,
                                                  const std::function<StartupWait(std::chrono::milliseconds)>& wait,
                                                  std::chrono::milliseconds limit = kStartupLimit,
                                                  std::chrono::milliseconds retry_for = kRemoveRetry);

// remove_after_startup for a launch's read_at_start files, with the platform's wait; a file
// that stays is logged (its name only) and goes with its directory later.
void remove_files_read_at_start(const QStringList& files,
                                const std::function<StartupWait(std::chrono::milliseconds)>& wait);

} // namespace orben
