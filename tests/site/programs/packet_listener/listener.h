#pragma once
// The site's packet listener: checks ORBEN packets on its own, from the values it shares
// with the client (the installation file) and the secrets of the emulated key (the key
// file). None of the client's packet code is used here, so that a fault in the client's
// layout shows up as a refusal instead of being checked against itself.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace listener {

using Bytes = std::string; // raw bytes

struct SharedValues {
    Bytes otp_label;
    Bytes hmac_label;
    Bytes header_secret;
    Bytes footer_secret;
};

struct KeySecrets {
    std::int64_t serial = 0;
    Bytes otp_aes_key; // 16
    Bytes hmac_secret;
};

// Both raise std::runtime_error with a message naming the file and the field.
SharedValues load_shared_values(const std::string& installation_file);
KeySecrets load_key(const std::string& key_file);

struct Verdict {
    bool accepted = false;
    std::string line; // "ACCEPT serial=... user=..." or "REFUSE <reason> [details]"
};

class PacketChecker {
public:
    // bound_address: the four bytes the packet's server address must carry (nullopt when
    // listening on every address). window: the largest accepted |timestamp - now|.
    PacketChecker(SharedValues values, KeySecrets key, std::optional<std::array<std::uint8_t, 4>> bound_address,
                  std::int64_t window_seconds);

    Verdict check(const Bytes& datagram, std::int64_t now);

private:
    std::optional<std::string> refusal(const Bytes& datagram, std::int64_t now, std::string* username);

    SharedValues m_values;
    KeySecrets m_key;
    std::optional<std::array<std::uint8_t, 4>> m_bound;
    std::int64_t m_window;
    std::map<Bytes, std::int64_t> m_seen; // MAC -> time it may be forgotten
};

// Crypto primitives of the listener (OpenSSL).
Bytes sha256(const Bytes& data);
Bytes hmac_sha1(const Bytes& key, const Bytes& data);
std::optional<Bytes> aes256_cbc_decrypt(const Bytes& key, const Bytes& iv, const Bytes& data);
std::optional<Bytes> aes128_ecb_decrypt(const Bytes& key, const Bytes& block);

} // namespace listener
