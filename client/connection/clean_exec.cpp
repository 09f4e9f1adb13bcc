#include "client/connection/clean_exec.h"

#include "client/logging.h"

#include <QRegularExpression>

#include <random>
#include <stdexcept>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("hpcclient")); }

bool is_identifier(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

} // namespace

QString draw_marker() {
    // No cryptographic strength needed: the marker only has to differ from what start-up
    // files and earlier commands print.
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> digits(100000000, 999999999);
    return QStringLiteral("DELIMIT") + QString::number(digits(engine));
}

QString clean_exec_command_line(const QString& marker, const QString& command, const CommandEnvironment& env) {
    QString line = QStringLiteral("echo;echo ") + marker + QLatin1Char(';');
    for (const auto& [name, value] : env) {
        if (!is_identifier(name))
            throw std::invalid_argument("Not a variable name: " + name.toStdString());
        // read -r with an empty IFS keeps the value byte for byte (blanks, backslashes).
        line += QStringLiteral("IFS= read -r %1;export %1;").arg(name);
    }
    return line + command;
}

ExecStreams clean_exec(SshSession& ssh, const QString& command, const CommandEnvironment& env) {
    for (const auto& entry : env)
        if (entry.second.contains(QLatin1Char('\n')) || entry.second.contains(QLatin1Char('\r')))
            throw std::invalid_argument("The value of " + entry.first.toStdString() + " contains a line break");
    const QString marker = draw_marker();
    const QString line = clean_exec_command_line(marker, command, env);
    if (!line.contains(QLatin1String("PASSWORD")))
        log().debug(QStringLiteral("_cleanExec:  %1").arg(line));
    std::shared_ptr<SshChannel> channel = ssh.exec(line.toUtf8());
    if (!env.empty()) {
        QByteArray values;
        for (const auto& entry : env)
            values += entry.second.toUtf8() + '\n';
        channel->write(values);
    }
    const QByteArray marker_bytes = marker.toLatin1();
    for (;;) {
        const QByteArray l = channel->read_line();
        if (l.isEmpty() || l.startsWith(marker_bytes))
            break; // the marker, or end of stream before it: the caller sees empty output
    }
    return ExecStreams{channel, RemoteInput(channel), RemoteOutput(channel, SshChannel::Stream::STDOUT),
                       RemoteOutput(channel, SshChannel::Stream::STDERR)};
}

} // namespace orben
