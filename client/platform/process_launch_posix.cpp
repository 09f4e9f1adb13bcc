// POSIX process start (Linux and macOS): posix_spawn with the input on a socket pair, so that
// a child that exits before reading cannot kill the client with SIGPIPE, and with every
// inherited descriptor above standard error closed. Children nobody waits for are reaped by
// one background thread owned by this file, stopped and joined at exit.
#include "client/platform/process_launch.h"
#include "client/platform/process_launch_posix.h"
#include "client/platform/startup_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orben {
namespace {

using namespace std::chrono_literals;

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

// A posix_spawn helper object, initialised and destroyed with its own pair of calls.
template <typename T, int (*init)(T*), int (*destroy)(T*)>
class SpawnObject {
public:
    SpawnObject() { init(&m_value); }
    ~SpawnObject() { destroy(&m_value); }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    T* get() { return &m_value; }

private:
    T m_value;
};
using FileActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Waits for the children handed to it without blocking anyone: polls them every 250 ms
// while it has any, sleeps otherwise. A child still running at exit is left to the system.
class Reaper {
public:
    static Reaper& instance() {
        static Reaper reaper;
        return reaper;
    }
    void adopt(pid_t pid) {
        std::lock_guard lock(m_mutex);
        m_children.push_back(pid);
        m_changed.notify_one();
    }
    ~Reaper() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

private:
    Reaper() : m_thread([this] { run(); }) {}
    void run() {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            std::erase_if(m_children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
            if (m_children.empty())
                m_changed.wait(lock, [this] { return m_stop || !m_children.empty(); });
            else
                m_changed.wait_for(lock, 250ms, [this] { return m_stop; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<pid_t> m_children;
    bool m_stop = false;
    std::thread m_thread; // last: starts once the rest exists
};

[[noreturn]] void fail(const QString& program, int error) {
    throw std::runtime_error("Unable to start " + program.toStdString() + ": " + std::strerror(error));
}

void send_all(int fd, const QByteArray& data) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = posix_launch::send_no_signal(fd, data.constData() + sent, size_t(data.size() - sent));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the child closed its input early; nothing more to deliver
        sent += n;
    }
}

// The client ignores SIGPIPE (sock::init_sockets); a started program gets the default back,
// as it would from a shell, so that a pipeline's writer ends when its reader has gone.
void default_sigpipe(posix_spawnattr_t* attributes) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigdefault(attributes, &pipe_only);
    short flags = 0;
    posix_spawnattr_getflags(attributes, &flags);
    posix_spawnattr_setflags(attributes, short(flags | POSIX_SPAWN_SETSIGDEF));
}

pid_t spawn(const LaunchSpec& launch) {
    int pair[2] = {-1, -1};
    if (launch.input && !posix_launch::input_socket_pair(pair))
        fail(launch.program, errno);

    FileActions actions;
    SpawnAttributes attributes;
    if (launch.input)
        posix_spawn_file_actions_adddup2(actions.get(), pair[1], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_launch::close_inherited(actions.get(), attributes.get());
    default_sigpipe(attributes.get());

    CStrings argv(QStringList{launch.program} + launch.arguments);
    CStrings envp(launch.environment);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, launch.program.toLocal8Bit().constData(), actions.get(), attributes.get(),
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

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Linux and macOS show no moment at which a program has finished starting up, so it gets
// kStartupAllowance, cut short when it ends. WNOWAIT leaves the child to be reaped later.
StartupWait wait_for_allowance(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + std::min(limit, std::chrono::milliseconds(kStartupAllowance));
    while (std::chrono::steady_clock::now() < end) {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return StartupWait::Ended;
        std::this_thread::sleep_for(20ms);
    }
    return StartupWait::TimedOut;
}

pid_t spawn_and_clean_up(const LaunchSpec& launch) {
    const pid_t pid = spawn(launch);
    remove_files_read_at_start(launch.read_at_start,
                               [pid](std::chrono::milliseconds limit) { return wait_for_allowance(pid, limit); });
    return pid;
}

} // namespace

int run_and_wait(const LaunchSpec& launch) {
    const pid_t pid = spawn_and_clean_up(launch);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return exit_status(status);
}

std::optional<int> run_and_wait(const LaunchSpec& launch, std::stop_token stop) {
    const pid_t pid = spawn_and_clean_up(launch);
    // waitpid cannot be interrupted by a stop request, so the child is polled; the wait
    // between polls ends at once when the stop comes.
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return exit_status(status);
        if (r < 0 && errno != EINTR)
            return -1;
        (void)stopped.wait_for(lock, stop, 100ms, [] { return false; });
        if (stop.stop_requested()) {
            Reaper::instance().adopt(pid);
            return std::nullopt;
        }
    }
}

void start_detached(const LaunchSpec& launch) { Reaper::instance().adopt(spawn(launch)); }

} // namespace orben
