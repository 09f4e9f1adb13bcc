/*
 * Finds whose desktop a user may look at and swaps that desktop's password file for a new one. The
 * caller passes the uid found by desktop_owner to install_desktop_password, which treats an empty
 * uid as failure, so "no such desktop" needs no separate test. The new content is written by an
 * external tool into a temporary file beside the old one, then renamed over it, so a reader sees
 * either the old password or the new one in full.
 */
#include "desktop_password.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace smservice {

std::string desktop_owner(const std::vector<Desktop>& desktops, const std::string& uid, const std::string& display) {
    for (const Desktop& d : desktops) {
        if (d.display != display)
            continue;
        // Only the share letters V and F give access; an entry with another letter counts as no
        // share.
        const bool shared = std::any_of(d.shares.begin(), d.shares.end(), [&](const auto& s) {
            return s.first == uid && (s.second == "V" || s.second == "F");
        });
        if (d.owner_uid == uid || shared)
            return d.owner_uid;
    }
    return {};
}

namespace {

// Runs vncpasswd -f with password on its standard input and its output into out_fd.
bool obfuscate_into(const std::string& password, int out_fd) {
    int in[2];
    // Close-on-exec keeps both pipe ends out of the child except for the copy adddup2 makes as its
    // standard input. If the child inherited the write end, it would never see end of input.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    char tool[] = "/usr/bin/tigervncpasswd";
    char flag[] = "-f";
    char* argv[] = {tool, flag, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    const std::string line = password + "\n";
    // When the spawn failed, the write is skipped and written is false, so the zero left in status
    // can't pass for success. If the tool exits early, the write fails with EPIPE, since main
    // ignores SIGPIPE.
    const bool written = rc == 0 && ::write(in[1], line.data(), line.size()) == ssize_t(line.size());
    ::close(in[1]);
    int status = 0;
    if (rc == 0)
        ::waitpid(pid, &status, 0);
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool install_desktop_password(const std::string& owner_uid, const std::string& display, const std::string& password) {
    // A slash in display would let the path built below leave the .vnc directory.
    if (owner_uid.empty() || display.find('/') != std::string::npos)
        return false;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(uid_t(std::strtoul(owner_uid.c_str(), nullptr, 10)), &pw, buf.data(), buf.size(), &found) != 0 ||
        !found || !found->pw_dir)
        return false;
    const std::string dir = std::string(found->pw_dir) + "/.vnc";
    const std::string path = dir + "/" + display + ".passwd";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != found->pw_uid)
        return false;
    // The temporary file sits in the same directory because rename can't cross file systems.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    const bool ok =
        obfuscate_into(password, fd) && ::fchown(fd, found->pw_uid, found->pw_gid) == 0 && ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace smservice
