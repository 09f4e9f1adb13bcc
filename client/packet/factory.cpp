/*
 * Builds the finished datagram around a plaintext block. The constructor checks and keeps the
 * key's values, and packet writes the clear fields, appends the output of encrypted_block and
 * closes with a digest over all of it.
 */
#include "client/packet/packet.h"

#include "client/crypto/aes.h"

#include <limits>

namespace orben {
namespace {

qint32 int32_field(qint64 value, const char* what) {
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw PacketRangeError(std::string(what) + " " + std::to_string(value) +
                               " does not fit the packet's signed 32-bit field");
    return static_cast<qint32>(value);
}

QByteArray little_endian(qint32 value) {
    // Unsigned, so negative values give their two's complement bytes: 258 becomes 02 01 00 00 and
    // -1 becomes FF FF FF FF.
    const auto u = static_cast<std::uint32_t>(value);
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(u >> (8 * i) & 0xff);
    return out;
}

} // namespace

PacketFactory::PacketFactory(qint64 serial, QByteArray iv, QByteArray challenge, QByteArray response)
    : m_serial(int32_field(serial, "serial number")), m_iv(std::move(iv)), m_challenge(std::move(challenge)),
      m_response(std::move(response)) {
    if (m_iv.size() != IV_SIZE || m_challenge.size() != CHALLENGE_SIZE)
        throw PacketError("the packet needs a 16-byte IV and a 32-byte challenge");
}

// The order matters: response first, then challenge. The 32-byte digest is exactly an AES-256 key.
QByteArray PacketFactory::_aes256key() const { return make_sha_digest({m_response, m_challenge}); }

QByteArray PacketFactory::encrypted_block(const QByteArray& plain_block) const {
    // 160 bytes are ten whole AES blocks, which is why no padding is needed.
    if (plain_block.size() != ChecksumBlock::PLAIN_SIZE)
        throw PacketError("the plaintext block must be 160 bytes");
    return crypto::aes256_cbc_encrypt(_aes256key(), m_iv, plain_block);
}

QByteArray PacketFactory::packet(const QByteArray& plain_block, qint64 timestamp) const {
    // The fields add up to 4 + 4 + 16 + 32 + 160 = 216 bytes.
    QByteArray mac_block = little_endian(int32_field(timestamp, "timestamp"));
    mac_block += little_endian(m_serial);
    mac_block += m_iv;
    mac_block += m_challenge;
    mac_block += encrypted_block(plain_block);
    // The MAC covers the clear fields as well as the ciphertext, and its 32 bytes bring the
    // datagram to 248.
    return mac_block + make_sha_digest({getHeaderSecret(), mac_block, getFooterSecret()});
}

} // namespace orben
