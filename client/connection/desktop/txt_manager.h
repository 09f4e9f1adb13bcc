#pragma once
// Terminal login sessions: a terminal program running ssh to the login host through the
// local end of the connection's SSH forward.
#include "client/config.h"
#include "client/platform/launchers.h"
#include "client/platform/platform.h"
#include "client/program_args.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class QTemporaryDir;

namespace orben {

class HpcConnection;
struct HostKey;

// A host key as OpenSSH writes it after the host names: "<type> <base64>". Parses the
// key part of a known_hosts line ("<type> <base64> [comment]"); nothing when it is not one,
// so that no crafted text can add lines or markers to a known_hosts file.
struct HostKeyLine {
    QString type;
    QString base64;
};
std::optional<HostKeyLine> parse_host_key(const QString& text);

// The known_hosts line of key for a server reached at 127.0.0.1:port.
QString forwarded_known_hosts_line(const HostKeyLine& key, int port);

// "SHA256:<base64 without padding>", as OpenSSH and PuTTY print fingerprints.
QString host_key_fingerprint(const HostKeyLine& key);

// The key part of a known_hosts line for a key the SSH transport received.
QString known_hosts_key(const HostKey& key);

class TxtManager {
public:
    // host_key: the login host's key that the connect sequence verified, as the key part of
    // an OpenSSH known_hosts line. ssh in the terminal checks the forwarded server against it.
    TxtManager(LoginInfo login_info, int ssh_local_port, QString host_key);
    // On a live connection: its login, its SSH forward's local port and the key its
    // transport verified for the login host (the forward leads to that host's sshd).
    explicit TxtManager(const HpcConnection& connection);
    ~TxtManager();
    TxtManager(const TxtManager&) = delete;
    TxtManager& operator=(const TxtManager&) = delete;

    const LoginInfo& login_info() const { return m_login_info; }
    int sshLocalPort() const { return m_ssh_local_port; }

    // Starts a terminal with an SSH login and returns when the starting program returns or
    // stop is requested. Throws when a needed program is missing or cannot be started (on
    // Linux a missing terminal is only logged).
    void openTextSession(std::stop_token stop = {}) const;
    // Runs openTextSession on a thread of this manager's, so that the window that asked does
    // not wait for the terminal program; a failure is logged there. The manager's destructor
    // stops the wait and joins the thread.
    void start_text_session();

private:
    void open_linux(std::stop_token stop) const;
    void open_windows(std::stop_token stop) const;
    void open_macos(std::stop_token stop) const;
    // The private known_hosts file with the verified key, made on first use and kept while
    // the manager lives (a terminal may start ssh after its starter has returned).
    QString known_hosts_file() const;

    LoginInfo m_login_info;
    int m_ssh_local_port;
    QString m_host_key;
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<QTemporaryDir> m_dir;
    Launchers m_launchers; // last, so that its threads stop before the rest goes
};

// txt->start_text_session().
void start_text_session(const std::shared_ptr<TxtManager>& txt);

} // namespace orben
