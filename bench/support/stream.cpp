#include "bench/support/stream.h"

#include "bench/support/measure.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace orben::bench {

namespace {

// The stream's byte at offset i is pattern()[i % kPeriod]; the odd period keeps a block
// that arrives at the wrong offset from matching by chance.
constexpr std::int64_t kPeriod = (1 << 20) + 7;
constexpr std::int64_t kChunk = 256 * 1024;

const std::vector<char>& pattern() {
    static const std::vector<char> bytes = [] {
        std::vector<char> v(size_t(kPeriod + kChunk)); // the tail repeats the head: no wrap in a chunk
        std::mt19937_64 rng(20261218);
        for (std::int64_t i = 0; i < kPeriod; ++i)
            v[size_t(i)] = char(rng());
        std::copy_n(v.begin(), kChunk, v.begin() + kPeriod);
        return v;
    }();
    return bytes;
}

void set_timeouts(int fd) {
    timeval t{60, 0}; // a stalled tunnel fails the run instead of hanging the benchmark
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

bool send_pattern(int fd, std::int64_t bytes) {
    const char* base = pattern().data();
    std::int64_t off = 0;
    while (off < bytes) {
        const ssize_t n = ::send(fd, base + off % kPeriod, size_t(std::min(kChunk, bytes - off)), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += n;
    }
    return true;
}

// Reads until `bytes` have arrived (or end of stream) and compares each with the pattern.
bool receive_checked(int fd, std::int64_t bytes) {
    std::vector<char> buf(static_cast<size_t>(kChunk));
    const char* base = pattern().data();
    std::int64_t off = 0;
    while (off < bytes) {
        const ssize_t n = ::recv(fd, buf.data(), size_t(std::min(kChunk, bytes - off)), 0);
        if (n <= 0)
            return false;
        if (std::memcmp(buf.data(), base + off % kPeriod, size_t(n)) != 0)
            return false;
        off += n;
    }
    return true;
}

// One end of a connection. The sender half-closes and waits until the receiver has closed,
// so that the connection is over on both sides when the thread returns; the receiver notes
// when the last byte was checked, which is where the run's clock stops.
bool serve_end(int fd, bool sender, std::int64_t bytes, Clock::time_point* received) {
    set_timeouts(fd);
    bool ok = false;
    if (sender) {
        ok = send_pattern(fd, bytes);
        ::shutdown(fd, SHUT_WR);
        char c;
        while (::recv(fd, &c, 1, 0) > 0) {
        }
    } else {
        ok = receive_checked(fd, bytes);
        *received = Clock::now();
    }
    ::close(fd);
    return ok;
}

} // namespace

int listen_on(const char* address, int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 256) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    set_timeouts(fd); // bounds accept() as well
    return fd;
}

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TransferRun run_transfer(int far_listen_fd, int local_port, int connections, std::int64_t each, bool pull) {
    pattern(); // built before the clock starts
    std::atomic<int> good{0};
    std::mutex mutex;
    double cpu = 0;
    const auto start = Clock::now();
    Clock::time_point last = start;
    auto end = [&](int fd, bool sender) {
        const double c0 = thread_cpu_seconds();
        Clock::time_point received = start;
        const bool ok = fd >= 0 && serve_end(fd, sender, each, &received);
        good += ok ? 1 : 0;
        std::lock_guard lock(mutex);
        cpu += thread_cpu_seconds() - c0;
        last = std::max(last, received);
    };
    std::vector<std::thread> threads;
    // The far end: accepts every connection and serves each on a thread of its own.
    threads.emplace_back([&] {
        std::vector<std::thread> ends;
        for (int i = 0; i < connections; ++i) {
            const int c = ::accept4(far_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                break;
            ends.emplace_back([&, c] { end(c, pull); });
        }
        for (auto& t : ends)
            t.join();
    });
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&] { end(connect_loopback(local_port), !pull); });
    for (auto& t : threads)
        t.join();
    TransferRun run;
    run.seconds = std::chrono::duration<double>(last - start).count();
    run.ok = good == 2 * connections;
    run.endpoint_cpu = cpu;
    return run;
}

} // namespace orben::bench
