#include "client/connection/ssh/session.h"

#include "client/connection/ssh/channel.h"
#include "client/connection/ssh/error.h"
#include "client/connection/ssh/sftp.h"
#include "client/logging.h"

#include <libssh2.h>
#include <openssl/crypto.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orben {
namespace {

using Clock = std::chrono::steady_clock;

const Logger& log() { return get_logger(QStringLiteral("ssh.transport")); }

// What a user can do about a failed handshake: the limits of the SSH library in use.
const char* const kLibraryLimits =
    " (this client's SSH library, libssh2 1.10, supports the ciphers aes128/192/256-ctr and "
    "aes-cbc, MACs without ETM such as hmac-sha2-256 and hmac-sha2-512, and the host keys "
    "ssh-ed25519 and ecdsa-sha2-nistp256/384/521; RSA host keys need ssh-rsa SHA-1 signatures)";

thread_local std::string t_last_error;

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

std::string text(const QString& s) { return s.toStdString(); }

std::string os_text(int err) { return std::strerror(err); }

} // namespace

// A thread's wake-up: an eventfd that another thread writes to after it has read bytes
// off the socket that this thread may be waiting for.
struct SshSession::Waiter {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~Waiter() {
        if (fd >= 0)
            ::close(fd);
    }
    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
    }
    void drain() const {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto n = ::read(fd, &value, sizeof value);
    }
};

// libssh2's callbacks: they run inside libssh2 calls, so always under the session lock.
struct SessionCallbacks {
    static ssize_t recv(libssh2_socket_t socket, void* buffer, size_t length, int flags, void** abstract) {
        const ssize_t n = ::recv(socket, buffer, length, flags);
        if (n < 0)
            return -errno;
        static_cast<SshSession*>(*abstract)->m_bytes_read += std::uint64_t(n);
        return n;
    }
    static void kbdint(const char*, int, const char*, int, int num_prompts,
                       const LIBSSH2_USERAUTH_KBDINT_PROMPT*, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses,
                       void** abstract) {
        // Every prompt of the server's dialogue gets the login password.
        const auto* self = static_cast<SshSession*>(*abstract);
        QByteArray pw = self->m_auth_password ? self->m_auth_password->toUtf8() : QByteArray();
        for (int i = 0; i < num_prompts; ++i) {
            responses[i].text = static_cast<char*>(std::malloc(size_t(pw.size()) + 1));
            std::memcpy(responses[i].text, pw.constData(), size_t(pw.size()) + 1);
            responses[i].length = unsigned(pw.size());
        }
        OPENSSL_cleanse(pw.data(), size_t(pw.size()));
    }
};

namespace {
thread_local SshSession::Waiter t_waiter;
}

void SshSession::SessionDeleter::operator()(LIBSSH2_SESSION* s) const {
    // Blocking mode so that the channel frees inside session_free run to their end; the
    // socket is shut down by then, so nothing can actually block.
    libssh2_session_set_blocking(s, 1);
    libssh2_session_free(s);
}

const std::string& SshSession::last_error() { return t_last_error; }

std::shared_ptr<SshSession> SshSession::connect(const SshConnectOptions& o) {
    init_library();
    std::shared_ptr<SshSession> self(new SshSession);
    self->m_host = o.host;
    self->m_port = o.port;
    self->m_username = o.username;
    self->open_socket(o);
    self->m_session.reset(libssh2_session_init_ex(nullptr, nullptr, nullptr, self.get()));
    if (!self->m_session)
        throw SshError("Unable to create an SSH session");
    libssh2_session_set_blocking(self->raw(), 0);
    libssh2_session_callback_set(self->raw(), LIBSSH2_CALLBACK_RECV,
                                 reinterpret_cast<void*>(&SessionCallbacks::recv));
    const QString name = o.known_hosts_host.isEmpty() ? o.host : o.known_hosts_host;
    const int port = o.known_hosts_port.value_or(o.port);
    KnownHosts store(o.known_hosts_file.isEmpty() ? default_known_hosts_path() : o.known_hosts_file);
    self->prefer_host_key_types(store.stored_algorithms(name, port));
    self->handshake(o);
    self->verify_host_key(o, store);
    self->authenticate(o);
    log().info(QStringLiteral("Connected to %1:%2 as %3").arg(o.host).arg(o.port).arg(o.username));
    return self;
}

