/*
 * Computes SHA-1 and SHA-256 digests, HMAC-SHA1 and key fingerprints with OpenSSL. The digest
 * functions feed their parts in order to a Hash, which owns one context for its lifetime, while
 * hmac_sha1() needs no Hash. Results are written to a buffer of OpenSSL's maximum digest size and
 * then cut to the reported length.
 */
#include "client/crypto/digest.h"

#include <openssl/evp.h>

namespace orben::crypto {
namespace {

const EVP_MD* message_digest(HashAlgorithm algorithm) {
    switch (algorithm) {
    case HashAlgorithm::Sha1:
        return EVP_sha1();
    case HashAlgorithm::Sha256:
        return EVP_sha256();
    }
    // Reached only by a value outside the enum; OpenSSL then has no digest to start and the
    // constructor throws.
    return nullptr;
}

// Parts are joined without separators, so {"ab", "c"} and {"a", "bc"} give the same digest.
template <typename Parts>
QByteArray digest_of(HashAlgorithm algorithm, const Parts& parts) {
    Hash hash(algorithm);
    for (QByteArrayView part : parts)
        hash.add(part);
    return hash.result();
}

} // namespace

void Hash::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Hash::Hash(HashAlgorithm algorithm) : m_ctx(EVP_MD_CTX_new()) {
    if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), message_digest(algorithm), nullptr) != 1)
        throw CryptoError("a message digest could not be started");
}

Hash::~Hash() = default;

void Hash::add(QByteArrayView part) {
    if (EVP_DigestUpdate(m_ctx.get(), part.data(), static_cast<size_t>(part.size())) != 1)
        throw CryptoError("a message digest could not take more data");
}

// Finishing uses up the context, and nothing here starts it again, so neither add() nor result()
// may follow.
QByteArray Hash::result() {
    QByteArray out(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1)
        throw CryptoError("a message digest could not be finished");
    out.truncate(static_cast<qsizetype>(length));
    return out;
}

QByteArray sha1(std::initializer_list<QByteArrayView> parts) { return digest_of(HashAlgorithm::Sha1, parts); }

QByteArray sha256(std::initializer_list<QByteArrayView> parts) { return digest_of(HashAlgorithm::Sha256, parts); }

QByteArray hmac_sha1(QByteArrayView key, QByteArrayView message) {
    // EVP_Q_mac fetches, keys, runs and frees the MAC in one call: no handle outlives it.
    QByteArray out(EVP_MAX_MD_SIZE, '\0');
    size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), static_cast<size_t>(key.size()),
                   reinterpret_cast<const unsigned char*>(message.data()), static_cast<size_t>(message.size()),
                   reinterpret_cast<unsigned char*>(out.data()), static_cast<size_t>(out.size()), &length))
        throw CryptoError("HMAC-SHA1 failed");
    out.truncate(static_cast<qsizetype>(length));
    return out;
}

// The 32-byte digest makes 44 base64 characters, the last a "="; without it 43 remain, 50 with the
// prefix.
QString sha256_fingerprint(QByteArrayView key_blob) {
    const QByteArray digest = sha256({key_blob});
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

} // namespace orben::crypto
