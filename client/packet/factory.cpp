#include "client/packet/packet.h"

#include <openssl/evp.h>

#include <limits>
#include <memory>

namespace orben {
namespace {

qint32 int32_field(qint64 value, const char* what) {
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw PacketRangeError(std::string(what) + " " + std::to_string(value) +
                               " does not fit the packet's signed 32-bit field");
    return static_cast<qint32>(value);
}

QByteArray little_endian(qint32 value) {
    const auto u = static_cast<std::uint32_t>(value);
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(u >> (8 * i) & 0xff);
    return out;
}

QByteArray aes256_cbc(const QByteArray& key, const QByteArray& iv, const QByteArray& plain) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(plain.size() + 16, '\0');
    int len = 0;
    int tail = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(iv.constData())) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) != 1)
        throw PacketError("AES-256-CBC encryption failed");
    out.truncate(len + tail);
    return out;
}

} // namespace

PacketFactory::PacketFactory(qint64 serial, QByteArray iv, QByteArray challenge, QByteArray response)
    : m_serial(int32_field(serial, "serial number")), m_iv(std::move(iv)), m_challenge(std::move(challenge)),
      m_response(std::move(response)) {
    if (m_iv.size() != IV_SIZE || m_challenge.size() != CHALLENGE_SIZE)
        throw PacketError("the packet needs a 16-byte IV and a 32-byte challenge");
}

QByteArray PacketFactory::_aes256key() const { return make_sha_digest({m_response, m_challenge}); }

QByteArray PacketFactory::encrypted_block(const QByteArray& plain_block) const {
    if (plain_block.size() != ChecksumBlock::PLAIN_SIZE)
        throw PacketError("the plaintext block must be 160 bytes");
    return aes256_cbc(_aes256key(), m_iv, plain_block);
}

QByteArray PacketFactory::packet(const QByteArray& plain_block, qint64 timestamp) const {
    QByteArray mac_block = little_endian(int32_field(timestamp, "timestamp"));
    mac_block += little_endian(m_serial);
    mac_block += m_iv;
    mac_block += m_challenge;
    mac_block += encrypted_block(plain_block);
    return mac_block + make_sha_digest({getHeaderSecret(), mac_block, getFooterSecret()});
}

} // namespace orben
