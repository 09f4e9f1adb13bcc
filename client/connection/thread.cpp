#include "client/connection/thread.h"

#include "client/connection/free_port.h"
#include "client/connection/session_manager/session_manager.h"
#include "client/connection/ssh/error.h"
#include "client/connection/step_ahead.h"
#include "client/installation.h"
#include "client/logging.h"
#include "client/packet/packet.h"

#include <QMetaMethod>
#include <QStringDecoder>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("connect")); }

const QString kSecretFile = QStringLiteral("~/.sessionManager");

// The cleaned, UTF-8 decoded output of a command through clean execution.
QString cleaner_exec(SshSession& ssh, const QString& command) {
    ExecStreams streams = clean_exec(ssh, command);
    const QByteArray output = streams.out.readAll();
    streams.channel->close();
    // Stateless makes a character cut off at the end of the output an error at once, instead of a
    // state kept for a next call. The decoder works lazily: storing the result in a QString is
    // what runs it, so hasError() must come after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(output);
    if (decoder.hasError())
        throw std::runtime_error("The output of \"" + command.toStdString() + "\" is not valid UTF-8");
    return text.trimmed();
}

// What the first command of the secret file step printed.
struct SecretFileRead {
    QByteArray out;
    QByteArray err;
};

SecretFileRead read_secret_file(SshSession& ssh) {
    ExecStreams read = clean_exec(ssh, QStringLiteral("chmod 0400 %1;cat %1").arg(kSecretFile));
    SecretFileRead result;
    result.err = read.err.readAll();
    result.out = read.out.readAll();
    read.channel->close();
    return result;
}

// Binds at once (so the port is taken when the status says so); accepts only once started.
std::unique_ptr<ForwardServer> bind_tunnel(int local_port, const QString& target, int target_port,
                                           const std::shared_ptr<SshSession>& ssh) {
    return std::make_unique<ForwardServer>(local_port, target, target_port, false, ssh);
}

// Hands the listener to the transport, which serves it until the connection closes.
void start_tunnel(std::unique_ptr<ForwardServer> tunnel) { tunnel->start(); }

QString what_of(const std::exception& e) { return QString::fromStdString(e.what()); }

// Closes the transport when the steps after the login take longer than their bound, so
// that a login host that stops answering cannot hold the sequence: every waiting call on
// the transport then fails at once.
class StepWatchdog {
public:
    StepWatchdog(std::shared_ptr<SshSession> ssh, std::chrono::milliseconds bound)
        : m_thread([this, ssh = std::move(ssh), bound] {
              std::unique_lock lock(m_mutex);
              // The predicate is checked before the first wait too, so a stop() that comes before
              // this thread gets here is not missed, and a spurious wake-up does not count as the
              // bound having passed.
              if (!m_done_cv.wait_for(lock, bound, [this] { return m_done; })) {
                  m_fired = true;
                  // close() waits for the transport's thread to end. Holding the mutex through
                  // that would block fired() and the first half of stop() for as long.
                  lock.unlock();
                  log().warning(QStringLiteral("The login host did not finish the login steps within %1 s")
                                    .arg(bound.count() / 1000.0));
                  ssh->close();
              }
          }) {}
    ~StepWatchdog() { stop(); }
    StepWatchdog(const StepWatchdog&) = delete;
    StepWatchdog& operator=(const StepWatchdog&) = delete;

    // After stop() the watchdog can no longer fire; fired() is final.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        // The join that follows also waits for a close() already under way, so the transport is
        // not being closed behind the caller's back once stop() returns. A second stop() finds
        // nothing to join.
        m_done_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    [[nodiscard]] bool fired() {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done_cv;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread; // last: starts once the members above exist
};

const char* const kStepsTimedOut = "The login host stopped answering during the login";

} // namespace

// This is only a preference: connected() passes it through check_free_port() and afterwards asks
// the tunnel which port it holds.
int preferred_ssh_port(ConnectionEvent connected_code) {
    switch (connected_code) {
    case ConnectionEvent::CONNECTED_TESSIK:
        return 20022;
    case ConnectionEvent::CONNECTED_ZORVIN:
        return 40022;
    default:
        return 10022;
    }
}

QString session_manager_address(ConnectionEvent connected_code) {
    return connected_code == ConnectionEvent::CONNECTED_ZORVIN ? QStringLiteral("10.168.160.21")
                                                               : QStringLiteral("10.1.20.151");
}

QString ssh_failure_text() { return QStringLiteral("Unable to connect via SSH. Check your password."); }

QString no_response_text(const QString& username) {
    return QStringLiteral("Server did not respond. This could be due to a network connection problem, an invalid "
                          "username, or an incorrect password. Check with the administrator that your username (") +
           username + QStringLiteral(") and password are valid.");
}

