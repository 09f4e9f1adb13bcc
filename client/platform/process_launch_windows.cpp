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

} // namespace

int run_and_wait(const LaunchSpec& launch) {
    QProcess process;
    start(process, launch);
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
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