SshSession::~SshSession() {
    close();
    m_session.reset();
    if (m_socket >= 0)
        ::close(m_socket);
}

void SshSession::open_socket(const SshConnectOptions& o) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = o.host.toUtf8();
    const QByteArray port = QByteArray::number(o.port);
    if (const int rc = ::getaddrinfo(host.constData(), port.constData(), &hints, &found); rc != 0)
        throw SshNetworkError("Unable to resolve " + host.toStdString() + ": " + ::gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    const auto deadline = Clock::now() + o.connect_timeout;
    int last_error = 0;
    bool timed_out = false;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            rc = ::poll(&p, 1, int(std::max<long long>(0, left.count())));
            if (rc == 0) {
                timed_out = true;
                ::close(fd);
                break;
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            errno = err;
            rc = err == 0 ? 0 : -1;
        }
        if (rc != 0) {
            last_error = errno;
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_socket = fd;
        return;
    }
    const std::string where = host.toStdString() + ":" + port.toStdString();
    if (timed_out)
        throw SshTimeoutError("Connection to " + where + " timed out");
    throw SshNetworkError("Unable to connect to " + where + ": " + os_text(last_error), last_error);
}

void SshSession::prefer_host_key_types(const QStringList& stored) {
    // OpenSSH's order, with the types already on record for this host first, so that a
    // known host is checked against the key the user accepted before.
    const QStringList supported{QStringLiteral("ssh-ed25519"), QStringLiteral("ecdsa-sha2-nistp256"),
                                QStringLiteral("ecdsa-sha2-nistp384"), QStringLiteral("ecdsa-sha2-nistp521"),
                                QStringLiteral("ssh-rsa")};
    QStringList names;
    for (const QString& t : stored + supported)
        if (supported.contains(t) && !names.contains(t))
            names << t;
    const QByteArray pref = names.join(QLatin1Char(',')).toLatin1();
    if (libssh2_session_method_pref(raw(), LIBSSH2_METHOD_HOSTKEY, pref.constData()) != 0)
        log().debug(QStringLiteral("Host key preference not accepted; using the library's order"));
}

void SshSession::handshake(const SshConnectOptions& o) {
    const long rc = call([this] { return long(libssh2_session_handshake(raw(), m_socket)); }, -1, o.connect_timeout);
    if (rc == 0)
        return;
    const std::string where = text(o.host) + ":" + std::to_string(o.port);
    if (rc == LIBSSH2_ERROR_TIMEOUT)
        throw SshTimeoutError("The SSH server at " + where + " did not answer in time");
    if (rc == LIBSSH2_ERROR_SOCKET_RECV || rc == LIBSSH2_ERROR_SOCKET_SEND || rc == LIBSSH2_ERROR_SOCKET_DISCONNECT)
        throw SshNetworkError("The connection to " + where + " was lost during the SSH handshake: " + t_last_error);
    throw SshError("SSH handshake with " + where + " failed: " + t_last_error + kLibraryLimits, int(rc));
}

