/*
 * Brings up an authenticated SSH session on the calling thread, from host name to a session ready
 * to hand over. The socket is opened here and given to libssh, which is kept non-blocking: a step
 * that says "again" is repeated after a short wait on the socket until its deadline. The order is
 * fixed: resolve and connect, handshake, host key check, and only then authentication, so the
 * password goes out only to a host whose key was accepted. Failures are exceptions, and the guard
 * around session and socket releases both as the stack unwinds.
 */
#include "client/connection/ssh/connect.h"

#include "client/connection/ssh/cipher_order.h"
#include "client/connection/ssh/error.h"
#include "client/logging.h"
#include "client/platform/platform.h"
#include "client/platform/socket.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <mutex>

namespace orben::sshconnect {
namespace {

using Clock = std::chrono::steady_clock;

const Logger& log() { return get_logger(QStringLiteral("ssh.transport")); }

std::string text(const QString& s) { return s.toStdString(); }

// A session that has not reached the loop, with the socket it was given: freed together
// when the connect fails (ssh_free closes the socket itself only once libssh has taken it up).
struct SessionGuard {
    ssh_session s;
    sock::socket_t fd;
    // Taken at construction, while fd is still open: after ssh_free the same number may already
    // belong to a socket opened by another thread, which the destructor must not close. Members
    // are initialised in declaration order, so this has to stay below fd.
    sock::SocketId fd_id = sock::socket_id(fd);
    ~SessionGuard() {
        // A null session leaves nothing to release: either connect() has handed it on, or ssh_new
        // failed and connect() closes the socket itself.
        if (!s)
            return;
        ssh_free(s);
        sock::close_if_same(fd, fd_id);
    }
};

// Overwrites the referenced buffer at scope exit, also when an exception leaves the scope. Declare
// it after the buffer, so that it is destroyed first, while the bytes still exist. A plain memset
// on memory about to be freed may be optimised away; OPENSSL_cleanse is not.
struct Wipe {
    QByteArray& b;
    ~Wipe() { OPENSSL_cleanse(b.data(), std::size_t(b.size())); }
};

// Polls one socket until it is ready (true) or the deadline passes (false); a signal that
// interrupts the wait does not end it.
bool poll_until(sock::socket_t fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounded up, so that a remaining 0.3 ms waits 1 ms instead of spinning with a timeout of
        // 0. Computed anew on each pass, so an early wake-up does not extend the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        sock::PollEntry p{fd, events, 0};
        const int rc = sock::poll_sockets(&p, 1, int(std::max<long long>(0, left)));
        // Once the deadline has passed there is still one poll with timeout 0, so a socket that is
        // ready by then counts as ready.
        if (rc != 0 || left <= 0)
            return rc > 0;
    }
}

// The outcome of one address: a connected socket, or kNoSocket with error set (0 and
// timed_out at the deadline).
sock::socket_t connect_one(const sock::Address& a, Clock::time_point deadline, int& error, bool& timed_out) {
    const sock::socket_t fd = sock::open_tcp(a.family);
    if (fd == sock::kNoSocket) {
        error = sock::last_socket_error();
        return fd;
    }
    sock::set_no_delay(fd);
    sock::widen_send_buffer(fd); // uploads and tunnels push over this one connection
    sock::ConnectStart start = sock::start_connect(fd, a);
    // Read right after the failing call, since closing the socket below may overwrite the system's
    // last error.
    error = start == sock::ConnectStart::FAILED ? sock::last_socket_error() : 0;
    if (start == sock::ConnectStart::IN_PROGRESS) {
        // Writable only says that the attempt has ended, well or badly; connect_error tells which.
        if (!poll_until(fd, sock::kPollOut, deadline))
            timed_out = true;
        else
            error = sock::connect_error(fd);
        start = timed_out || error != 0 ? sock::ConnectStart::FAILED : sock::ConnectStart::CONNECTED;
    }
    if (start == sock::ConnectStart::CONNECTED)
        return fd;
    sock::close_socket(fd);
    return sock::kNoSocket;
}

// Tries the resolved addresses in order and returns the first socket that connects. They share one
// deadline: a refused address moves on to the next, while a timeout ends the loop at once, because
// no time is left for the others. If the list runs out, the error reported is that of the last
// address tried.
sock::socket_t open_socket(const SshConnectOptions& o, Clock::time_point deadline) {
    const std::string host = o.host.toStdString();
    const sock::Resolved found = sock::resolve(host, o.port, false);
    if (found.addresses.empty())
        throw SshNetworkError("Unable to resolve " + host + ": " + found.error);
    int last_error = 0;
    for (const sock::Address& a : found.addresses) {
        bool timed_out = false;
        const sock::socket_t fd = connect_one(a, deadline, last_error, timed_out);
        if (fd != sock::kNoSocket)
            return fd;
        if (timed_out)
            throw SshUnreachableError(host, o.port);
    }
    throw SshNetworkError("Unable to connect to " + host + ":" + std::to_string(o.port) + ": " +
                              sock::socket_error_text(last_error),
                          last_error);
}

// Waits until the session socket can make progress, or the deadline passes (false).
bool wait_socket(ssh_session s, Clock::time_point deadline) {
    const auto now = Clock::now();
    if (deadline <= now)
        return false;
    // Write readiness is asked for only while libssh has output pending: an idle socket is nearly
    // always writable, so the poll would return at once and the retry loop would run busy.
    const short events = short(sock::kPollIn | ((ssh_get_poll_flags(s) & SSH_WRITE_PENDING) ? sock::kPollOut : 0));
    // Short slices: libssh may have work of its own (a buffered packet) the socket does not show.
    (void)poll_until(ssh_get_fd(s), events, std::min(deadline, now + std::chrono::milliseconds(50)));
    // True even when the slice ended without activity: the caller just runs its step again. With
    // 20 ms left the slice is 20 ms, with 10 s left it is 50 ms.
    return true;
}

// Runs a non-blocking libssh step until it stops saying "again"; nullopt at the deadline.
template <class F>
std::optional<int> until_done(ssh_session s, Clock::time_point deadline, int again, F step) {
    for (;;) {
        // The step runs before the deadline is looked at, so it gets at least one try. Any other
        // value than again is returned, errors included, so nullopt can only mean the deadline.
        const int rc = step();
        if (rc != again)
            return rc;
        if (!wait_socket(s, deadline))
            return std::nullopt;
    }
}

// Goes by the wording of libssh's last error, case-sensitively. The answer only picks the
// exception to throw, so a wording not listed here ends up as a general SshError.
bool peer_closed(ssh_session s) {
    const QString e = QString::fromUtf8(ssh_get_error(s));
    return e.contains(QStringLiteral("disconnected")) || e.contains(QStringLiteral("Connection closed")) ||
           e.contains(QStringLiteral("closed by"));
}

void set_options(ssh_session s, const SshConnectOptions& o, sock::socket_t fd, const QByteArray& host_keys) {
    const QByteArray host = o.host.toUtf8();
    const QByteArray user = o.username.toUtf8();
    // libssh reads numeric options through a pointer to a type it fixes for each option: int for
    // the config switch, unsigned int for the port.
    const int no = 0;
    const unsigned port = unsigned(o.port);
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no); // ~/.ssh/config is OpenSSH's, not ours
    ssh_options_set(s, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, user.constData());
    // Host keys are checked by KnownHosts; libssh must neither read nor write a file.
    const char* no_file = null_device(current_platform());
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, no_file);
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, no_file);
    // Static, so the processor is queried once per process; both directions get the same list.
    static const std::string ciphers = cipher_order(aes_in_hardware());
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, ciphers.c_str());
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, ciphers.c_str());
    ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, host_keys.constData());
    ssh_options_set(s, SSH_OPTIONS_FD, &fd); // libssh reads its socket_t: a 64-bit SOCKET on Windows
}

