#pragma once

#include <stdexcept>

namespace orben::crypto {

// A primitive failed inside OpenSSL (no memory, a provider missing, no entropy). Callers
// treat it like any other failure of the operation they were doing.
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace orben::crypto
