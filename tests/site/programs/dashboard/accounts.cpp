/*
 * Checks a password by hashing it with the salt and method stored in the account's shadow entry
 * and comparing the two hashes, and makes random hex strings. The entry is looked up on each call,
 * so no password data is kept between calls. The process needs the right to read the shadow file.
 */
#include "accounts.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <shadow.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace site {

bool check_account_password(const std::string& user, const std::string& password) {
    spwd entry{};
    spwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getspnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    const std::string hash = found->sp_pwdp ? found->sp_pwdp : "";
    if (hash.empty() || hash[0] == '!' || hash[0] == '*')
        return false; // locked or without a password
    auto data = std::make_unique<crypt_data>();
    const char* computed = crypt_r(password.c_str(), hash.c_str(), data.get());
    if (!computed || computed[0] == '*')
        return false;
    // The lengths are compared first because CRYPTO_memcmp reads n bytes from both sides. computed
    // can point into data, so the wipe has to come after the comparison.
    const size_t n = std::strlen(computed);
    const bool same = n == hash.size() && CRYPTO_memcmp(computed, hash.data(), n) == 0;
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return same;
}

std::string random_hex() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random source");
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, the high half first: 0xa7 becomes "a7".
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace site
