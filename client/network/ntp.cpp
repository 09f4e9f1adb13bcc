/*
 * Measures how far the local clock is from an NTP server with a single UDP request and reply.
 * find_ntp_offset takes the server from the installation settings and calls query_ntp_offset,
 * which resolves the host to IPv4, sends ntp_request and passes what arrives to decode_ntp_reply.
 * Failures along the way end in a zero offset rather than an exception.
 */
#include "client/network/ntp.h"

#include "client/installation.h"
#include "client/logging.h"

#include <QNetworkProxy>
#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QUdpSocket>
#include <QtEndian>

#include <cstdlib>

namespace orben {
namespace {

const Logger& log() {
    static const Logger& l = get_logger(QStringLiteral("ntp"));
    return l;
}

constexpr qint64 kNtpToUnix = 2208988800LL; // seconds from 1900-01-01 to 1970-01-01
constexpr qint64 kMaxOffset = 1000;
constexpr int kReplySize = 48;

NtpResult unreachable() {
    log().debug(QStringLiteral("Could not connect to NTP server; assuming zero offset"));
    return {0, true};
}

} // namespace

QByteArray ntp_request() {
    QByteArray request(kReplySize, '\0');
    // 0x1B is 00 011 011 in binary: leap indicator 0, version 3, mode 3 (client).
    request[0] = 0x1B;
    return request;
}

NtpResult decode_ntp_reply(const QByteArray& reply, qint64 local_unix_seconds) {
    // An empty reply, or one of another size, cannot be decoded.
    if (reply.size() != kReplySize)
        return {0, false};
    // Bytes 40 to 43 hold the whole seconds of the server's transmit time. For example 3976992010
    // - 2208988800 = 1768003210, which against a local 1768003200 gives an offset of 10.
    const quint32 transmit_seconds = qFromBigEndian<quint32>(reply.constData() + 40);
    const qint64 offset = (qint64(transmit_seconds) - kNtpToUnix) - local_unix_seconds;
    // An offset of exactly 1000 seconds either way is still accepted; 1001 is not.
    if (std::llabs(offset) > kMaxOffset) {
        log().warning(QStringLiteral("Excessive (suspicious) offset: %1     Assuming zero offset").arg(offset));
        return {0, false};
    }
    return {offset, true};
}

NtpResult query_ntp_offset(const QString& host, quint16 port, int timeout_ms,
                           const std::function<qint64()>& local_now) {
    QHostAddress address;
    if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        const QHostInfo info = QHostInfo::fromName(host);
        // Clears an IPv6 address that setAddress may have stored, so that isNull below means no
        // IPv4 address was found.
        address = QHostAddress();
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
        }
        if (address.isNull())
            return unreachable();
    }
    QUdpSocket socket;
    // NTP never goes through a proxy; asking the system for one would only cost time.
    socket.setProxy(QNetworkProxy::NoProxy);
    if (!socket.bind(QHostAddress::AnyIPv4, 0))
        return unreachable();
    if (socket.writeDatagram(ntp_request(), address, port) != kReplySize)
        return unreachable();
    if (!socket.waitForReadyRead(timeout_ms))
        return unreachable();
    // The buffer is larger than a valid reply on purpose: a longer datagram keeps a size other
    // than 48 and is rejected, instead of being cut to fit.
    QByteArray reply(1024, '\0');
    const qint64 got = socket.readDatagram(reply.data(), reply.size());
    if (got < 0)
        return unreachable();
    reply.truncate(got);
    // The local clock is read only after the reply is in, so the wait for the server does not
    // count as offset.
    return decode_ntp_reply(reply, local_now());
}

qint64 find_ntp_offset() {
    const QString host = installation::text("ntp.host");
    const quint16 port = installation::port("ntp.port");
    const NtpResult r = query_ntp_offset(host, port, 3000, [] { return QDateTime::currentSecsSinceEpoch(); });
    // Only a reply that decode_ntp_reply rejects gets here; an unreachable server counts as
    // success and leaves just a debug record.
    if (!r.success)
        log().warning(QStringLiteral("Unable to get NTP offset!"));
    return r.offset;
}

} // namespace orben