void SshSession::verify_host_key(const SshConnectOptions& o, const KnownHosts& store_in) {
    size_t len = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(raw(), &len, &type);
    if (!key)
        throw SshError("The server sent no host key");
    m_host_key = HostKey{QByteArray(key, qsizetype(len))};
    const QString name = o.known_hosts_host.isEmpty() ? o.host : o.known_hosts_host;
    const int port = o.known_hosts_port.value_or(o.port);
    const QString shown = known_hosts_host_field(name, port);
    auto& store = const_cast<KnownHosts&>(store_in);
    switch (store.check(name, port, m_host_key)) {
    case HostKeyStatus::MATCH:
        return;
    case HostKeyStatus::MISMATCH:
        log().error(QStringLiteral("Host key of %1 does not match %2").arg(shown, store.path()));
        throw SshHostKeyError(text(changed_host_key_text(shown, m_host_key, store.path())));
    case HostKeyStatus::REVOKED:
        log().error(QStringLiteral("Host key of %1 is revoked in %2").arg(shown, store.path()));
        throw SshHostKeyError(text(revoked_host_key_text(shown, m_host_key, store.path())));
    case HostKeyStatus::NOT_FOUND:
        break;
    }
    const HostKeyInfo info{name, port, m_host_key.type_name(), m_host_key.algorithm(), m_host_key.fingerprint()};
    if (!o.confirm_unknown_host)
        throw SshHostKeyError(text(QStringLiteral("The host %1 is not known (%2 key %3) and cannot be confirmed here.")
                                       .arg(shown, info.key_type, info.fingerprint)));
    if (!o.confirm_unknown_host(info))
        throw SshHostKeyError(text(QStringLiteral("The host key of %1 was not accepted.").arg(shown)));
    try {
        store.append(name, port, m_host_key);
    } catch (const SshHostKeyError& e) {
        // The user accepted the key for this connection; only remembering it failed.
        log().warning(QString::fromStdString(e.what()));
    }
}

void SshSession::authenticate(const SshConnectOptions& o) {
    const QByteArray user = o.username.toUtf8();
    QByteArray password = o.password.toUtf8();
    struct Wipe {
        QByteArray& b;
        ~Wipe() { OPENSSL_cleanse(b.data(), size_t(b.size())); }
    } wipe{password};
    const char* methods = nullptr;
    long rc = call(
        [&] {
            methods = libssh2_userauth_list(raw(), user.constData(), unsigned(user.size()));
            return methods ? 0L : long(libssh2_session_last_errno(raw()));
        },
        -1, o.auth_timeout);
    if (libssh2_userauth_authenticated(raw()))
        return; // the server let us in with "none"
    if (rc != 0 || !methods) {
        if (rc == LIBSSH2_ERROR_TIMEOUT)
            throw SshTimeoutError("The SSH server did not answer the authentication in time");
        raise(QStringLiteral("Unable to start the SSH authentication"), rc);
    }
    const QStringList offered = QString::fromLatin1(methods).split(QLatin1Char(','));
    if (offered.contains(QStringLiteral("password"))) {
        rc = call(
            [&] {
                return long(libssh2_userauth_password_ex(raw(), user.constData(), unsigned(user.size()),
                                                         password.constData(), unsigned(password.size()), nullptr));
            },
            -1, o.auth_timeout);
    } else if (offered.contains(QStringLiteral("keyboard-interactive"))) {
        m_auth_password = &o.password;
        rc = call(
            [&] {
                return long(libssh2_userauth_keyboard_interactive_ex(raw(), user.constData(), unsigned(user.size()),
                                                                     &SessionCallbacks::kbdint));
            },
            -1, o.auth_timeout);
        m_auth_password = nullptr;
    } else {
        throw SshAuthenticationError("The SSH server offers no password login (it offers: " +
                                     std::string(methods) + ")");
    }
    if (rc == 0)
        return;
    switch (rc) {
    case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
        throw SshAuthenticationError("The SSH server refused the password of " + user.toStdString(), int(rc));
    case LIBSSH2_ERROR_PASSWORD_EXPIRED:
        throw SshAuthenticationError("The password of " + user.toStdString() + " has expired", int(rc));
    case LIBSSH2_ERROR_TIMEOUT:
        throw SshTimeoutError("The SSH server did not answer the authentication in time");
    default:
        raise(QStringLiteral("SSH authentication failed"), rc);
    }
}

