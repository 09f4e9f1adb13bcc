#pragma once

// Random bytes from OpenSSL's CSPRNG, and the two memory helpers secrets need.

#include "client/crypto/error.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>

namespace orben::crypto {

// n bytes from the strong random source; throws CryptoError when it has none to give.
[[nodiscard]] QByteArray random_bytes(qsizetype n);

// Equal contents, compared in a time that does not depend on where they differ.
[[nodiscard]] bool constant_time_equal(QByteArrayView a, QByteArrayView b);

// Overwrites memory that held a secret in a way the compiler does not optimise away.
void cleanse(void* data, std::size_t size);

} // namespace orben::crypto
