#pragma once
// Starting local programs with an argument list (never a shell), an environment of our
// choosing and, optionally, bytes on standard input that are written once and then closed.
// Standard output and error are inherited; without input, standard input is /dev/null.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace orben {

struct LaunchSpec {
    QString program; // a path, or a name looked up on the search path
    QStringList arguments;
    QStringList environment; // complete "NAME=value" list for the child
    std::optional<QByteArray> input;
    // Files the program reads only while it starts up (PuTTY's -pwfile): run_and_wait
    // removes them as soon as the program has started up (see startup_files.h) instead of
    // leaving them until it ends. Windows waits for the program's first wait for input;
    // Linux and macOS, which show no such moment, give it kStartupAllowance.
    QStringList read_at_start;
};

// The given environment without LD_LIBRARY_PATH (the client's own library path must not
// leak into programs it starts) and with the variables of set added or replaced.
QStringList child_environment(const QStringList& parent, const QMap<QString, QString>& set = {});
// child_environment of this process's environment.
QStringList launch_environment(const QMap<QString, QString>& set = {});

// Starts the program, writes the input and returns its exit status once it has ended
// (-1 when it died of a signal). Throws std::runtime_error when it cannot be started.
int run_and_wait(const LaunchSpec& launch);
// The same, but the wait ends early when stop is requested (nothing is returned then). On
// Linux and macOS the program runs on and is reaped in the background; on Windows it is
// ended with the wait.
std::optional<int> run_and_wait(const LaunchSpec& launch, std::stop_token stop);

// Starts the program, writes the input and returns without waiting; the process is reaped
// in the background when it ends. Throws std::runtime_error when it cannot be started.
void start_detached(const LaunchSpec& launch);

} // namespace orben