// Success only means that the two ends agreed on algorithms and keys; whether the host key is the
// right one is decided afterwards in verify_host_key.
void handshake(ssh_session s, const SshConnectOptions& o, Clock::time_point deadline) {
    const std::string where = text(o.host) + ":" + std::to_string(o.port);
    const auto rc = until_done(s, deadline, SSH_AGAIN, [&] { return ssh_connect(s); });
    if (!rc)
        throw SshTimeoutError("The SSH server at " + where + " did not answer in time");
    if (*rc == SSH_OK) {
        log().debug(QStringLiteral("Negotiated with %1: kex %2, cipher %3 / %4, MAC %5 / %6")
                        .arg(QString::fromStdString(where), QString::fromUtf8(ssh_get_kex_algo(s)),
                             QString::fromUtf8(ssh_get_cipher_out(s)), QString::fromUtf8(ssh_get_cipher_in(s)),
                             QString::fromUtf8(ssh_get_hmac_out(s)), QString::fromUtf8(ssh_get_hmac_in(s))));
        return;
    }
    if (peer_closed(s))
        throw SshNetworkError("SSH handshake with " + where + " failed: the server closed the connection");
    throw SshError("SSH handshake with " + where + " failed: " + ssh_get_error(s));
}

HostKey server_key(ssh_session s) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK || !key)
        throw SshError("The server sent no host key");
    // The wire form of the key, by way of its base64 text (libssh exports no raw blob).
    char* b64 = nullptr;
    const int rc = ssh_pki_export_pubkey_base64(key, &b64);
    // Freed before the result is looked at, so that neither the throw below nor the normal return
    // leaks it.
    ssh_key_free(key);
    if (rc != SSH_OK || !b64)
        throw SshError("The server's host key cannot be read");
    HostKey result{QByteArray::fromBase64(QByteArray(b64))};
    ssh_string_free_char(b64);
    return result;
}

