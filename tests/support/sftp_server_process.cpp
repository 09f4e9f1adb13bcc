/*
 * Starts an sftp-server child with one end of a Unix socket pair as its standard input and output,
 * and wraps the other end in a non-blocking channel with deadlines. Reads and writes both wait in
 * one poll on the socket and a wake-up pipe, so a close from another thread interrupts them. The
 * channel is handed out separately from the process object, and once the child is killed its calls
 * end in SshClosedError.
 */
#include "tests/support/sftp_server_process.h"

#include "client/connection/ssh/error.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orben::test {
namespace {

int ms_until(SftpByteChannel::Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SftpByteChannel::Clock::now());
    // The cast cuts fractions off, so 0.4 ms left would become 0 and make poll spin; adding 1
    // waits 1 ms instead. A deadline 5 ms past gives 0, and the upper bound keeps the value within
    // int.
    return int(std::clamp<long long>(left.count() + 1, 0, 1 << 30));
}

// A non-blocking stream socket with a wake-up pipe, so close() ends a wait at once. The
// descriptors stay open until destruction, so a thread still in poll() never sees a
// reused number.
class SocketChannel : public SftpByteChannel {
public:
    explicit SocketChannel(int fd) : m_fd(fd) {
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("pipe2 failed");
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~SocketChannel() override {
        ::close(m_fd);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    void write(const char* data, std::size_t size, Deadline deadline) override {
        while (size > 0) {
            wait_for(POLLOUT, deadline, true);
            // MSG_NOSIGNAL turns a vanished server into an EPIPE error instead of a SIGPIPE that
            // would end the test process.
            const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n < 0)
                throw SshClosedError(std::string("send: ") + std::strerror(errno));
            // A send may take only part: after 60 of 100 bytes, the next round sends the other 40
            // under the same deadline.
            data += n;
            size -= std::size_t(n);
        }
    }

    std::size_t read_some(char* data, std::size_t size, Deadline deadline) override {
        for (;;) {
            // Returning 0 means only that the deadline passed; the end of the stream throws.
            if (!wait_for(POLLIN, deadline, false))
                return 0;
            const ssize_t n = ::recv(m_fd, data, size, 0);
            if (n > 0)
                return std::size_t(n);
            if (n == 0)
                throw SshClosedError("the server ended the stream");
            if (errno != EAGAIN && errno != EINTR)
                throw SshClosedError(std::string("recv: ") + std::strerror(errno));
        }
    }

    void close() noexcept override {
        if (m_closed.exchange(true))
            return;
        // Nobody reads this byte, so the pipe stays readable and wakes every thread waiting in
        // poll, not just one.
        const char b = 1;
        (void)!::write(m_wake[1], &b, 1);
    }

    bool is_closed() const override { return m_closed.load(); }

private:
    // False when the deadline passed (write: throws SshTimeoutError instead).
    bool wait_for(short events, Deadline deadline, bool throw_on_timeout) {
        for (;;) {
            if (m_closed)
                throw SshClosedError("the channel is closed");
            pollfd fds[2] = {{m_fd, events, 0}, {m_wake[0], POLLIN, 0}};
            const int r = ::poll(fds, 2, ms_until(deadline));
            if (r < 0 && errno == EINTR)
                continue;
            // Checked again because close() may be what woke poll; closing wins even if the socket
            // is ready too.
            if (m_closed)
                throw SshClosedError("the channel is closed");
            // Hang-ups and errors also set revents, and the send or recv that follows then reports
            // them.
            if (r > 0 && fds[0].revents)
                return true;
            // Comes after poll, so data already waiting is delivered even when the deadline has
            // passed.
            if (SftpByteChannel::Clock::now() >= deadline) {
                if (throw_on_timeout)
                    throw SshTimeoutError("the server took no data in time");
                return false;
            }
        }
    }

    int m_fd;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_closed{false};
};

} // namespace

QString SftpServerProcess::server_path() {
    const QString path = QStringLiteral("/usr/lib/openssh/sftp-server");
    return QFileInfo(path).isExecutable() ? path : QString();
}

SftpServerProcess::SftpServerProcess(const Options& options) {
    const QString program = server_path();
    if (program.isEmpty())
        throw std::runtime_error("sftp-server not found (package openssh-sftp-server)");
    // Everything the child needs is prepared before fork: between fork and exec only
    // async-signal-safe calls are allowed.
    std::vector<std::string> args{program.toStdString(), "-e", "-l", "ERROR"};
    for (const QString& a : options.arguments)
        args.push_back(a.toStdString());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not grow or change from here on.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string dir = options.start_dir.toStdString();
    const bool drop = options.run_as && ::geteuid() == 0;
    const uid_t uid = options.run_as.value_or(0);

    int sv[2];
    // The flag closes both originals at exec, while the copies made by dup2 stay open. The server
    // thus never holds the parent's end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw std::runtime_error("socketpair failed");
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        ::dup2(sv[1], 0);
        ::dup2(sv[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, 2);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
            ::_exit(126);
        // Groups go first, since after setuid the process may no longer change them. The uid
        // number serves as the group id too.
        if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(sv[1]);
    // The parent's copy of the child's end is closed by now; left open, it would hide the server's
    // exit from the reader.
    m_channel = std::make_unique<SocketChannel>(sv[0]);
}

SftpServerProcess::~SftpServerProcess() { kill(); }

std::unique_ptr<SftpByteChannel> SftpServerProcess::take_channel() { return std::move(m_channel); }

void SftpServerProcess::pause() { ::kill(m_pid, SIGSTOP); }
void SftpServerProcess::resume() { ::kill(m_pid, SIGCONT); }

void SftpServerProcess::kill() {
    // Makes a second call, such as the destructor's, do nothing. A pid of -1 would address every
    // process the user may signal.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

} // namespace orben::test
