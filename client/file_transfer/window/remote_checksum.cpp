#include "client/file_transfer/window/remote_checksum.h"

#include "client/connection/clean_exec.h"
#include "client/connection/sftp/sftp_cancel.h"
#include "client/connection/ssh/channel.h"
#include "client/connection/ssh/session.h"
#include "client/file_transfer/cancel_exception.h"
#include "client/file_transfer/checksum.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <memory>
#include <stdexcept>

namespace orben {

namespace {
using Clock = std::chrono::steady_clock;

// What the stream carries until it ends or the deadline passes; false on the deadline.
bool read_stream(SshChannel& channel, SshChannel::Stream stream, Clock::time_point deadline, QByteArray& into) {
    char buffer[4096];
    for (;;) {
        const qint64 n = channel.read_until(buffer, sizeof buffer, deadline, stream);
        if (n == SshChannel::TIMED_OUT)
            return false;
        if (n <= 0)
            return true;
        into.append(buffer, n);
    }
}

// The command's own output: what follows the marker line.
QByteArray after_marker(const QByteArray& output, const QByteArray& marker) {
    qsizetype at = 0;
    while (at < output.size()) {
        qsizetype end = output.indexOf('\n', at);
        if (end < 0)
            end = output.size();
        if (output.mid(at, marker.size()) == marker)
            return output.mid(end + 1);
        at = end + 1;
    }
    return {};
}
} // namespace

std::chrono::milliseconds remote_checksum_budget(std::uint64_t size) {
    constexpr std::uint64_t kSlowBytesPerSecond = 20u << 20;
    return std::chrono::seconds(30) + std::chrono::milliseconds(size * 1000 / kSlowBytesPerSecond);
}

QByteArray remote_sha256(SshSession& ssh, const QString& path, std::chrono::milliseconds budget,
                         const SftpCancel* cancel) {
    const QString marker = draw_marker();
    const std::shared_ptr<SshChannel> channel =
        ssh.exec(clean_exec_command_line(marker, sha256sum_command(path), {}).toUtf8());
    // A cancel closes the channel: every read below then ends at once.
    const SftpCancel::Hook hook(cancel, [channel] { channel->close(); });
    if (cancel && cancel->is_cancelled()) { // before the hook was there
        channel->close();
        throw CancelException();
    }
    const Clock::time_point deadline = Clock::now() + budget;
    channel->send_eof();
    QByteArray out;
    const bool in_time = read_stream(*channel, SshChannel::Stream::STDOUT, deadline, out);
    if (cancel && cancel->is_cancelled()) {
        channel->close();
        throw CancelException();
    }
    if (!in_time) {
        channel->close();
        throw std::runtime_error(
            QCoreApplication::translate("orben::TransferVerifier", "sha256sum gave no answer within %1 s")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(budget).count())
                .toStdString());
    }
    if (const std::optional<QByteArray> digest = parse_sha256sum(after_marker(out, marker.toLatin1()))) {
        channel->close();
        return *digest;
    }
    // No digest: what the shell or sha256sum said instead (briefly: the rest has come).
    QByteArray err;
    (void)read_stream(*channel, SshChannel::Stream::STDERR, Clock::now() + std::chrono::seconds(2), err);
    channel->close();
    // "bash: line 1: /x: No such file or directory": the shell's prefix says nothing to a user.
    static const QRegularExpression shell_prefix(QStringLiteral("^\\S+: line \\d+: "));
    const QString said = QString::fromUtf8(err).trimmed().split(QLatin1Char('\n')).value(0).remove(shell_prefix);
    throw std::runtime_error(
        (said.isEmpty()
             ? QCoreApplication::translate("orben::TransferVerifier", "sha256sum printed no digest for %1").arg(path)
             : said)
            .toStdString());
}

} // namespace orben
