// packet_listener [--window SECONDS] BIND_ADDRESS PORT INSTALLATION_FILE KEY_FILE VERDICT_LOG
// packet_listener --address A --port P --installation FILE --key FILE --log FILE [--window S]
//
// Receives ORBEN packets on one UDP address and port and appends one verdict line per
// datagram to VERDICT_LOG, flushed at once:
//   ACCEPT serial=<n> user=<name>
//   REFUSE <reason> [details]
// Runs in the foreground until killed. PORT 0 picks a free port; the address in use is
// printed on standard output as "LISTENING <address>:<port>" once the socket is bound.
#include "listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage() {
    std::cerr << "usage: packet_listener [--window SECONDS] BIND_ADDRESS PORT INSTALLATION_FILE KEY_FILE VERDICT_LOG\n"
                 "       packet_listener --address A --port P --installation FILE --key FILE --log FILE"
                 " [--window SECONDS]\n";
    return 2;
}

// The named form, rewritten to the positional one (with --window in front when given).
bool named_to_positional(std::vector<std::string>& args) {
    static const char* const order[] = {"--address", "--port", "--installation", "--key", "--log"};
    std::vector<std::string> positional(5);
    std::string window;
    if (args.size() % 2)
        return false;
    for (size_t i = 0; i < args.size(); i += 2) {
        bool known = false;
        for (size_t k = 0; k < 5; ++k)
            if (args[i] == order[k]) {
                positional[k] = args[i + 1];
                known = true;
            }
        if (args[i] == "--window") {
            window = args[i + 1];
            known = true;
        }
        if (!known)
            return false;
    }
    for (const std::string& p : positional)
        if (p.empty())
            return false;
    args = positional;
    if (!window.empty())
        args.insert(args.begin(), {"--window", window});
    return true;
}

bool parse_number(const std::string& text, long min, long max, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < min || v > max)
        return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // A test that starts the listener and dies must not leave it behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (std::find(args.begin(), args.end(), "--address") != args.end() && !named_to_positional(args))
        return usage();
    long window = 30;
    if (args.size() >= 2 && args[0] == "--window") {
        if (!parse_number(args[1], 0, 86400, &window))
            return usage();
        args.erase(args.begin(), args.begin() + 2);
    }
    long port = 0;
    in_addr bind_address{};
    if (args.size() != 5 || inet_pton(AF_INET, args[0].c_str(), &bind_address) != 1 ||
        !parse_number(args[1], 0, 65535, &port))
        return usage();

    std::optional<listener::PacketChecker> checker;
    try {
        std::optional<std::array<std::uint8_t, 4>> bound;
        if (bind_address.s_addr != htonl(INADDR_ANY)) {
            std::array<std::uint8_t, 4> b{};
            std::memcpy(b.data(), &bind_address.s_addr, 4);
            bound = b;
        }
        checker.emplace(listener::load_shared_values(args[2]), listener::load_key(args[3]), bound, window);
    } catch (const std::exception& e) {
        std::cerr << "packet_listener: " << e.what() << "\n";
        return 1;
    }
    FILE* log = std::fopen(args[4].c_str(), "a");
    if (!log) {
        std::cerr << "packet_listener: cannot open " << args[4] << ": " << std::strerror(errno) << "\n";
        return 1;
    }

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr = bind_address;
    socklen_t addr_len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0) {
        std::cerr << "packet_listener: cannot bind " << args[0] << ":" << port << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::cout << "LISTENING " << args[0] << ":" << ntohs(addr.sin_port) << std::endl;

    std::string buffer(65536, '\0');
    for (;;) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::cerr << "packet_listener: receive failed: " << std::strerror(errno) << "\n";
            return 1;
        }
        const std::int64_t now = std::time(nullptr);
        const listener::Verdict verdict = checker->check(buffer.substr(0, static_cast<size_t>(n)), now);
        std::fprintf(log, "%s\n", verdict.line.c_str());
        std::fflush(log);
    }
}
