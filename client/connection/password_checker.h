#pragma once
// Password expiry: an expired account still logs in over SSH, reports the expiry on the
// standard error of a command, and runs its password-change dialogue on an interactive
// shell. PasswordChecker holds that authenticated connection and plays the dialogue.
#include "client/connection/ssh/session.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace orben {

class SshChannel;

class PasswordChecker {
public:
    // One-second waits per exchange before a silent server counts as gone.
    static constexpr int DEFAULT_MAX_WAITS = 30;
    // At most this many bytes are read per exchange.
    static constexpr int READ_LIMIT = 20000;

    PasswordChecker(std::shared_ptr<SshSession> ssh, QString password);
    ~PasswordChecker();
    PasswordChecker(const PasswordChecker&) = delete;
    PasswordChecker& operator=(const PasswordChecker&) = delete;

    // The password the user logged in with.
    [[nodiscard]] const QString& old_pwd() const { return m_password; }

    // Runs "echo" as a plain command; expired when its standard error says "expired" (any
    // case). Throws the transport's errors.
    [[nodiscard]] bool is_pw_expired();

    // Plays the server's change dialogue on a PTY shell: old password, new password, new
    // password again, then collects the final text, and closes the connection. Nothing on
    // success (the final text holds "updated"); otherwise the server's final text, or a
    // text of its own when the server went silent or the connection failed. Never throws.
    // Blocks for several seconds: run it off the GUI thread.
    [[nodiscard]] std::optional<QString> change_password(const QString& old_password, const QString& new_password);

    // Closes the SSH connection (idempotent).
    void close();
    [[nodiscard]] bool is_connected() const { return m_ssh && m_ssh->is_connected(); }

    // Pacing of the dialogue; tests shorten it.
    void set_pacing(std::chrono::milliseconds wait, int max_waits);

private:
    // One exchange: wait, wait more while nothing has arrived (bounded), read, send.
    QString exchange(SshChannel& shell, const QString& label, const std::optional<QString>& send);
    QString masked(QString text) const;

    std::shared_ptr<SshSession> m_ssh;
    QString m_password;
    std::chrono::milliseconds m_wait{1000};
    int m_max_waits = DEFAULT_MAX_WAITS;
    QString m_new_password; // during change_password only, to keep it out of logs
};

// Thrown inside change_password when the server sends nothing for the whole bound.
class PasswordDialogueTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace orben
