#pragma once

// Message digests and HMAC over OpenSSL 3. Every function throws CryptoError when OpenSSL
// fails, so a result is never a buffer of zeros standing in for a digest.

#include "client/crypto/error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <initializer_list>
#include <memory>

struct evp_md_ctx_st;

namespace orben::crypto {

enum class HashAlgorithm { Sha1, Sha256 };

// An incremental digest: add() the parts, then result() once.
class Hash {
public:
    explicit Hash(HashAlgorithm algorithm);
    ~Hash();
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    void add(QByteArrayView part);
    [[nodiscard]] QByteArray result();

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_ctx;
};

// The digest of the concatenation of parts.
[[nodiscard]] QByteArray sha1(std::initializer_list<QByteArrayView> parts);
[[nodiscard]] QByteArray sha256(std::initializer_list<QByteArrayView> parts);

[[nodiscard]] QByteArray hmac_sha1(QByteArrayView key, QByteArrayView message);

// A public key's fingerprint as OpenSSH and PuTTY print it: "SHA256:" and the base64 of the
// key blob's SHA-256 without padding.
[[nodiscard]] QString sha256_fingerprint(QByteArrayView key_blob);

} // namespace orben::crypto