QString final_failure_text() {
    return QStringLiteral("Could not connect.\n"
                          "\n"
                          "Please ensure your system time is in sync with %1\n"
                          "and that you are using the correct config.\n"
                          "\n"
                          "Contact %2 for assistance. Include in your support\n"
                          "request: the config you have selected, the system you are trying to \n"
                          "connect to, and the network and computer you are trying to connect from\n")
        .arg(installation::text("connect.time_reference_site"), installation::text("connect.support_address"));
}

QString unreachable_text(ConnectionEvent connected_code, const QString& host, int port) {
    const QString system = connected_code == ConnectionEvent::CONNECTED_TESSIK   ? QStringLiteral("Tessik")
                           : connected_code == ConnectionEvent::CONNECTED_ZORVIN ? QStringLiteral("Zorvin")
                                                                                 : QStringLiteral("Pallix");
    QString rest;
    try {
        rest = final_failure_text();
    } catch (const std::exception&) {
        rest = QStringLiteral("Could not connect.\n");
    }
    return QStringLiteral("%1 (%2) does not answer on port %3.\n\n").arg(system, host).arg(port) + rest;
}

AttemptFailure classify_failure(std::exception_ptr error, const QString& username) {
    try {
        std::rethrow_exception(error);
    } catch (const SshUnreachableError&) {
        // Logged as every timeout is; the final message names the host instead.
        AttemptFailure f{true, no_response_text(username), {}};
        f.unreachable = true;
        return f;
    } catch (const SshHostKeyError& e) {
        // Its text says what happened to the key and what to do; a password hint would mislead.
        return {false, what_of(e), what_of(e)};
    } catch (const SshError& e) {
        return {false, what_of(e), ssh_failure_text()};
    } catch (const SshTimeoutError&) {
        return {true, no_response_text(username), {}};
    } catch (const YubikeyUsbError& e) {
        return {true, QStringLiteral("USB Yubikey busy, retrying... ") + what_of(e), {}};
    } catch (const SshNetworkError& e) {
        return {true, QStringLiteral("Error with network, retrying... ") + what_of(e), {}};
    } catch (const PacketNetworkError& e) {
        return {true, QStringLiteral("Error with network, retrying... ") + what_of(e), {}};
    } catch (const ResolveError& e) {
        return {true, QStringLiteral("Error with network, retrying... ") + what_of(e), {}};
    } catch (const std::system_error& e) {
        return {true, QStringLiteral("Error with network, retrying... ") + what_of(e), {}};
    } catch (const std::exception& e) {
        const QString text = QStringLiteral("Login failed: ") + what_of(e);
        return {false, text, text};
    } catch (...) {
        const QString text = QStringLiteral("Login failed: unexpected error.");
        return {false, text, text};
    }
}

void register_connect_types() {
    // These types travel in signals from the worker to another thread; a queued connection has to
    // copy them and needs them known to the meta-object system.
    qRegisterMetaType<orben::ConnectResult>("orben::ConnectResult");
    qRegisterMetaType<orben::HostKeyInfo>("orben::HostKeyInfo");
}

ConnectThread::ConnectThread(YubikeyInterface key, Configuration configuration, LoginInfo login_info,
                             ConnectionEvent connected_code, QObject* parent)
    : QThread(parent), m_key(std::move(key)), m_configuration(std::move(configuration)),
      m_login_info(std::move(login_info)), m_code(connected_code) {
    register_connect_types();
}

ConnectThread::~ConnectThread() {
    // A pending host key question must not keep the worker waiting for ever.
    requestInterruption();
    // Both steps are needed. The answer wakes a waiting worker at once, but ask_host_key() may
    // clear it if it is just about to ask; the interruption request stays set and ends that wait
    // as well. wait() must then finish before the members run() uses are destroyed.
    answer_host_key(false);
    wait();
}

void ConnectThread::status(const QString& text) { emit status_signal(text); }

void ConnectThread::run() {
    const QString& username = m_login_info.username;
    bool never_answered = true;
    for (int attempt_no = 1; attempt_no <= CONNECT_ATTEMPTS; ++attempt_no) {
        try {
            ConnectResult result = attempt();
            emit result_signal(result);
            return;
        } catch (...) {
            const AttemptFailure failure = classify_failure(std::current_exception(), username);
            if (!failure.retry) {
                log().error(failure.log_text);
                emit result_signal(ConnectResult{int(ConnectionEvent::BAD_PASSWORD), failure.user_text});
                return;
            }
            log().error(failure.log_text);
            never_answered = never_answered && failure.unreachable;
        }
    }
    if (never_answered) {
        const QString text = unreachable_text(m_code, m_configuration.serverAddressTxt, SSH_PORT);
        log().error(text);
        emit result_signal(ConnectResult{int(ConnectionEvent::BAD_PASSWORD), text});
        return;
    }
    QString final_text;
    try {
        final_text = final_failure_text();
    } catch (const std::exception& e) {
        final_text = QStringLiteral("Could not connect.\n");
        log().exception(QStringLiteral("Installation settings incomplete"), e);
    }
    log().error(final_text);
    emit result_signal(ConnectResult{int(ConnectionEvent::BAD_PASSWORD), final_text});
}

