#pragma once
// The SSH transport: one authenticated SSH connection that carries every channel of a
// system (exec channels, PTY shells, direct-tcpip tunnels, SFTP) from many threads at once.
//
// How it is made thread-safe on libssh2 (whose sessions are not):
//  * the session is in non-blocking mode and every libssh2 call runs under one lock;
//  * a call that would block (LIBSSH2_ERROR_EAGAIN) drops the lock and waits in poll() on
//    the socket, in the direction libssh2_session_block_directions() names, and on a
//    per-thread wake-up. Whichever thread reads bytes off the socket wakes all waiters
//    afterwards, because those bytes may be the data, window adjustment or reply another
//    thread is waiting for; then the waiters retry. Nobody holds the lock while waiting;
//  * while one call has a partly sent packet queued in libssh2 (it blocked outbound),
//    only that call may touch the session until the packet is out: libssh2 can send just
//    one packet at a time and refuses a second one;
//  * channel and SFTP opens are serialised among themselves, since libssh2 keeps the state
//    of a pending open in the session; reads and writes of open channels go on meanwhile.
//
// Channels (SshChannel) and SFTP sessions (SftpSession) keep the transport alive through a
// shared_ptr; after close() every call on them fails with SshClosedError.
#include "client/connection/ssh/known_hosts.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct _LIBSSH2_SESSION;

namespace orben {

class SshChannel;
class SftpSession;

// Asked on the connecting thread when the host is not on record; returns whether the
// user accepts the key. May block (e.g. until the GUI thread has asked the user).
using HostKeyPrompt = std::function<bool(const HostKeyInfo&)>;

struct SshConnectOptions {
    QString host;     // name or address to connect to
    int port = 22;
    QString username;
    QString password; // used for the authentication only; not kept afterwards
    // Bound on the TCP connect and on each step of the handshake.
    std::chrono::milliseconds connect_timeout{5000};
    // Bound on each step of the authentication (PAM may take its time to refuse).
    std::chrono::milliseconds auth_timeout{30000};
    // The name and port the host key is checked and stored under. A connection through a
    // local forward sets the far host and its port 22 here, never 127.0.0.1:<local port>.
    // Empty / unset: host and port.
    QString known_hosts_host;
    std::optional<int> known_hosts_port;
    QString known_hosts_file; // empty: ~/.ssh/known_hosts
    // Unknown hosts are refused when this is empty.
    HostKeyPrompt confirm_unknown_host;
};

class SshSession : public std::enable_shared_from_this<SshSession> {
public:
    // Connects, checks the host key, authenticates with the password (keyboard-interactive
    // with the same password when the server offers only that).
    // Throws SshNetworkError / SshTimeoutError (network), SshHostKeyError,
    // SshAuthenticationError or SshError (protocol).
    [[nodiscard]] static std::shared_ptr<SshSession> connect(const SshConnectOptions& options);

    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // A command on a new session channel (no PTY); the remote account's shell runs it.
    [[nodiscard]] std::unique_ptr<SshChannel> exec(const QByteArray& command);
    // An interactive shell with a pseudo-terminal.
    [[nodiscard]] std::unique_ptr<SshChannel> shell(const QByteArray& term = "vt100", int width = 80,
                                                    int height = 24);
    // A "direct-tcpip" channel to host:port as seen from the server; origin is reported to
    // the server as the connection's originator.
    [[nodiscard]] std::unique_ptr<SshChannel> direct_tcpip(const QString& host, int port,
                                                           const QString& origin_host = QStringLiteral("127.0.0.1"),
                                                           int origin_port = 0);
    // A new SFTP session on this connection (safe to share between threads).
    [[nodiscard]] std::shared_ptr<SftpSession> sftp();

    // Disconnects. Idempotent; wakes every thread waiting on the connection, whose calls
    // then fail with SshClosedError.
    void close();
    [[nodiscard]] bool is_connected() const;

    [[nodiscard]] const HostKey& host_key() const { return m_host_key; }
    [[nodiscard]] const QString& host() const { return m_host; }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] const QString& username() const { return m_username; }

    // --- for the channel and SFTP classes of this transport ---------------------------

    // Runs f (a libssh2 call returning an int status) under the lock until it returns
    // something else than LIBSSH2_ERROR_EAGAIN, waiting in between as described above.
    // extra_fd >= 0: also return (with kExtraReady) as soon as that descriptor is readable.
    // timeout: fail with LIBSSH2_ERROR_TIMEOUT when the call has not finished by then.
    // On failure the libssh2 error text is in last_error() of the calling thread.
    static constexpr long kExtraReady = -100000;
    // even_if_closed: run f after close() too (frees that must happen to release memory;
    // on the shut-down socket they fail at once instead of blocking).
    long call(const std::function<long()>& f, int extra_fd = -1,
              std::optional<std::chrono::milliseconds> timeout = std::nullopt, bool even_if_closed = false);
    // As call(), but holding the open lock so that opens never overlap.
    long call_open(const std::function<long()>& f);
    // The libssh2 text of the last failed call() on this thread.
    [[nodiscard]] static const std::string& last_error();
    // Throws the error type that fits rc (SshClosedError when closed, else SshError).
    [[noreturn]] void raise(const QString& what, long rc) const;
    _LIBSSH2_SESSION* raw() const { return m_session.get(); }

    struct Waiter; // a thread's wake-up (defined with the transport)

private:
    struct SessionDeleter {
        void operator()(_LIBSSH2_SESSION* s) const;
    };

    SshSession() = default;
    void open_socket(const SshConnectOptions& o);
    void handshake(const SshConnectOptions& o);
    void verify_host_key(const SshConnectOptions& o, const KnownHosts& store);
    void authenticate(const SshConnectOptions& o);
    void prefer_host_key_types(const QStringList& stored);
    // A new session channel, the common start of exec() and shell().
    std::unique_ptr<SshChannel> open_session_channel();
    void wake_all_locked();
    // Waits without the lock; returns true when extra_fd became readable.
    bool wait(std::unique_lock<std::mutex>& lock, bool socket_too, int directions, int extra_fd,
              std::optional<std::chrono::steady_clock::time_point> deadline, bool* timed_out);
    friend struct SessionCallbacks; // libssh2's socket and prompt callbacks

    int m_socket = -1;
    std::unique_ptr<_LIBSSH2_SESSION, SessionDeleter> m_session;
    mutable std::mutex m_mutex; // every libssh2 call on m_session
    std::mutex m_open_mutex;    // channel and SFTP opens, one at a time
    std::vector<Waiter*> m_waiters;
    const void* m_send_owner = nullptr; // the call with a partly sent packet, if any
    unsigned long long m_bytes_read = 0;
    bool m_closed = false;
    const QString* m_auth_password = nullptr; // during authentication only
    HostKey m_host_key;
    QString m_host;
    int m_port = 22;
    QString m_username;
};

} // namespace orben
