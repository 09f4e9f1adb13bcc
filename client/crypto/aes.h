#pragma once

// AES without padding, in the two forms the protocols use: AES-256-CBC for the access
// packet and AES-128-ECB for single Yubico OTP blocks. Inputs must be whole 16-byte blocks
// and keys (and the IV) of the mode's exact size; anything else throws CryptoError, as
// does a failure inside OpenSSL.

#include "client/crypto/error.h"

#include <QByteArray>
#include <QByteArrayView>

namespace orben::crypto {

constexpr int AES_BLOCK = 16;

[[nodiscard]] QByteArray aes256_cbc_encrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView plain);
[[nodiscard]] QByteArray aes256_cbc_decrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView cipher);

[[nodiscard]] QByteArray aes128_ecb_encrypt(QByteArrayView key, QByteArrayView plain);
[[nodiscard]] QByteArray aes128_ecb_decrypt(QByteArrayView key, QByteArrayView cipher);

} // namespace orben::crypto
