/*
 * Encrypts and decrypts whole AES blocks through one OpenSSL routine. The public functions only
 * choose the cipher and direction; run_cipher() checks the lengths, runs the cipher from start to
 * finish and returns as many bytes as it was given. No state survives a call, so a CBC message
 * can't be continued in a second one.
 */
#include "client/crypto/aes.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace orben::crypto {
namespace {

// The values are OpenSSL's own direction flag, passed on by a cast, so they must stay 0 and 1.
enum class Direction { Decrypt = 0, Encrypt = 1 };

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes(QByteArrayView v) { return reinterpret_cast<const unsigned char*>(v.data()); }

QByteArray run_cipher(const EVP_CIPHER* cipher, Direction direction, QByteArrayView key, QByteArrayView iv,
                      QByteArrayView input) {
    const std::string name = EVP_CIPHER_get0_name(cipher);
    // OpenSSL takes the key and IV as bare pointers and would read past a short one. ECB has an IV
    // length of 0, so its empty view passes.
    if (key.size() != EVP_CIPHER_get_key_length(cipher) || iv.size() != EVP_CIPHER_get_iv_length(cipher))
        throw CryptoError(name + ": wrong key or IV length");
    if (input.size() % AES_BLOCK != 0)
        throw CryptoError(name + ": the data is not a whole number of blocks");
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    QByteArray out(input.size() + AES_BLOCK, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int length = 0;
    int tail = 0;
    // The steps stop at the first failure, so a null context is never used. Padding goes off
    // before any data; otherwise encrypting 32 bytes would yield 48.
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, bytes(key), iv.isEmpty() ? nullptr : bytes(iv),
                          static_cast<int>(direction)) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), dst, &length, bytes(input), static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), dst + length, &tail) != 1)
        throw CryptoError(name + " failed");
    out.truncate(length + tail);
    return out;
}

} // namespace

QByteArray aes256_cbc_encrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView plain) {
    return run_cipher(EVP_aes_256_cbc(), Direction::Encrypt, key, iv, plain);
}

QByteArray aes256_cbc_decrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView cipher) {
    return run_cipher(EVP_aes_256_cbc(), Direction::Decrypt, key, iv, cipher);
}

QByteArray aes128_ecb_encrypt(QByteArrayView key, QByteArrayView plain) {
    return run_cipher(EVP_aes_128_ecb(), Direction::Encrypt, key, {}, plain);
}

QByteArray aes128_ecb_decrypt(QByteArrayView key, QByteArrayView cipher) {
    return run_cipher(EVP_aes_128_ecb(), Direction::Decrypt, key, {}, cipher);
}

} // namespace orben::crypto