long SshSession::call(const std::function<long()>& f, int extra_fd, std::optional<std::chrono::milliseconds> timeout,
                      bool even_if_closed) {
    std::optional<Clock::time_point> deadline;
    if (timeout)
        deadline = Clock::now() + *timeout;
    const char token = 0;
    const void* const me = &token; // identifies this call as the owner of a pending send
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_closed && !even_if_closed) {
            if (m_send_owner == me)
                m_send_owner = nullptr;
            t_last_error = "the SSH connection is closed";
            return LIBSSH2_ERROR_SOCKET_DISCONNECT;
        }
        bool timed_out = false;
        if (m_send_owner && m_send_owner != me) {
            // Another call's packet is half sent; libssh2 accepts nothing else until it is out.
            if (wait(lock, false, 0, extra_fd, deadline, &timed_out))
                return kExtraReady;
            if (timed_out) {
                t_last_error = "timed out";
                return LIBSSH2_ERROR_TIMEOUT;
            }
            continue;
        }
        const auto before = m_bytes_read;
        const long rc = f();
        bool wake = m_bytes_read != before;
        if (rc != LIBSSH2_ERROR_EAGAIN) {
            if (m_send_owner == me) {
                m_send_owner = nullptr;
                wake = true;
            }
            if (rc < 0 && rc != kExtraReady) {
                char* msg = nullptr;
                libssh2_session_last_error(raw(), &msg, nullptr, 0);
                t_last_error = msg && *msg ? msg : "error " + std::to_string(rc);
            }
            if (wake)
                wake_all_locked();
            return rc;
        }
        const int directions = libssh2_session_block_directions(raw());
        if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) {
            m_send_owner = me;
        } else if (m_send_owner == me) {
            m_send_owner = nullptr;
            wake = true;
        }
        if (wake)
            wake_all_locked();
        // Bytes this very call took off the socket may be what it waits for itself (an end
        // of file seen while reading another stream): try again before sleeping. Only a
        // try that read nothing may wait; anything read later by another thread wakes us.
        if (m_bytes_read != before && !(directions & LIBSSH2_SESSION_BLOCK_OUTBOUND))
            continue;
        // While this call owns a pending send it must not leave: nobody else could finish it.
        const int fd = m_send_owner == me ? -1 : extra_fd;
        if (wait(lock, true, directions, fd, deadline, &timed_out))
            return kExtraReady;
        if (timed_out) {
            if (m_send_owner == me) {
                m_send_owner = nullptr;
                wake_all_locked();
            }
            t_last_error = "timed out";
            return LIBSSH2_ERROR_TIMEOUT;
        }
    }
}

long SshSession::call_open(const std::function<long()>& f) {
    std::lock_guard open(m_open_mutex);
    return call(f);
}

bool SshSession::wait(std::unique_lock<std::mutex>& lock, bool socket_too, int directions, int extra_fd,
                      std::optional<Clock::time_point> deadline, bool* timed_out) {
    Waiter* w = &t_waiter;
    m_waiters.push_back(w);
    lock.unlock();
    pollfd fds[3];
    int n = 0;
    fds[n++] = pollfd{w->fd, POLLIN, 0};
    if (socket_too) {
        short events = 0;
        if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
            events |= POLLIN;
        if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
            events |= POLLOUT;
        fds[n++] = pollfd{m_socket, events ? events : short(POLLIN), 0};
    }
    const int extra_index = extra_fd >= 0 ? n : -1;
    if (extra_fd >= 0)
        fds[n++] = pollfd{extra_fd, POLLIN, 0};
    int ms = -1;
    if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        ms = int(std::clamp<long long>(left, 0, 1 << 30));
    }
    const int rc = ::poll(fds, nfds_t(n), ms);
    if (rc > 0 && fds[0].revents)
        w->drain();
    lock.lock();
    m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), w));
    if (deadline && rc == 0 && Clock::now() >= *deadline)
        *timed_out = true;
    return extra_index >= 0 && rc > 0 && (fds[extra_index].revents & (POLLIN | POLLHUP | POLLERR));
}

void SshSession::wake_all_locked() {
    for (Waiter* w : m_waiters)
        w->signal();
}