void verify_host_key(const SshConnectOptions& o, KnownHosts& store, const HostKey& key) {
    const QString name = o.known_hosts_host.isEmpty() ? o.host : o.known_hosts_host;
    const int port = o.known_hosts_port.value_or(o.port);
    const QString shown = known_hosts_host_field(name, port);
    switch (store.check(name, port, key)) {
    case HostKeyStatus::MATCH:
        return;
    case HostKeyStatus::MISMATCH:
        log().error(QStringLiteral("Host key of %1 does not match %2").arg(shown, store.path()));
        throw SshHostKeyError(text(changed_host_key_text(shown, key, store.path())));
    case HostKeyStatus::REVOKED:
        log().error(QStringLiteral("Host key of %1 is revoked in %2").arg(shown, store.path()));
        throw SshHostKeyError(text(revoked_host_key_text(shown, key, store.path())));
    case HostKeyStatus::NOT_FOUND:
        break;
    }
    // Only an unknown host gets here. Without a callback nobody can be asked, so it is refused
    // just as if the user had declined.
    const HostKeyInfo info{name, port, key.type_name(), key.algorithm(), key.fingerprint()};
    if (!o.confirm_unknown_host)
        throw SshHostKeyError(text(QStringLiteral("The host %1 is not known (%2 key %3) and cannot be confirmed here.")
                                       .arg(shown, info.key_type, info.fingerprint)));
    if (!o.confirm_unknown_host(info))
        throw SshHostKeyError(text(QStringLiteral("The host key of %1 was not accepted.").arg(shown)));
    try {
        store.append(name, port, key);
    } catch (const SshHostKeyError& e) {
        // The user accepted the key for this connection; only remembering it failed.
        log().warning(QString::fromStdString(e.what()));
    }
}

// keyboard-interactive: every prompt of the server's dialogue gets the login password.
int kbdint(ssh_session s, const QByteArray& password, Clock::time_point deadline) {
    // One deadline spans the whole dialogue, however many rounds the server asks for. Each
    // SSH_AUTH_INFO is a round of prompts, and the answers set here are sent by the next
    // ssh_userauth_kbdint call. A round with 0 prompts sets nothing but still needs that call.
    for (;;) {
        const auto rc =
            until_done(s, deadline, SSH_AUTH_AGAIN, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
        // until_done never hands back SSH_AUTH_AGAIN as a result, so the value is free to tell
        // authenticate() that the time ran out.
        if (!rc)
            return SSH_AUTH_AGAIN;
        if (*rc != SSH_AUTH_INFO)
            return *rc;
        const int prompts = ssh_userauth_kbdint_getnprompts(s);
        for (int i = 0; i < prompts; ++i)
            ssh_userauth_kbdint_setanswer(s, unsigned(i), password.constData());
    }
}

void authenticate(ssh_session s, const SshConnectOptions& o) {
    const std::string user = text(o.username);
    QByteArray password = o.password.toUtf8();
    Wipe wipe{password};
    // A function, not a value: each attempt starts with a full auth_timeout instead of what the
    // one before it left over.
    const auto deadline = [&] { return Clock::now() + o.auth_timeout; };
    const auto timed_out = [] { return SshTimeoutError("The SSH server did not answer the authentication in time"); };
    // "none" has to come first: the server's refusal carries the methods it accepts, which
    // ssh_userauth_list reports below.
    auto rc = until_done(s, deadline(), SSH_AUTH_AGAIN, [&] { return ssh_userauth_none(s, nullptr); });
    if (!rc)
        throw timed_out();
    if (*rc == SSH_AUTH_SUCCESS)
        return; // the server let us in with "none"
    if (*rc == SSH_AUTH_ERROR)
        throw SshError(std::string("Unable to start the SSH authentication: ") + ssh_get_error(s));
    const int methods = ssh_userauth_list(s, nullptr);
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
        rc = until_done(s, deadline(), SSH_AUTH_AGAIN,
                        [&] { return ssh_userauth_password(s, nullptr, password.constData()); });
        // Partial means the password was accepted but the server wants a further step. The method
        // list is read again because it now names what is still open. A plain denial does not lead
        // here, so a wrong password is not tried a second time through the prompts.
        if (rc && *rc == SSH_AUTH_PARTIAL && (ssh_userauth_list(s, nullptr) & SSH_AUTH_METHOD_INTERACTIVE))
            rc = kbdint(s, password, deadline());
    } else if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
        rc = kbdint(s, password, deadline());
    } else {
        throw SshAuthenticationError("The SSH server offers no password login");
    }
    if (!rc || *rc == SSH_AUTH_AGAIN)
        throw timed_out();
    switch (*rc) {
    case SSH_AUTH_SUCCESS:
        return;
    case SSH_AUTH_DENIED:
    case SSH_AUTH_PARTIAL:
        throw SshAuthenticationError("The SSH server refused the password of " + user);
    default:
        if (peer_closed(s))
            throw SshClosedError("SSH authentication failed: the server closed the connection");
        throw SshError(std::string("SSH authentication failed: ") + ssh_get_error(s));
    }
}

} // namespace

