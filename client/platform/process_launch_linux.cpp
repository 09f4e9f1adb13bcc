// POSIX process start (Linux and macOS): posix_spawn with the input on a socket pair, so that
// a child that exits before reading cannot kill the client with SIGPIPE (send() with
// MSG_NOSIGNAL), and with every inherited descriptor above standard error closed.
#include "client/platform/process_launch.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orben {
namespace {

struct CStrings {
    std::vector<std::string> storage;
    std::vector<char*> pointers;

    explicit CStrings(const QStringList& list) {
        storage.reserve(list.size());
        for (const QString& s : list)
            storage.push_back(s.toStdString());
        for (std::string& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    char** get() { return pointers.data(); }
};

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

[[noreturn]] void fail(const QString& program, int error) {
    throw std::runtime_error("Unable to start " + program.toStdString() + ": " + std::strerror(error));
}

void send_all(int fd, const QByteArray& data) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the child closed its input early; nothing more to deliver
        sent += n;
    }
}

pid_t spawn(const LaunchSpec& launch) {
    int pair[2] = {-1, -1};
    if (launch.input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        fail(launch.program, errno);

    FileActions actions;
    if (launch.input)
        posix_spawn_file_actions_adddup2(actions.get(), pair[1], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
#endif

    CStrings argv(QStringList{launch.program} + launch.arguments);
    CStrings envp(launch.environment);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, launch.program.toLocal8Bit().constData(), actions.get(), nullptr,
                                  argv.get(), envp.get());
    if (launch.input) {
        ::close(pair[1]);
        if (rc == 0) {
            send_all(pair[0], *launch.input);
            ::shutdown(pair[0], SHUT_WR);
        }
        ::close(pair[0]);
    }
    if (rc != 0)
        fail(launch.program, rc);
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int run_and_wait(const LaunchSpec& launch) {
    return wait_for(spawn(launch));
}

void start_detached(const LaunchSpec& launch) {
    const pid_t pid = spawn(launch);
    std::thread([pid] { wait_for(pid); }).detach();
}

} // namespace orben