void SshSession::raise(const QString& what, long rc) const {
    const std::string detail = what.toStdString() + ": " + t_last_error;
    bool closed = false;
    {
        std::lock_guard lock(m_mutex);
        closed = m_closed;
    }
    if (closed || rc == LIBSSH2_ERROR_SOCKET_DISCONNECT || rc == LIBSSH2_ERROR_SOCKET_RECV ||
        rc == LIBSSH2_ERROR_SOCKET_SEND)
        throw SshClosedError(detail, int(rc));
    throw SshError(detail, int(rc));
}

void SshSession::close() {
    std::lock_guard lock(m_mutex);
    if (m_closed || !m_session)
        return;
    // One try at a polite goodbye; a pending packet or a dead peer makes it pointless.
    if (!m_send_owner)
        libssh2_session_disconnect(raw(), "closed by the client");
    m_closed = true;
    ::shutdown(m_socket, SHUT_RDWR);
    wake_all_locked();
    log().debug(QStringLiteral("Closed the connection to %1:%2").arg(m_host).arg(m_port));
}

bool SshSession::is_connected() const {
    std::lock_guard lock(m_mutex);
    return m_session && !m_closed;
}

std::unique_ptr<SshChannel> SshSession::open_session_channel() {
    LIBSSH2_CHANNEL* raw_channel = nullptr;
    const long rc = call_open([&] {
        raw_channel = libssh2_channel_open_session(raw());
        return raw_channel ? 0L : long(libssh2_session_last_errno(raw()));
    });
    if (!raw_channel)
        raise(QStringLiteral("Unable to open a session channel"), rc);
    return std::make_unique<SshChannel>(shared_from_this(), raw_channel, SshChannel::Kind::SESSION);
}

std::unique_ptr<SshChannel> SshSession::exec(const QByteArray& command) {
    auto channel = open_session_channel();
    LIBSSH2_CHANNEL* raw_channel = channel->raw();
    const long rc = call([&] {
        return long(libssh2_channel_process_startup(raw_channel, "exec", 4, command.constData(), unsigned(command.size())));
    });
    if (rc != 0)
        raise(QStringLiteral("Unable to run the command"), rc);
    return channel;
}

std::unique_ptr<SshChannel> SshSession::shell(const QByteArray& term, int width, int height) {
    auto channel = open_session_channel();
    LIBSSH2_CHANNEL* raw_channel = channel->raw();
    long rc = call([&] {
        return long(libssh2_channel_request_pty_ex(raw_channel, term.constData(), unsigned(term.size()), nullptr, 0,
                                                   width, height, 0, 0));
    });
    if (rc != 0)
        raise(QStringLiteral("Unable to get a pseudo-terminal"), rc);
    rc = call([&] { return long(libssh2_channel_process_startup(raw_channel, "shell", 5, nullptr, 0)); });
    if (rc != 0)
        raise(QStringLiteral("Unable to start a shell"), rc);
    return channel;
}

std::unique_ptr<SshChannel> SshSession::direct_tcpip(const QString& host, int port, const QString& origin_host,
                                                     int origin_port) {
    const QByteArray target = host.toUtf8();
    const QByteArray origin = origin_host.toUtf8();
    LIBSSH2_CHANNEL* raw_channel = nullptr;
    const long rc = call_open([&] {
        raw_channel = libssh2_channel_direct_tcpip_ex(raw(), target.constData(), port, origin.constData(), origin_port);
        return raw_channel ? 0L : long(libssh2_session_last_errno(raw()));
    });
    if (!raw_channel)
        raise(QStringLiteral("Unable to open a tunnel channel to %1:%2").arg(host).arg(port), rc);
    return std::make_unique<SshChannel>(shared_from_this(), raw_channel, SshChannel::Kind::TCPIP);
}

std::shared_ptr<SftpSession> SshSession::sftp() {
    return SftpSession::open(shared_from_this());
}

} // namespace orben
