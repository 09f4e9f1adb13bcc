#pragma once
// Clean execution of remote commands: their output without the noise of the account's
// shell start-up files, behind a marker line the command prints first.
#include "client/connection/ssh/channel.h"
#include "client/connection/ssh/session.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace orben {

// Variables handed to a remote command, in this order. Names are fixed identifiers of the
// callers; values never appear on a command line (they travel over the channel's stdin)
// and must not contain a line break.
using CommandEnvironment = std::vector<std::pair<QString, QString>>;

// One stream of a remote command.
class RemoteOutput {
public:
    RemoteOutput(std::shared_ptr<SshChannel> channel, SshChannel::Stream stream)
        : m_channel(std::move(channel)), m_stream(stream) {}
    // The next line with its line feed; empty at the end of the stream.
    [[nodiscard]] QByteArray readLine() { return m_channel->read_line(m_stream); }
    // Everything up to the end of the stream.
    [[nodiscard]] QByteArray readAll() { return m_channel->read_all(m_stream); }
    [[nodiscard]] qint64 read(char* data, qint64 size) { return m_channel->read(data, size, m_stream); }
    // Without waiting: whether a read would return at once.
    [[nodiscard]] bool dataReady() { return m_channel->data_ready(m_stream); }

private:
    std::shared_ptr<SshChannel> m_channel;
    SshChannel::Stream m_stream;
};

class RemoteInput {
public:
    explicit RemoteInput(std::shared_ptr<SshChannel> channel) : m_channel(std::move(channel)) {}
    void write(const QByteArray& data) { m_channel->write(data); }
    // End of file for the command's stdin.
    void close() { m_channel->send_eof(); }

private:
    std::shared_ptr<SshChannel> m_channel;
};

// The streams of a command started by clean_exec; stdout starts after the marker line.
struct ExecStreams {
    std::shared_ptr<SshChannel> channel; // for exit_status() and close()
    RemoteInput in;
    RemoteOutput out;
    RemoteOutput err;
};

// Runs command on the login host through a fresh session channel. The remote line is
//   echo;echo DELIMIT<9 digits>;<one read-and-export step per variable>;command
// The bare echo ends any partial line a start-up file left; stdout is returned advanced
// past the first line that begins with the marker (at its end when there is none). The
// values of env are written to stdin, one per line, right after the start. The command
// line is logged at DEBUG unless it contains "PASSWORD".
// Throws SshError (an SshClosedError after close) and std::invalid_argument for a
// variable name that is not an identifier or a value with a line break.
[[nodiscard]] ExecStreams clean_exec(SshSession& ssh, const QString& command, const CommandEnvironment& env = {});

// The remote line clean_exec runs for marker, command and the names of env.
[[nodiscard]] QString clean_exec_command_line(const QString& marker, const QString& command,
                                              const CommandEnvironment& env);
// A new marker: "DELIMIT" and a uniformly drawn number from 100000000 to 999999999.
[[nodiscard]] QString draw_marker();

} // namespace orben