ConnectResult ConnectThread::attempt() {
    status(QStringLiteral("Sending ORBEN packet..."));
    PacketSender(m_configuration, m_login_info, m_key).send();

    status(QStringLiteral("Opening SSH Connection..."));
    log().debug(QStringLiteral("SSH to %1 as %2").arg(m_configuration.serverAddressTxt, m_login_info.username));
    SshConnectOptions options;
    options.host = m_configuration.serverAddressTxt;
    options.port = SSH_PORT;
    options.username = m_login_info.username;
    options.password = m_login_info.passwd;
    options.connect_timeout = std::chrono::milliseconds(SSH_CONNECT_TIMEOUT_MS);
    options.known_hosts_file = m_known_hosts_file;
    options.confirm_unknown_host = [this](const HostKeyInfo& info) { return ask_host_key(info); };
    std::shared_ptr<SshSession> ssh = SshSession::connect(options);
    // Starts after connect() has returned, so the time a user takes over the host key question
    // does not count against the bound.
    StepWatchdog watchdog(ssh, m_step_timeout);
    try {
        ConnectResult result = after_login(ssh);
        watchdog.stop();
        // The bound may pass just as the last step finishes. The result then looks good although
        // its transport has been closed, so it is thrown away before a tunnel is started.
        if (watchdog.fired())
            throw SshTimeoutError(kStepsTimedOut);
        for (auto& tunnel : m_pending_tunnels)
            start_tunnel(std::move(tunnel));
        m_pending_tunnels.clear();
        return result;
    } catch (...) {
        ssh->close(); // nothing usable is left behind by a failed attempt
        // The list is a member and outlives this attempt; listeners left in it would be started by
        // the next successful one on a closed session.
        m_pending_tunnels.clear();
        watchdog.stop();
        // When the watchdog closed the transport, the error caught here is only a consequence of
        // that. It is replaced by a timeout, which classify_failure() retries.
        if (watchdog.fired())
            throw SshTimeoutError(kStepsTimedOut);
        throw;
    }
}

// Started in this order, right after the login; each command goes through clean execution.
struct ConnectThread::AheadSteps {
    AheadSteps(const std::shared_ptr<SshSession>& ssh, bool secret_file)
        : hostname([ssh] { return cleaner_exec(*ssh, QStringLiteral("hostname")); }),
          address([ssh] { return cleaner_exec(*ssh, QStringLiteral("hostname -i | awk -F' ' '{print $1}'")); }),
          uid([ssh] {
              return cleaner_exec(*ssh, QStringLiteral("id|sed \"s/uid=//\"|sed \"s/(/ /\"|awk '{print $1}'"));
          }) {
        if (secret_file)
            secret.emplace([ssh] { return read_secret_file(*ssh); });
    }

    StepAhead<QString> hostname;
    StepAhead<QString> address;
    StepAhead<QString> uid;
    std::optional<StepAhead<SecretFileRead>> secret; // Pallix only
};

ConnectResult ConnectThread::after_login(const std::shared_ptr<SshSession>& ssh) {
    auto checker = std::make_shared<PasswordChecker>(ssh, m_login_info.passwd);
    status(QStringLiteral("Checking for expired password..."));
    // The later commands go out beside the expiry check. With an expired password the
    // server runs none of them (it only says that the password must be changed first) and
    // their answers are dropped: the sequence still stops at the expiry.
    AheadSteps ahead(ssh, m_code == ConnectionEvent::CONNECTED_PALLIX);
    try {
        if (checker->is_pw_expired()) {
            status(QStringLiteral("Password expired."));
            return {int(ConnectionEvent::GET_NEW_PASSWORD), checker};
        }
        return connected(ssh, ahead);
    } catch (...) {
        // A failed attempt closes its connection anyway; closed now, the commands still
        // under way end at once instead of being waited for.
        ssh->close();
        throw;
    }
}

