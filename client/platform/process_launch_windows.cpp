// Windows process start through QProcess, which quotes every argument for CreateProcess.
#include "client/platform/process_launch.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <stdexcept>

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

int exit_status(const QProcess& process) {
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

int run_and_wait(const LaunchSpec& launch) {
    QProcess process;
    start(process, launch);
    process.waitForFinished(-1);
    return exit_status(process);
}

std::optional<int> run_and_wait(const LaunchSpec& launch, std::stop_token stop) {
    QProcess process;
    start(process, launch);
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
