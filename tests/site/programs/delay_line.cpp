// A delayed line at the packet level: two TUN devices, every IP packet that leaves one is
// held for a fixed time and then enters through the other, both ways. Unlike delay_relay,
// nothing terminates the TCP connections that cross it: both ends' own TCP sees the round
// trip, its windows, its acknowledgements, as on a wide-area line (the kernel here has no
// netem, and no qdisc that could hold packets).
//
//   delay_line --tun-a NAME --tun-b NAME --delay-ms N [--buffer-mib M] [--log FILE]
//
// The devices are made (or attached to) here; the site's set-up gives them their addresses,
// their MTU and, for one of them, the network namespace of the host behind the line. Per
// direction one thread reads and stamps each packet with its arrival time, another writes
// it once arrival + N ms has passed, so the delay does not limit the throughput. A packet
// that arrives while the direction already holds M MiB is dropped, as a router's full
// buffer would. SIGTERM ends it; the devices go with it.
//
// The line is the network between the machines, not part of either: it runs on every core
// even when the site is held to a few (`taskset -c 0,1 run-site ...`, a two-core machine),
// so that it does not take the cores of the client and the server it connects.
#include "delay_queue.h"
#include "site_common.h"

#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace orben;
using site::DelayQueue;

const Logger& log() { return get_logger("delay_line"); }

// A TUN device without packet information: each read() is one IP packet.
int open_tun(const QString& name) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, name.toLocal8Bit().constData(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

struct Direction {
    QString name; // "a->b" or "b->a", for the log
    int from = -1, to = -1;
    DelayQueue queue;
    std::atomic<long long> dropped{0};
    Direction(QString n, int f, int t, std::size_t limit) : name(std::move(n)), from(f), to(t), queue(limit) {}
};

void read_packets(Direction& d) {
    for (;;) {
        std::vector<char> packet(65536);
        const ssize_t n = ::read(d.from, packet.data(), packet.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            log().error(QString("%1: reading the device failed: %2").arg(d.name, std::strerror(errno)));
            std::exit(1);
        }
        packet.resize(static_cast<std::size_t>(n));
        if (!d.queue.push(std::move(packet)) && d.dropped.fetch_add(1) % 1000 == 0)
            log().warning(QString("%1: buffer full, packets dropped: %2").arg(d.name).arg(d.dropped.load()));
    }
}

void write_packets(Direction& d, std::chrono::milliseconds delay) {
    while (auto packet = d.queue.pop(delay)) {
        // A packet the stack refuses (no route, device down) is lost, as on a line.
        while (::write(d.to, packet->data(), packet->size()) < 0 && errno == EINTR) {
        }
    }
}

// Every online core, whatever affinity the site was started with.
void use_every_core() {
    cpu_set_t all;
    CPU_ZERO(&all);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < cores && i < CPU_SETSIZE; ++i)
        CPU_SET(i, &all);
    if (sched_setaffinity(0, sizeof all, &all) != 0)
        log().warning(QString("cannot use every core: %1").arg(std::strerror(errno)));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Packet-level line between two TUN devices, with a fixed delay each way");
    parser.addOption({"tun-a", "Name of the first TUN device.", "NAME"});
    parser.addOption({"tun-b", "Name of the second TUN device.", "NAME"});
    parser.addOption({"delay-ms", "Delay in milliseconds, each way.", "N"});
    parser.addOption({"buffer-mib", "What each direction holds before it drops (default 64).", "M", "64"});
    parser.addOption({"log", "Log file (appended).", "FILE"});
    site::parse_or_exit(parser, app.arguments());
    bool delay_ok = false, buffer_ok = false;
    const int delay = parser.value("delay-ms").toInt(&delay_ok);
    const int buffer_mib = parser.value("buffer-mib").toInt(&buffer_ok);
    if (parser.value("tun-a").isEmpty() || parser.value("tun-b").isEmpty())
        site::usage_error(parser, "--tun-a and --tun-b name the two devices");
    if (!delay_ok || delay < 0)
        site::usage_error(parser, "--delay-ms must be a whole number of milliseconds, 0 or more");
    if (!buffer_ok || buffer_mib < 1)
        site::usage_error(parser, "--buffer-mib must be a whole number of MiB, 1 or more");
    site::log_to_file(parser.value("log"));
    use_every_core(); // before the threads start: they inherit it

    const int a = open_tun(parser.value("tun-a"));
    const int b = a < 0 ? -1 : open_tun(parser.value("tun-b"));
    if (a < 0 || b < 0) {
        log().error(QString("cannot open the TUN devices: %1").arg(std::strerror(errno)));
        return 1;
    }
    const std::size_t limit = std::size_t(buffer_mib) << 20;
    Direction a_to_b("a->b", a, b, limit), b_to_a("b->a", b, a, limit);
    log().info(
        QString("line %1 <-> %2 with %3 ms each way").arg(parser.value("tun-a"), parser.value("tun-b")).arg(delay));
    const std::chrono::milliseconds wait(delay);
    std::thread(read_packets, std::ref(a_to_b)).detach();
    std::thread(write_packets, std::ref(a_to_b), wait).detach();
    std::thread(read_packets, std::ref(b_to_a)).detach();
    write_packets(b_to_a, wait);
    return 0;
}
