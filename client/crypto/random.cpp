#include "client/crypto/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <limits>

namespace orben::crypto {

QByteArray random_bytes(qsizetype n) {
    if (n < 0 || n > std::numeric_limits<int>::max())
        throw CryptoError("random bytes: invalid count");
    QByteArray out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw CryptoError("no strong random bytes available");
    return out;
}

bool constant_time_equal(QByteArrayView a, QByteArrayView b) {
    // The length is no secret; only the contents are compared in constant time.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0;
}

void cleanse(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

} // namespace orben::crypto
