/*
 * Wraps OpenSSL's digest, HMAC and AES calls for the packet checks, with raw byte strings in and
 * out. A decryption that cannot be done yields nullopt, which the checker turns into a refusal,
 * while a failing digest or HMAC throws. Both AES functions check sizes first, then share one
 * helper.
 */
#include "listener.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace listener {
namespace {

const unsigned char* u(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

// Callers must check key and IV lengths beforehand: OpenSSL gets bare pointers and reads as many
// bytes as the cipher needs.
std::optional<Bytes> decrypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes* iv, const Bytes& data) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(data.size() + 32, '\0');
    int len = 0;
    int tail = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    // With padding off nothing is stripped, so 160 bytes in give 160 out; a partial last block
    // would fail in the final step.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, u(key), iv ? u(*iv) : nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), dst, &len, u(data), static_cast<int>(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dst + len, &tail) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

} // namespace

Bytes sha256(const Bytes& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return Bytes(reinterpret_cast<char*>(out), len);
}

Bytes hmac_sha1(const Bytes& key, const Bytes& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(), u(data), data.size(), out,
                   sizeof out, &len))
        throw std::runtime_error("HMAC-SHA1 failed");
    return Bytes(reinterpret_cast<char*>(out), len);
}

std::optional<Bytes> aes256_cbc_decrypt(const Bytes& key, const Bytes& iv, const Bytes& data) {
    // Empty data passes this test, since 0 % 16 is 0.
    if (key.size() != 32 || iv.size() != 16 || data.size() % 16)
        return std::nullopt;
    return decrypt(EVP_aes_256_cbc(), key, &iv, data);
}

std::optional<Bytes> aes128_ecb_decrypt(const Bytes& key, const Bytes& block) {
    // Exactly one block, so ECB has no repeated blocks to reveal.
    if (key.size() != 16 || block.size() != 16)
        return std::nullopt;
    return decrypt(EVP_aes_128_ecb(), key, nullptr, block);
}

} // namespace listener
