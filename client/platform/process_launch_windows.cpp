// Windows process start through QProcess, which quotes every argument for CreateProcess.
#include "client/platform/process_launch.h"

#include "client/platform/startup_files.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <stdexcept>

#include <windows.h>

namespace orben {
namespace {

QProcessEnvironment to_environment(const QStringList& entries) {
    QProcessEnvironment env;
    for (const QString& entry : entries)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    return env;
}

void start(QProcess& process, const LaunchSpec& launch) {
    process.setProcessEnvironment(to_environment(launch.environment));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    if (!launch.input)
        process.setStandardInputFile(QProcess::nullDevice());
    process.start(launch.program, launch.arguments);
    if (!process.waitForStarted(-1))
        throw std::runtime_error("Unable to start " + launch.program.toStdString() + ": " +
                                 process.errorString().toStdString());
    if (launch.input) {
        process.write(*launch.input);
        process.waitForBytesWritten(-1);
        process.closeWriteChannel();
    }
}

// The sign that a program has read its start-up files. PuTTY reads its -pwfile while it
// processes its command line, before it makes its window; WaitForInputIdle returns once the
// program's thread first waits for input with none pending, which only its message loop (or
// a message box) does, so by then the command line has been processed and the file read.
// That is a real event, unlike a guessed delay, and the last-access time is no sign at all:
// NTFS leaves it unchanged by default. A program without a message queue (a console
// program) fails the call; it gets kStartupAllowance, cut short when it ends.
StartupWait wait_for_input_idle(QProcess& process, std::chrono::milliseconds limit) {
    HANDLE handle = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, DWORD(process.processId()));
    DWORD result = WAIT_FAILED;
    if (handle) {
        result = WaitForInputIdle(handle, DWORD(limit.count()));
        CloseHandle(handle);
    }
    if (result == 0)
        return StartupWait::StartedUp;
    if (result == WAIT_TIMEOUT)
        return StartupWait::TimedOut;
    return process.waitForFinished(int(kStartupAllowance.count())) ? StartupWait::Ended : StartupWait::TimedOut;
}

void remove_start_up_files(QProcess& process, const LaunchSpec& launch) {
    remove_files_read_at_start(launch.read_at_start, [&process](std::chrono::milliseconds limit) {
        return wait_for_input_idle(process, limit);
    });
}

int exit_status(const QProcess& process) {
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

int run_and_wait(const LaunchSpec& launch) {
    QProcess process;
    start(process, launch);
    remove_start_up_files(process, launch);
    process.waitForFinished(-1);
    return exit_status(process);
}

std::optional<int> run_and_wait(const LaunchSpec& launch, std::stop_token stop) {
    QProcess process;
    start(process, launch);
    remove_start_up_files(process, launch);
    while (!process.waitForFinished(100)) {
        if (process.state() == QProcess::NotRunning) // it ended before this wait began
            return exit_status(process);
        // A QProcess ends its program when it goes; here that is the program of a window
        // that has closed, whose connection has gone with it.
        if (stop.stop_requested())
            return std::nullopt;
    }
    return exit_status(process);
}

void start_detached(const LaunchSpec& launch) {
    if (launch.input)
        throw std::runtime_error("Detached starts on Windows take no input");
    QProcess process;
    process.setProgram(launch.program);
    process.setArguments(launch.arguments);
    process.setProcessEnvironment(to_environment(launch.environment));
    if (!process.startDetached())
        throw std::runtime_error("Unable to start " + launch.program.toStdString());
}

} // namespace orben
