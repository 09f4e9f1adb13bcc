/*
 * Listens on a loopback port and copies bytes both ways between each accepted client and a new
 * connection to the target. start sets up the listener and hands it to a detached accept thread,
 * which gives each connected pair a detached pump thread of its own.
 */
#pragma once
// A local TCP relay for site tests: 127.0.0.1:<port()> carries each accepted connection to a
// fixed target, like the client's SSH forward does. Lives until the process ends.
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace site_relay {

inline void pump(int a, int b) {
    char buf[16384];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            // 1 - i is the other socket: bytes read from fds[0] go to fds[1] and the reverse. End
            // of input on one side (n == 0) ends both directions. MSG_NOSIGNAL turns a broken pipe
            // into an error result; SIGPIPE would end the test process.
            if (n <= 0 || ::send(fds[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL) != n) {
                ::close(a);
                ::close(b);
                return;
            }
        }
    }
}

// Returns the local port, 0 on failure.
inline int start(const QString& target_address, int target_port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof local;
    // sin_port is still 0, so bind picks a free port and getsockname writes it back into local for
    // the return value.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return 0;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(quint16(target_port));
    ::inet_pton(AF_INET, target_address.toLatin1().constData(), &target.sin_addr);
    std::thread([listener, target] {
        for (;;) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            std::thread(pump, client, server).detach();
        }
    }).detach();
    return ntohs(local.sin_port);
}

} // namespace site_relay
