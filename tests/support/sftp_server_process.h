#pragma once
// A local OpenSSH sftp-server as a child process, spoken to over a socket pair: the real
// server behind an SftpByteChannel, for tests and benchmarks of the SFTP engine without
// an SSH connection.
#include "client/connection/sftp/sftp_byte_channel.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <sys/types.h>

namespace orben::test {

class SftpServerProcess {
public:
    struct Options {
        QString start_dir;           // the server's working directory (relative paths)
        std::optional<uid_t> run_as; // drop to this user (and its group) when root
        QStringList arguments;       // extra sftp-server arguments, e.g. {"-R"}
    };

    explicit SftpServerProcess(const Options& options);
    ~SftpServerProcess(); // kills and reaps the server
    SftpServerProcess(const SftpServerProcess&) = delete;
    SftpServerProcess& operator=(const SftpServerProcess&) = delete;

    // The channel to the server; can be taken once.
    [[nodiscard]] std::unique_ptr<SftpByteChannel> take_channel();
    [[nodiscard]] pid_t pid() const { return m_pid; }
    void pause();  // SIGSTOP: the server stops answering
    void resume(); // SIGCONT
    void kill();   // SIGKILL and reap: the stream ends

    // /usr/lib/openssh/sftp-server (Debian's openssh-sftp-server), empty if missing.
    [[nodiscard]] static QString server_path();

private:
    pid_t m_pid = -1;
    std::unique_ptr<SftpByteChannel> m_channel;
};

} // namespace orben::test
