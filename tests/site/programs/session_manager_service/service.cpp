#include "service.h"

#include "desktop_password.h"
#include "replies.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace smservice {
namespace {

// Opens a private file for appending: created 0600, never through a symbolic link.
int open_private_append(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The user's secret file, read only when it is a regular file of that user (a link to
// someone else's file must not become a secret the user can probe).
std::optional<std::string> read_user_secret(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    const std::string path = std::string(found->pw_dir) + "/.sessionManager";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string secret;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid && st.st_size <= 4096) {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
            secret.append(chunk, size_t(n));
    }
    ::close(fd);
    if (secret.empty())
        return std::nullopt;
    return secret;
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

} // namespace

Service::Service(Settings settings) : m_settings(std::move(settings)), m_store(m_settings.state_dir + "/shares.txt") {
    const int fd = open_private_append(m_settings.log_path);
    if (fd < 0)
        throw std::runtime_error("cannot open the log file " + m_settings.log_path);
    ::close(fd);
    m_log.open(m_settings.log_path, std::ios::app);
}

std::optional<std::string> Service::secret_for(const std::string& uid) const {
    if (m_settings.system != System::Pallix)
        return m_settings.shared_secret;
    const unsigned long value = std::strtoul(uid.c_str(), nullptr, 10);
    return read_user_secret(uid_t(value));
}

std::string Service::answer(const Message& message, const std::string& secret, std::string& verdict) {
    const long long now = std::time(nullptr);
    if (message.timestamp < now - m_settings.timestamp_window ||
        message.timestamp > now + m_settings.timestamp_window) {
        verdict = "stale-timestamp";
        return "FAILED MAC";
    }
    verdict = "ok";
    if (message.command == "USERLIST")
        return user_list_literal(site_accounts());
    if (message.command == "DISPLAYLIST")
        return display_list_literal(m_store.desktops());
    if (message.command == "SHARE")
        return share(message, verdict);
    if (message.command == "OTP")
        return one_time_password(message, secret, verdict);
    verdict = "unknown-command";
    return "UNKNOWN COMMAND";
}

std::string Service::share(const Message& message, std::string& verdict) {
    const std::optional<Desktop> desktop = parse_share(message.uid, message.parameters);
    if (!desktop) {
        verdict = "bad-parameters";
        return "BAD PARAMETERS";
    }
    m_store.apply(*desktop);
    verdict = desktop->shares.empty() ? "withdrawn" : "shared-" + std::to_string(desktop->shares.size());
    return "OK";
}

// Only the owner of a desktop of that display or a user it is shared with gets a password.
// Each one issued is recorded in <state>/otp.log ("display uid password"), a private file
// that lets the site's tests compare what the client decrypted.
std::string Service::one_time_password(const Message& message, const std::string& secret, std::string& verdict) {
    const std::string display = message.parameters;
    if (display.empty() || display.find_first_of(" \t\r\n") != std::string::npos ||
        !m_store.may_view(message.uid, display)) {
        verdict = "denied";
        return "DENIED";
    }
    const OneTimePassword otp = make_one_time_password(secret);
    {
        std::lock_guard lock(m_otp_mutex);
        const int fd = open_private_append(m_settings.state_dir + "/otp.log");
        if (fd < 0) {
            verdict = "otp-log-failed";
            return "ERROR";
        }
        const std::string line = display + ' ' + message.uid + ' ' + otp.password + '\n';
        const bool written = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        ::close(fd);
        if (!written) {
            verdict = "otp-log-failed";
            return "ERROR";
        }
    }
    // The owner's running desktop takes the new password (as TurboVNC's own one-time
    // passwords: the latest one issued is the one that works).
    install_desktop_password(desktop_owner(m_store.desktops(), message.uid, display), display, otp.password);
    return otp.nonce + ' ' + otp.encrypted;
}

void Service::log(const std::string& peer, const std::string& uid, const std::string& command,
                  const std::string& verdict, size_t reply_size) {
    std::lock_guard lock(m_log_mutex);
    m_log << utc_now() << " peer=" << peer << " uid=" << (uid.empty() ? "-" : uid)
          << " command=" << (command.empty() ? "-" : command) << " verdict=" << verdict << " reply_bytes=" << reply_size
          << std::endl;
}

} // namespace smservice
