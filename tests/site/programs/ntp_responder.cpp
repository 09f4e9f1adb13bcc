// The site's NTP server: answers every SNTP request on one UDP address with a server reply
// whose transmit timestamp is this machine's clock plus an offset a test may set.
//
//   ntp_responder --address A --port P [--control DIR] [--log FILE]
//
// Control files in DIR, read at every request:
//   ntp.offset  whole seconds added to the server's clock (negative: server behind)
//   ntp.mode    "normal" (default), "silent" (no reply), "empty" (a zero-length datagram),
//               "short" (a 47-byte reply)
#include "site_common.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

using namespace orben;

constexpr std::uint64_t kNtpUnixDelta = 2208988800ULL; // seconds from 1900 to 1970
constexpr std::size_t kPacketSize = 48;

void put_u32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// NTP timestamp (seconds since 1900 and a 32-bit fraction) of now + offset seconds.
void put_timestamp(unsigned char* p, long long offset) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const auto secs = static_cast<std::uint64_t>(static_cast<long long>(tv.tv_sec) + offset) + kNtpUnixDelta;
    const auto frac = static_cast<std::uint32_t>((static_cast<std::uint64_t>(tv.tv_usec) << 32) / 1000000ULL);
    put_u32(p, static_cast<std::uint32_t>(secs));
    put_u32(p + 4, frac);
}

std::array<unsigned char, kPacketSize> make_reply(const unsigned char* request, long long offset) {
    std::array<unsigned char, kPacketSize> r{};
    const unsigned version = (request[0] >> 3) & 0x7;
    r[0] = static_cast<unsigned char>((0u << 6) | ((version ? version : 4u) << 3) | 4u); // server
    r[1] = 2;                                                                            // stratum
    r[2] = 6;                                                                            // poll interval 2^6 s
    r[3] = static_cast<unsigned char>(-20); // precision about a microsecond
    std::memcpy(&r[12], "SITE", 4);         // reference id
    put_timestamp(&r[16], offset);          // reference timestamp
    std::memcpy(&r[24], request + 40, 8);   // originate = the client's transmit timestamp
    put_timestamp(&r[32], offset);          // receive
    put_timestamp(&r[40], offset);          // transmit
    return r;
}

int serve(int fd, const QString& control) {
    const Logger& log = get_logger("ntp_responder");
    for (;;) {
        unsigned char buf[1024];
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            log.error(QString("recvfrom failed: %1").arg(std::strerror(errno)));
            return 1;
        }
        char host[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        const QString from = QString("%1:%2").arg(host).arg(ntohs(peer.sin_port));
        if (static_cast<std::size_t>(n) < kPacketSize) {
            log.warning(QString("ignored a %1-byte datagram from %2").arg(n).arg(from));
            continue;
        }
        const long long offset = site::control_integer(control, "ntp.offset").value_or(0);
        const QByteArray mode = site::control_file(control, "ntp.mode").value_or("normal").trimmed();
        log.info(QString("request from %1, mode %2, offset %3").arg(from, QString(mode)).arg(offset));
        if (mode == "silent")
            continue;
        auto reply = make_reply(buf, offset);
        const std::size_t size = mode == "empty" ? 0 : mode == "short" ? kPacketSize - 1 : kPacketSize;
        if (sendto(fd, reply.data(), size, 0, reinterpret_cast<sockaddr*>(&peer), len) < 0)
            log.warning(QString("sendto %1 failed: %2").arg(from, std::strerror(errno)));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("SNTP responder of the simulated site");
    parser.addOption({"address", "IPv4 address to listen on.", "A"});
    parser.addOption({"port", "UDP port (default 123).", "P", "123"});
    parser.addOption({"control", "Directory of control files.", "DIR"});
    parser.addOption({"log", "Log file (appended).", "FILE"});
    site::parse_or_exit(parser, app.arguments());

    const auto hp = site::parse_host_port(parser.value("address") + ':' + parser.value("port"));
    if (!hp)
        site::usage_error(parser, "--address must be an IPv4 address and --port a port number");
    site::log_to_file(parser.value("log"));

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in sa = site::make_sockaddr(*hp);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        get_logger("ntp_responder")
            .error(QString("cannot bind UDP %1:%2: %3")
                       .arg(QString::fromStdString(hp->host))
                       .arg(hp->port)
                       .arg(std::strerror(errno)));
        return 1;
    }
    get_logger("ntp_responder")
        .info(QString("listening on UDP %1:%2").arg(QString::fromStdString(hp->host)).arg(hp->port));
    return serve(fd, parser.value("control"));
}
