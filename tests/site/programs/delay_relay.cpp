// A TCP relay that holds every byte for a fixed time in each direction, so that benchmarks
// see a WAN-like round trip (the kernel here has no netem).
//
//   delay_relay --listen A:P --target B:Q --delay-ms N [--log FILE]
//
// Each accepted connection gets its own connection to the target. Per direction one thread
// reads and stamps each chunk with its arrival time, another writes it once arrival + N ms
// has passed, so throughput is not limited by the delay. An end of stream is passed on (as a
// half-close) after the same delay; an error on either side ends both.
#include "delay_queue.h"
#include "site_common.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace orben;
using site::DelayQueue;

const Logger& log() { return get_logger("delay_relay"); }

struct Connection {
    int a = -1; // accepted side
    int b = -1; // target side
    std::chrono::milliseconds delay{0};
    DelayQueue to_b, to_a;
    std::atomic<bool> failed{false};

    ~Connection() {
        ::close(a);
        ::close(b);
    }
    void fail() {
        if (failed.exchange(true))
            return;
        ::shutdown(a, SHUT_RDWR);
        ::shutdown(b, SHUT_RDWR);
        to_a.abort();
        to_b.abort();
    }
};

void reader(std::shared_ptr<Connection> c, int from, DelayQueue& q) {
    for (;;) {
        std::vector<char> buf(65536);
        const ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            c->fail();
            return;
        }
        buf.resize(static_cast<std::size_t>(n));
        q.push(std::move(buf));
        if (n == 0)
            return;
    }
}

void writer(std::shared_ptr<Connection> c, int to, DelayQueue& q) {
    while (auto chunk = q.pop(c->delay)) {
        if (chunk->empty()) {
            ::shutdown(to, SHUT_WR);
            return;
        }
        std::size_t off = 0;
        while (off < chunk->size()) {
            const ssize_t n = ::send(to, chunk->data() + off, chunk->size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                c->fail();
                return;
            }
            off += static_cast<std::size_t>(n);
        }
    }
}

void set_nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void relay(int accepted, const site::HostPort& target, std::chrono::milliseconds delay) {
    auto c = std::make_shared<Connection>();
    c->a = accepted;
    c->delay = delay;
    c->b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in sa = site::make_sockaddr(target);
    if (c->b < 0 || ::connect(c->b, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        log().warning(QString("cannot connect to the target: %1").arg(std::strerror(errno)));
        return;
    }
    set_nodelay(c->a);
    set_nodelay(c->b);
    // The threads share ownership; the sockets close when the last of them ends.
    std::thread(reader, c, c->a, std::ref(c->to_b)).detach();
    std::thread(writer, c, c->b, std::ref(c->to_b)).detach();
    std::thread(reader, c, c->b, std::ref(c->to_a)).detach();
    std::thread(writer, c, c->a, std::ref(c->to_a)).detach();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("TCP relay adding a fixed delay each way");
    parser.addOption({"listen", "IPv4-address:port to listen on.", "A:P"});
    parser.addOption({"target", "IPv4-address:port to relay to.", "B:Q"});
    parser.addOption({"delay-ms", "Delay in milliseconds, each way.", "N"});
    parser.addOption({"log", "Log file (appended).", "FILE"});
    site::parse_or_exit(parser, app.arguments());
    const auto listen_at = site::parse_host_port(parser.value("listen"));
    const auto target = site::parse_host_port(parser.value("target"));
    bool ok = false;
    const int delay = parser.value("delay-ms").toInt(&ok);
    if (!listen_at || !target)
        site::usage_error(parser, "--listen and --target must be IPv4-address:port");
    if (!ok || delay < 0)
        site::usage_error(parser, "--delay-ms must be a whole number of milliseconds, 0 or more");
    site::log_to_file(parser.value("log"));

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in sa = site::make_sockaddr(*listen_at);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 128) != 0) {
        log().error(QString("cannot listen on %1: %2").arg(parser.value("listen"), std::strerror(errno)));
        return 1;
    }
    log().info(QString("relaying %1 -> %2 with %3 ms each way")
                   .arg(parser.value("listen"), parser.value("target"))
                   .arg(delay));
    for (;;) {
        const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            log().error(QString("accept failed: %1").arg(std::strerror(errno)));
            return 1;
        }
        relay(c, *target, std::chrono::milliseconds(delay));
    }
}
