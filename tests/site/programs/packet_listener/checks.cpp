// The checks, in the order a forged or damaged packet is cheapest to turn away: length,
// timestamp window, MAC, known key, replay, decryption under the key's own HMAC answer and
// the inner digest, then the fields that tie the plaintext to the key's answers.
#include "listener.h"

#include <cstdio>

namespace listener {
namespace {

constexpr size_t PACKET_SIZE = 248;
constexpr size_t MAC_BLOCK = 216;

std::int64_t int32_le(const Bytes& b, size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return static_cast<std::int32_t>(v);
}

// The CRC-16 the key puts into its OTP tokens; over the whole token it leaves 0xf0b8.
std::uint16_t token_crc(const Bytes& token) {
    std::uint16_t crc = 0xffff;
    for (unsigned char c : token) {
        crc ^= c;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// The username as one log line can carry it: printable ASCII and UTF-8 kept, the rest escaped.
std::string printable(const Bytes& raw) {
    std::string out;
    for (unsigned char c : raw) {
        if (c == 0)
            break;
        if (c < 0x20 || c == 0x7f || c == '\\' || c == ' ') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

} // namespace

PacketChecker::PacketChecker(SharedValues values, KeySecrets key, std::optional<std::array<std::uint8_t, 4>> bound,
                             std::int64_t window)
    : m_values(std::move(values)), m_key(std::move(key)), m_bound(bound), m_window(window) {}

Verdict PacketChecker::check(const Bytes& datagram, std::int64_t now) {
    for (auto it = m_seen.begin(); it != m_seen.end();)
        it = it->second < now ? m_seen.erase(it) : std::next(it);
    std::string username;
    if (auto reason = refusal(datagram, now, &username))
        return {false, "REFUSE " + *reason};
    m_seen[datagram.substr(MAC_BLOCK)] = now + 2 * m_window + 1;
    return {true, "ACCEPT serial=" + std::to_string(m_key.serial) + " user=" + printable(username)};
}

std::optional<std::string> PacketChecker::refusal(const Bytes& d, std::int64_t now, std::string* username) {
    if (d.size() != PACKET_SIZE)
        return "length " + std::to_string(d.size());
    const std::int64_t skew = int32_le(d, 0) - now;
    if (skew > m_window || skew < -m_window)
        return "timestamp skew " + std::to_string(skew) + "s";
    if (sha256(m_values.header_secret + d.substr(0, MAC_BLOCK) + m_values.footer_secret) != d.substr(MAC_BLOCK))
        return std::string("mac");
    const std::int64_t serial = int32_le(d, 4);
    if (serial != m_key.serial)
        return "serial " + std::to_string(serial);
    if (m_seen.count(d.substr(MAC_BLOCK)))
        return std::string("replay");

    const Bytes iv = d.substr(8, 16);
    const Bytes challenge = d.substr(24, 32);
    const Bytes response = hmac_sha1(m_key.hmac_secret, challenge);
    const auto plain = aes256_cbc_decrypt(sha256(response + challenge), iv, d.substr(56, 160));
    if (!plain || sha256(plain->substr(0, 128)) != plain->substr(128))
        return std::string("digest (wrong HMAC answer or damaged plaintext)");

    const Bytes otp = plain->substr(48, 16);
    const Bytes entropy = plain->substr(96, 32);
    if (sha256(entropy + otp).substr(0, 16) != iv)
        return std::string("iv");
    if (sha256(m_values.hmac_label + otp + entropy) != challenge)
        return std::string("challenge");
    const auto token = aes128_ecb_decrypt(m_key.otp_aes_key, otp);
    if (!token || token_crc(*token) != 0xf0b8)
        return std::string("otp crc");
    // In challenge-response mode the key answers with the challenge where a plain OTP has
    // its private id.
    if (token->substr(0, 6) != sha256(m_values.otp_label + entropy).substr(0, 6))
        return std::string("otp challenge");
    if (m_bound) {
        const Bytes server = plain->substr(32, 16);
        Bytes expected(12, '\0');
        for (std::uint8_t b : *m_bound)
            expected.push_back(static_cast<char>(b));
        if (server != expected)
            return std::string("address");
    }
    *username = plain->substr(64, 32);
    return std::nullopt;
}

} // namespace listener
