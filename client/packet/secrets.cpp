// The MAC secrets are never stored whole. Each is the output of a byte-wise generator run
// over its own 32-byte seed table:
//   state  = initial value (32 bits)
//   for every seed byte s, in table order:
//     state  = state * multiplier + increment + s    (mod 2^32)
//     output = (state >> 24) xor s                     (one byte)
// The seed tables, initial values, multipliers and increments are shared with the packet
// listener and read from the installation settings, as are the two challenge labels.
#include "client/packet/packet.h"

#include "client/installation.h"

namespace orben {
namespace {

constexpr int SECRET_SIZE = 32;

std::uint32_t constant(const char* key) {
    const std::int64_t v = installation::integer(key);
    if (v < 0 || v > 0xffffffffLL)
        throw InstallationError(std::string("installation setting ") + key + " must be a 32-bit unsigned value");
    return static_cast<std::uint32_t>(v);
}

QByteArray derive_secret(const char* seed_key, const char* initial_key, const char* multiplier_key,
                         const char* increment_key) {
    const QByteArray seed = installation::hex_bytes(seed_key);
    if (seed.size() != SECRET_SIZE)
        throw InstallationError(std::string("installation setting ") + seed_key + " must hold 32 bytes");
    std::uint32_t state = constant(initial_key);
    const std::uint32_t multiplier = constant(multiplier_key);
    const std::uint32_t increment = constant(increment_key);
    QByteArray secret;
    secret.reserve(SECRET_SIZE);
    for (char c : seed) {
        const auto s = static_cast<std::uint8_t>(c);
        state = state * multiplier + increment + s;
        secret.append(static_cast<char>((state >> 24) ^ s));
    }
    return secret;
}

QByteArray label(const char* key, int size) {
    const QByteArray value = installation::text(key).toUtf8();
    bool ascii = true;
    for (char c : value)
        ascii = ascii && static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
    if (value.size() != size || !ascii)
        throw InstallationError(std::string("installation setting ") + key + " must be " + std::to_string(size) +
                                " printable ASCII characters");
    return value;
}

} // namespace

QByteArray getHeaderSecret() {
    return derive_secret("packet.header_seed", "packet.header_initial", "packet.header_multiplier",
                         "packet.header_increment");
}

QByteArray getFooterSecret() {
    return derive_secret("packet.footer_seed", "packet.footer_initial", "packet.footer_multiplier",
                         "packet.footer_increment");
}

QByteArray otp_challenge_label() { return label("packet.otp_challenge_label", 10); }
QByteArray hmac_challenge_label() { return label("packet.hmac_challenge_label", 18); }

} // namespace orben