// The first loop merges both lists without duplicates. With "ssh-rsa" and "ssh-dss" stored it
// gives ssh-rsa, ssh-ed25519, then the three ecdsa types: ssh-dss is dropped as unsupported, the
// second ssh-rsa as already present.
QByteArray host_key_preference(const QStringList& stored) {
    const QStringList supported{QStringLiteral("ssh-ed25519"), QStringLiteral("ecdsa-sha2-nistp256"),
                                QStringLiteral("ecdsa-sha2-nistp384"), QStringLiteral("ecdsa-sha2-nistp521"),
                                QStringLiteral("ssh-rsa")};
    QStringList order;
    for (const QString& t : stored + supported)
        if (supported.contains(t) && !order.contains(t))
            order << t;
    QByteArrayList names;
    for (const QString& t : order) {
        // A record names the type of the key, while the handshake negotiates the signature
        // algorithm, so this one type becomes three names, the SHA-2 ones first.
        if (t == QLatin1String("ssh-rsa"))
            names << "rsa-sha2-512"
                  << "rsa-sha2-256"
                  << "ssh-rsa"; // the signatures of an RSA key
        else
            names << t.toLatin1();
    }
    return names.join(',');
}

Connected connect(const SshConnectOptions& o) {
    // Covers TCP connect and handshake together: with 10 s allowed and 3 s spent on connecting, 7
    // s remain for the handshake. Authentication has its own timeout.
    const auto deadline = Clock::now() + o.connect_timeout;
    // Has to be the same choice of name and port as in verify_host_key; otherwise the key types
    // asked for would come from another record than the one checked.
    const QString name = o.known_hosts_host.isEmpty() ? o.host : o.known_hosts_host;
    const int kh_port = o.known_hosts_port.value_or(o.port);
    KnownHosts store(o.known_hosts_file.isEmpty() ? default_known_hosts_path() : o.known_hosts_file);
    const sock::socket_t fd = open_socket(o, deadline);
    SessionGuard guard{ssh_new(), fd};
    if (!guard.s) {
        sock::close_socket(fd);
        throw SshError("Unable to create an SSH session");
    }
    set_options(guard.s, o, fd, host_key_preference(store.stored_algorithms(name, kh_port)));
    // Needed before the first handshake step: in blocking mode ssh_connect would wait on its own
    // and until_done could not keep the deadline.
    ssh_set_blocking(guard.s, 0);
    handshake(guard.s, o, deadline);
    Connected result;
    result.host_key = server_key(guard.s);
    verify_host_key(o, store, result.host_key);
    authenticate(guard.s, o);
    // Disarms the guard; the steps above may throw, so the session stays under it until
    // authentication is done.
    result.session = std::exchange(guard.s, nullptr);
    return result;
}

} // namespace orben::sshconnect