ConnectResult ConnectThread::connected(const std::shared_ptr<SshSession>& ssh, AheadSteps& ahead) {
    status(QStringLiteral("Getting connection info..."));
    status(QStringLiteral("Getting hostname"));
    const QString login_name = ahead.hostname.take();
    status(QStringLiteral("Getting login IP"));
    const QString login_addr = ahead.address.take();
    status(QStringLiteral("Getting login UID"));
    const QString uid = ahead.uid.take();

    status(QStringLiteral("Opening Tunnel"));
    const int preferred = preferred_ssh_port(m_code);
    log().debug(QStringLiteral("ssh local port: %1").arg(preferred));
    auto ssh_tunnel = bind_tunnel(check_free_port(preferred), QStringLiteral("127.0.0.1"), SSH_PORT, ssh);
    const int ssh_port = ssh_tunnel->port();

    status(QStringLiteral("Starting session manager..."));
    status(QStringLiteral("Connecting to session manager"));
    const QString sm_address = session_manager_address(m_code);
    log().debug(QStringLiteral("set session manager address to: %1").arg(sm_address));
    auto sm_tunnel = bind_tunnel(find_free_port(), sm_address, SESSION_MANAGER_PORT, ssh);
    const int sm_port = sm_tunnel->port();

    const QByteArray secret = ahead.secret ? session_manager_secret(ssh, ahead) : shared_session_manager_secret();

    status(QStringLiteral("Connected."));
    auto session_manager = std::make_shared<SessionManager>(m_configuration, uid, sm_port, secret);
    ConnectionInfo info{m_login_info, uid, login_name, login_addr, WEB_LOCAL_PORT, ssh_port};
    auto connection = std::make_shared<HpcConnection>(ssh, std::move(info), session_manager);
    // The connection lives on the thread that started the sequence (the GUI thread) from now on.
    connection->moveToThread(thread());
    // Their accepting threads start once the attempt has surely succeeded.
    m_pending_tunnels.push_back(std::move(ssh_tunnel));
    m_pending_tunnels.push_back(std::move(sm_tunnel));
    return {int(m_code), connection};
}

QByteArray ConnectThread::session_manager_secret(const std::shared_ptr<SshSession>& ssh, AheadSteps& ahead) {
    {
        const SecretFileRead read = ahead.secret->take();
        if (read.err.isEmpty()) {
            log().debug(QStringLiteral("Reading .sessionManager secret"));
            return read.out;
        }
        log().debug(QStringLiteral("Error:  %1").arg(QString::fromUtf8(read.err)));
    }
    log().debug(QStringLiteral("Creating new .sessionManager secret"));
    // umask 277 makes the redirection itself create the file 0400: no other account can
    // read a byte of it at any moment, while the shell still writes through the descriptor
    // it opened. Once the file exists it is read-only, so a second client racing here cannot
    // replace it: its write fails and it prints the stored secret.
    ExecStreams create = clean_exec(
        *ssh, QStringLiteral(
                  "umask 277;dd if=/dev/urandom bs=1 count=1024|sha256sum|awk '{print $1}'> %1;cat %1;chmod 0400 %1")
                  .arg(kSecretFile));
    const QByteArray secret = create.out.readAll();
    create.channel->close();
    // Without a secret every message would be refused later on; say so now instead.
    if (secret.isEmpty())
        throw std::runtime_error("The session manager secret file ~/.sessionManager could not be read or created");
    return secret;
}

bool ConnectThread::ask_host_key(const HostKeyInfo& info) {
    // Without a connected slot no answer could ever come, and the loop below would wait until the
    // thread is interrupted.
    if (!isSignalConnected(QMetaMethod::fromSignal(&ConnectThread::host_key_question))) {
        log().warning(QStringLiteral("Nobody can confirm the host key of %1; declined").arg(info.host));
        return false;
    }
    {
        std::lock_guard lock(m_answer_mutex);
        // Cleared before the signal goes out, so that an answer from an earlier attempt is not
        // reused and a quick new one is not wiped. The lock is released before the emit because a
        // directly connected slot may call answer_host_key(), which takes the same mutex.
        m_answer.reset();
    }
    emit host_key_question(info);
    std::unique_lock lock(m_answer_mutex);
    // requestInterruption() does not notify the condition variable, so the wait is cut into slices
    // of 200 ms to see it. An interruption without an answer counts as a refusal.
    while (!m_answer && !isInterruptionRequested())
        m_answer_ready.wait_for(lock, std::chrono::milliseconds(200));
    return m_answer.value_or(false);
}

void ConnectThread::answer_host_key(bool accept) {
    {
        std::lock_guard lock(m_answer_mutex);
        // Set under the mutex, so the worker cannot check for an answer, miss this one and then
        // sleep through the notification.
        m_answer = accept;
    }
    m_answer_ready.notify_all();
}

} // namespace orben
