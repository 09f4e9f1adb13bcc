#pragma once
// The connect sequence: on a worker thread, from nothing to a ready HpcConnection. Each
// attempt sends the access packet, opens SSH to the login host, checks for an expired
// password, learns host name, address and uid, opens the tunnels to the login host's own
// SSH service and to the session manager, and obtains the session manager secret.
// Progress goes out as status texts; the outcome as exactly one ConnectResult.
//
// The remote commands after the login (expiry check, host name, address, uid, reading the
// secret file) do not depend on each other: they go out together, each on a channel of its
// own, and their answers are taken in the sequence's order, so the statuses, log lines and
// failures are those of the steps run one by one while the login waits about as long as
// for one command.
#include "client/config.h"
#include "client/connection/hpcclient.h"
#include "client/connection/password_checker.h"
#include "client/connection/ssh/known_hosts.h"
#include "client/key/yubikey.h"

#include <QMetaType>
#include <QString>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace orben {

// Outcome and event codes between the connect sequence and the login window. They travel
// as plain integers in ConnectResult::code.
enum class ConnectionEvent : int {
    ERROR = 1,
    WARNING = 2,
    INFO = 3,
    GET_NEW_PASSWORD = 10,
    BAD_PASSWORD = 20,
    CONNECTED_PALLIX = 100,
    CONNECTED_TESSIK = 200,
    CONNECTED_KX407 = 300, // reserved for the remote-desktop gateway; no login produces it
    CONNECTED_ZORVIN = 400,
    CLOSE = 999,
};

using ConnectPayload = std::variant<QString, std::shared_ptr<HpcConnection>, std::shared_ptr<PasswordChecker>>;

// One result of the sequence: (code, payload). Texts for ERROR/WARNING/INFO/BAD_PASSWORD,
// the checker for GET_NEW_PASSWORD, the connection for the CONNECTED codes.
struct ConnectResult {
    int code = int(ConnectionEvent::BAD_PASSWORD);
    ConnectPayload payload;
};

// Fixed values of the sequence.
inline constexpr int SSH_PORT = 22;
inline constexpr int SESSION_MANAGER_PORT = 20001;
inline constexpr int WEB_LOCAL_PORT = 10080;
inline constexpr int CONNECT_ATTEMPTS = 3;
inline constexpr int SSH_CONNECT_TIMEOUT_MS = 5000;
// The steps after the login take a second or two; a login host that stops answering
// half-way must not leave the login window waiting for ever.
inline constexpr int STEP_TIMEOUT_MS = 60000;

// Preferred local port of the forward to the login host's SSH service: 10022 for Pallix,
// 20022 for Tessik, 40022 for Zorvin (10022 for any other code).
[[nodiscard]] int preferred_ssh_port(ConnectionEvent connected_code);
// 10.168.160.21 for Zorvin, 10.1.20.151 otherwise.
[[nodiscard]] QString session_manager_address(ConnectionEvent connected_code);

// The texts the user sees when the sequence fails.
[[nodiscard]] QString ssh_failure_text();
[[nodiscard]] QString no_response_text(const QString& username);
// The message after the last failed attempt (time reference site and support address from
// the installation settings connect.time_reference_site and connect.support_address).
[[nodiscard]] QString final_failure_text();

// How an attempt that threw ends.
struct AttemptFailure {
    bool retry = false;       // next attempt (network, timeout, USB) or end of the run
    QString log_text;         // the line logged for it (level ERROR for an end, WARNING for a retry)
    QString user_text;        // the BAD_PASSWORD text when the run ends
    bool unreachable = false; // the host did not answer the TCP connection at all
};
// The message after the last attempt when the host never answered the TCP connection: the
// system, its address and the port first (not a password problem), then final_failure_text().
[[nodiscard]] QString unreachable_text(ConnectionEvent connected_code, const QString& host, int port);
// Sorts a failure into the attempt table: SSH protocol failures end the run with the
// password text (a refused host key with its own text), timeouts, USB and network errors
// retry, anything else ends the run with a short text.
[[nodiscard]] AttemptFailure classify_failure(std::exception_ptr error, const QString& username);

class ConnectThread : public QThread {
    Q_OBJECT
public:
    ConnectThread(YubikeyInterface key, Configuration configuration, LoginInfo login_info,
                  ConnectionEvent connected_code, QObject* parent = nullptr);
    ~ConnectThread() override;

    // The known_hosts file host keys are checked against; empty: ~/.ssh/known_hosts.
    void set_known_hosts_file(const QString& path) { m_known_hosts_file = path; }
    // Bound on the steps after the SSH login (expiry check, remote commands, secret file);
    // when it passes the connection is closed and the attempt counts as a timeout.
    void set_step_timeout(std::chrono::milliseconds bound) { m_step_timeout = bound; }

public slots:
    // The user's answer to host_key_question; callable from any thread.
    void answer_host_key(bool accept);

signals:
    void status_signal(const QString& text);
    void result_signal(const orben::ConnectResult& result);
    // The login host is not on record: show the fingerprint and answer with answer_host_key.
    // The worker waits for the answer (or for requestInterruption, which declines).
    void host_key_question(const orben::HostKeyInfo& info);

protected:
    void run() override;

private:
    // The remote commands after the login, started together (step_ahead.h).
    struct AheadSteps;

    ConnectResult attempt();
    ConnectResult after_login(const std::shared_ptr<SshSession>& ssh);
    ConnectResult connected(const std::shared_ptr<SshSession>& ssh, AheadSteps& ahead);
    QByteArray session_manager_secret(const std::shared_ptr<SshSession>& ssh, AheadSteps& ahead);
    bool ask_host_key(const HostKeyInfo& info);
    void status(const QString& text);

    YubikeyInterface m_key;
    Configuration m_configuration;
    LoginInfo m_login_info;
    ConnectionEvent m_code;
    QString m_known_hosts_file;
    std::chrono::milliseconds m_step_timeout{STEP_TIMEOUT_MS};

    // A bound tunnel listener whose accepting thread starts only when the attempt succeeds,
    // so that a failed attempt leaves no listener behind (destroying it closes the socket).
    using PendingTunnel = std::unique_ptr<ForwardServer>;
    std::vector<PendingTunnel> m_pending_tunnels;

    // Standard primitives rather than QMutex: ThreadSanitizer sees through them.
    std::mutex m_answer_mutex;
    std::condition_variable m_answer_ready;
    std::optional<bool> m_answer;
};

// Registers the types of the signals above for queued connections (once; idempotent).
void register_connect_types();

} // namespace orben

Q_DECLARE_METATYPE(orben::ConnectResult)
Q_DECLARE_METATYPE(orben::HostKeyInfo)
