/*
 * Carries out one packet transmission from key to network. send reads the key's serial number and
 * the adjusted time, draws entropy, and asks the key twice: get_otp first, then
 * get_challenge_response, whose challenge includes that OTP. The results go through Addresses,
 * ChecksumBlock and PacketFactory into one datagram, written to a UDP socket. The socket is opened
 * only after every value has been checked.
 */
#include "client/packet/packet.h"

#include "client/crypto/random.h"
#include "client/logging.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QThread>
#include <QUdpSocket>

namespace orben {
namespace {

const Logger& logger() { return get_logger(QStringLiteral("packet")); }

void key_pause() { QThread::msleep(static_cast<unsigned long>(PacketSender::KEY_PAUSE.count())); }

QByteArray fresh_entropy() {
    // Rethrown as a PacketError, so callers of send need not know the crypto layer's exception.
    try {
        return crypto::random_bytes(ChecksumBlock::ENTROPY_SIZE);
    } catch (const crypto::CryptoError&) {
        throw PacketError("no strong random bytes available for the packet");
    }
}

quint16 listener_port(const Configuration& c) {
    // Tested before the cast, because quint16 would wrap: 65536 would become 0.
    if (!c.serverPort || *c.serverPort < 1 || *c.serverPort > 65535)
        throw PacketAddressError("the packet listener's port is missing or not from 1 to 65535");
    return static_cast<quint16>(*c.serverPort);
}

} // namespace

PacketSender::PacketSender(Configuration configuration, LoginInfo login_info, YubikeyInterface key)
    : m_configuration(std::move(configuration)), m_login_info(std::move(login_info)), m_key(std::move(key)) {}

QByteArray PacketSender::get_otp(const QByteArray& entropy) const {
    // The key's OTP challenge is the first 6 bytes of the digest.
    const QByteArray otp_challenge = make_sha_digest({otp_challenge_label(), entropy}).left(6);
    key_pause();
    return m_key.chalRespYubico(otp_challenge);
}

std::pair<QByteArray, QByteArray> PacketSender::get_challenge_response(const QByteArray& otp,
                                                                       const QByteArray& entropy) const {
    // Hashing the OTP and the entropy ties the HMAC response to this one packet.
    QByteArray challenge = make_sha_digest({hmac_challenge_label(), otp, entropy});
    key_pause();
    QByteArray response = m_key.chalRespHMAC(challenge);
    return {std::move(challenge), std::move(response)};
}

void PacketSender::send() {
    key_pause();
    const qint64 serial = m_key.find_serial();
    logger().info(QStringLiteral("timeOffset: %1").arg(m_configuration.timeOffset));
    // Taken before the two key operations, so the packet's time is older than its sending by at
    // least their pauses.
    const qint64 timestamp = QDateTime::currentSecsSinceEpoch() + m_configuration.timeOffset;
    logger().info(QStringLiteral("timestamp: %1").arg(timestamp));

    // The same 32 bytes feed the OTP challenge, the IV, the HMAC challenge and the plaintext
    // block; drawing new ones in between would make these disagree.
    const QByteArray entropy = fresh_entropy();
    const QByteArray otp = get_otp(entropy);
    // Entropy comes before the OTP here, the reverse of the order in the HMAC challenge.
    const QByteArray iv = make_sha_digest({entropy, otp}).left(PacketFactory::IV_SIZE);
    const auto [challenge, response] = get_challenge_response(otp, entropy);

    // The external address fills both the auth and the ssh field. A malformed address throws here,
    // before a socket exists.
    const Addresses addresses(m_configuration.serverAddressTxt, m_configuration.externalAddress,
                              m_configuration.externalAddress);
    const quint16 port = listener_port(m_configuration);
    const ChecksumBlock block(addresses, otp, m_login_info.username, entropy);
    const QByteArray datagram = PacketFactory(serial, iv, challenge, response).packet(block.plainBlock(), timestamp);

    QUdpSocket socket;
    // Straight to the listener: a proxy would change the sender the listener sees, and the
    // system proxy look-up would only cost time.
    socket.setProxy(QNetworkProxy::NoProxy);
    if (!socket.bind(QHostAddress::AnyIPv4, 0))
        throw PacketNetworkError("no UDP socket for the ORBEN packet: " + socket.errorString().toStdString());
    logger().debug(QStringLiteral("Sending ORBEN packet to %1:%2 with %3")
                       .arg(m_configuration.serverAddressTxt)
                       .arg(port)
                       .arg(m_login_info.username));
    // Addresses has already accepted this text as strict IPv4, so QHostAddress parses it without a
    // name look-up.
    const qint64 sent = socket.writeDatagram(datagram, QHostAddress(m_configuration.serverAddressTxt), port);
    // writeDatagram returns -1 on error. A full count means only that the datagram was handed over
    // for sending, since UDP brings no confirmation.
    if (sent != datagram.size())
        throw PacketNetworkError("the ORBEN packet could not be sent to " +
                                 m_configuration.serverAddressTxt.toStdString() + ": " +
                                 socket.errorString().toStdString());
    socket.close();
}

} // namespace orben
