/*
 * Lays out the 160-byte plaintext that PacketFactory encrypts: the fixed-width fields, then their
 * SHA-256 digest.
 */
#include "client/packet/packet.h"

namespace orben {
namespace {

// value, cut to size or followed by zero bytes up to size.
QByteArray fixed(QByteArray value, int size) {
    // truncate leaves a shorter value alone, so the count of zero bytes is never negative. The cut
    // counts bytes, not characters.
    value.truncate(size);
    value.append(QByteArray(size - value.size(), '\0'));
    return value;
}

} // namespace

ChecksumBlock::ChecksumBlock(Addresses addresses, QByteArray otp, QString username, QByteArray entropy)
    : m_addresses(std::move(addresses)), m_otp(std::move(otp)), m_username(std::move(username)),
      m_entropy(std::move(entropy)) {
    // Checked here because fixed would silently cut a longer answer.
    if (m_otp.size() > OTP_SIZE)
        throw PacketError("the key's OTP answer is longer than 16 bytes");
    if (m_entropy.size() != ENTROPY_SIZE)
        throw PacketError("the packet's entropy must be 32 bytes");
}

QByteArray ChecksumBlock::chksumBlock() const {
    QByteArray block;
    block.reserve(SIZE);
    // The order and widths are the wire layout: 3 * 16 + 16 + 32 + 32 = 128 bytes.
    block += m_addresses.auth();
    block += m_addresses.ssh();
    block += m_addresses.server();
    block += fixed(m_otp, OTP_SIZE);
    block += fixed(m_username.toUtf8(), USERNAME_SIZE);
    block += m_entropy;
    return block;
}

QByteArray ChecksumBlock::plainBlock() const {
    const QByteArray block = chksumBlock();
    return block + make_sha_digest({block});
}

} // namespace orben
