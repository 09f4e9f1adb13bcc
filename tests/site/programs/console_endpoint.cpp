// SPICE console endpoints of the simulated cloud: a TCP server on each given address that
// greets every connection the way a SPICE server starts its link reply (the magic "REDQ",
// protocol version 2.2), records who connected, and holds the connection until the peer
// closes it. Enough for a viewer stand-in to prove it reached the console it was sent to.
//   console_endpoint --record FILE --listen ADDR:PORT [--listen ADDR:PORT ...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_record_mutex;
std::string g_record_path;

void record(const std::string& line) {
    std::lock_guard lock(g_record_mutex);
    if (FILE* f = std::fopen(g_record_path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

int listen_on(const std::string& at) {
    const size_t colon = at.rfind(':');
    if (colon == std::string::npos)
        throw std::runtime_error("expected ADDR:PORT, got " + at);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(at.substr(colon + 1))));
    if (inet_pton(AF_INET, at.substr(0, colon).c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("bad address " + at);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0)
        throw std::runtime_error("cannot listen on " + at + ": " + std::strerror(errno));
    return fd;
}

// The first 16 bytes of a SPICE link reply header: magic, major 2, minor 2, size 0.
const unsigned char kGreeting[16] = {'R', 'E', 'D', 'Q', 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};

void serve(int fd, std::string at, std::string peer) {
    record("connect " + at + " from " + peer);
    if (write(fd, kGreeting, sizeof kGreeting) != static_cast<ssize_t>(sizeof kGreeting)) {
        close(fd);
        return;
    }
    char buf[1024];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
}

void accept_loop(int listener, std::string at) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::thread(serve, fd, at, std::string(text) + ":" + std::to_string(ntohs(peer.sin_port))).detach();
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> endpoints;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--record")
            g_record_path = argv[i + 1];
        else if (opt == "--listen")
            endpoints.emplace_back(argv[i + 1]);
    }
    if (g_record_path.empty() || endpoints.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: console_endpoint --record FILE --listen ADDR:PORT...\n");
        return 2;
    }
    try {
        std::vector<std::thread> threads;
        for (const std::string& at : endpoints)
            threads.emplace_back(accept_loop, listen_on(at), at);
        std::fprintf(stderr, "console_endpoint: listening on %zu addresses\n", endpoints.size());
        for (auto& t : threads)
            t.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "console_endpoint: %s\n", e.what());
        return 1;
    }
}
