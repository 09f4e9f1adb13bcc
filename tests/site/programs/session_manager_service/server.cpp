/*
 * Accepts TCP connections and handles one message on each. serve starts a detached thread per
 * connection; handle reads until the MAC verifies or input stops, lets Service answer a verified
 * message, sends the reply, closes the socket and logs the verdict. The Service object is shared
 * by all these threads, so it must outlive them and do its own locking.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace smservice {
namespace {

// The client sends its message in one piece and then only waits: the message is complete
// once its MAC verifies, or once the client has been quiet for a moment.
constexpr int FIRST_BYTES_WAIT_MS = 5000;
constexpr int QUIET_GAP_MS = 300;
constexpr size_t MAX_MESSAGE = 64 * 1024;

// Loops because send may take only part of the data. On an error the rest is dropped silently, so
// the reply size in the log is the intended one.
void write_all(int fd, const std::string& data) {
    for (size_t at = 0; at < data.size();) {
        const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += size_t(n);
    }
}

struct Received {
    std::optional<Message> message; // the last well-formed parse
    std::optional<std::string> secret;
    bool verified = false;
    bool any_bytes = false;
};

Received read_message(int fd, Service& service) {
    Received r;
    std::string buf;
    std::string secret_uid;
    pollfd p{fd, POLLIN, 0};
    // Poll waits longer for the first bytes than between later ones; a timeout or poll error ends
    // the loop with whatever has been parsed so far.
    while (::poll(&p, 1, buf.empty() ? FIRST_BYTES_WAIT_MS : QUIET_GAP_MS) > 0) {
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        buf.append(chunk, size_t(n));
        r.any_bytes = true;
        if (buf.size() > MAX_MESSAGE)
            break;
        // The whole buffer is parsed again after each read, since a message may arrive in pieces
        // and a cut one can already look complete, with uid 10 in place of 1000. Only a matching
        // MAC ends the wait early.
        r.message = parse_message(buf);
        if (!r.message)
            continue;
        // The secret is looked up again only when the uid changes, as the lookup may read a file.
        // The parser never yields an empty uid, so the first parsed message always triggers it.
        if (r.message->uid != secret_uid) {
            secret_uid = r.message->uid;
            r.secret = service.secret_for(secret_uid);
        }
        if (r.secret && mac_matches(*r.message, *r.secret)) {
            r.verified = true;
            break;
        }
    }
    return r;
}

std::string peer_name(const sockaddr_in& addr) {
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return std::string(text) + ':' + std::to_string(ntohs(addr.sin_port));
}

void handle(int fd, std::string peer, Service& service) {
    const Received r = read_message(fd, service);
    std::string reply;
    std::string verdict = "failed-mac";
    if (!r.any_bytes) {
        verdict = "no-message";
    } else if (!r.verified) {
        // The client gets the same text for a malformed message, an unknown secret and a wrong
        // MAC; only the log tells them apart.
        reply = "FAILED MAC";
        if (!r.message)
            verdict = "malformed";
        else if (!r.secret)
            verdict = "no-secret";
    } else {
        // An exception leaving a thread's function would end the whole process, so a failing
        // answer becomes an ERROR reply here.
        try {
            reply = service.answer(*r.message, *r.secret, verdict);
        } catch (const std::exception&) {
            verdict = "error";
            reply = "ERROR";
        }
    }
    write_all(fd, reply);
    ::close(fd);
    service.log(peer, r.message ? r.message->uid : "", r.message ? r.message->command : "", verdict, reply.size());
}

} // namespace

int listen_on(const std::string& address, int port, int& bound_port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // With port 0 the system has chosen the port, and getsockname is what reveals it.
    bound_port = ntohs(addr.sin_port);
    return fd;
}

void serve(int listener, Service& service) {
    for (;;) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern one call or one connection, so the loop carries on; others are
            // thrown and end serve.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE) { // wait for connections to finish
                ::usleep(10000);
                continue;
            }
            throw std::runtime_error(std::string("accept failed: ") + std::strerror(errno));
        }
        // fd and the peer name are copied into the thread, as addr is gone after this pass; handle
        // closes fd.
        std::thread(handle, fd, peer_name(addr), std::ref(service)).detach();
    }
}

} // namespace smservice
