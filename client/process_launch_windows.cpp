// Windows process start through QProcess, which quotes every argument for CreateProcess.
#include "client/process_launch.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <stdexcept>

namespace orben {
namespace {

// Splits at the first '=' only, so "A=b=c" becomes name A with value "b=c".
QProcessEnvironment to_environment(const QStringList& entries) {
    QProcessEnvironment env;
    for (const QString& entry : entries)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    return env;
}

void start(QProcess& process, const LaunchSpec& spec) {
    process.setProcessEnvironment(to_environment(spec.environment));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // Without input the child reads from the null device and meets end of file at once.
    if (!spec.input)
        process.setStandardInputFile(QProcess::nullDevice());
    process.start(spec.program, spec.arguments);
    // QProcess starts asynchronously, so a failure shows only here; -1 means no time limit.
    if (!process.waitForStarted(-1))
        throw std::runtime_error("Unable to start " + spec.program.toStdString() + ": " +
                                 process.errorString().toStdString());
    if (spec.input) {
        // write only queues the bytes. Closing the channel afterwards gives a child that reads to
        // the end of its input the end it waits for.
        process.write(*spec.input);
        process.waitForBytesWritten(-1);
        process.closeWriteChannel();
    }
}

} // namespace

int run_and_wait(const LaunchSpec& spec) {
    QProcess process;
    start(process, spec);
    // The wait must come before process leaves scope, because destroying a running QProcess kills
    // its program.
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void start_detached(const LaunchSpec& spec) {
    if (spec.input)
        throw std::runtime_error("Detached starts on Windows take no input");
    QProcess process;
    process.setProgram(spec.program);
    process.setArguments(spec.arguments);
    // startDetached lets the program outlive this local object, so nothing here waits for it or
    // learns its exit status.
    process.setProcessEnvironment(to_environment(spec.environment));
    if (!process.startDetached())
        throw std::runtime_error("Unable to start " + spec.program.toStdString());
}

} // namespace orben
