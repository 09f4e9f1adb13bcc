// Reads the values the listener shares with the client, and derives the MAC secrets from
// their seed tables with the generator both sides agree on:
//   state = initial; per seed byte s: state = state * multiplier + increment + s (mod 2^32),
//   output byte = (state >> 24) xor s.
#include "listener.h"

#include <stdexcept>
#include <toml++/toml.h>

namespace listener {
namespace {

// Because this never returns, callers may rely on what they tested: from_hex goes on with v set,
// and text and u32 dereference their optionals without a second check.
[[noreturn]] void bad(const std::string& file, const std::string& key, const std::string& why) {
    throw std::runtime_error(file + ": " + key + " " + why);
}

// Pairs digits by holding the high half of a byte in pending, with -1 meaning that none is
// waiting. Blanks and tabs are skipped anywhere, even between two digits of one byte, so "4f 0a"
// and "4 f0a" both give 0x4f, 0x0a. Empty text yields empty Bytes without an error, which is why
// callers check the size themselves.
Bytes from_hex(const std::string& file, const std::string& key, const std::string& text) {
    Bytes out;
    int pending = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t')
            continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            bad(file, key, "is not hexadecimal");
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<char>(pending << 4 | v));
            pending = -1;
        }
    }
    if (pending >= 0)
        bad(file, key, "has an odd number of digits");
    return out;
}

toml::table parse(const std::string& file) {
    try {
        return toml::parse_file(file);
    } catch (const toml::parse_error& e) {
        throw std::runtime_error(file + ": syntax error at line " + std::to_string(e.source().begin.line));
    }
}

std::string text(const toml::table& t, const std::string& file, const std::string& path) {
    auto v = t.at_path(path).value<std::string>();
    if (!v)
        bad(file, path, "is missing");
    return *v;
}

std::uint32_t u32(const toml::table& t, const std::string& file, const std::string& path) {
    auto v = t.at_path(path).value<std::int64_t>();
    // TOML integers are signed 64-bit, so the range is tested before the cast; otherwise
    // 4294967296 would silently become 0.
    if (!v || *v < 0 || *v > 0xffffffffLL)
        bad(file, path, "is missing or not an unsigned 32-bit value");
    return static_cast<std::uint32_t>(*v);
}

// Both sides of the packet use the same code; side, "header" or "footer", only selects the four
// keys read. One step with state 0x01000000, multiplier 3, increment 5 and seed byte 0x02 gives
// state 0x03000007, whose top byte 0x03 xor 0x02 yields 0x01.
Bytes secret(const toml::table& t, const std::string& file, const std::string& side) {
    const std::string seed_key = "packet." + side + "_seed";
    const Bytes seed = from_hex(file, seed_key, text(t, file, seed_key));
    if (seed.size() != 32)
        bad(file, seed_key, "must hold 32 bytes");
    std::uint32_t state = u32(t, file, "packet." + side + "_initial");
    const std::uint32_t mul = u32(t, file, "packet." + side + "_multiplier");
    const std::uint32_t inc = u32(t, file, "packet." + side + "_increment");
    Bytes out;
    // Seed bytes are taken as unsigned, so 0xff adds 255 to the state. A signed char would add -1
    // and change every later output byte.
    for (unsigned char s : seed) {
        state = state * mul + inc + s;
        out.push_back(static_cast<char>(static_cast<unsigned char>(state >> 24) ^ s));
    }
    return out;
}

} // namespace

SharedValues load_shared_values(const std::string& file) {
    const toml::table t = parse(file);
    SharedValues v;
    v.otp_label = text(t, file, "packet.otp_challenge_label");
    v.hmac_label = text(t, file, "packet.hmac_challenge_label");
    // The sizes count bytes, so a non-ASCII character in a label counts more than once.
    if (v.otp_label.size() != 10 || v.hmac_label.size() != 18)
        bad(file, "packet.*_challenge_label", "must be 10 and 18 characters");
    v.header_secret = secret(t, file, "header");
    v.footer_secret = secret(t, file, "footer");
    return v;
}

KeySecrets load_key(const std::string& file) {
    const toml::table t = parse(file);
    KeySecrets k;
    auto serial = t["serial"].value<std::int64_t>();
    if (!serial || *serial <= 0)
        bad(file, "serial", "is missing or not positive");
    k.serial = *serial;
    k.otp_aes_key = from_hex(file, "otp_aes_key", text(t, file, "otp_aes_key"));
    k.hmac_secret = from_hex(file, "hmac_secret", text(t, file, "hmac_secret"));
    // The AES key must be exactly 16 bytes (AES-128), while the HMAC secret may have any length
    // but zero.
    if (k.otp_aes_key.size() != 16 || k.hmac_secret.empty())
        bad(file, "otp_aes_key/hmac_secret", "have the wrong length");
    return k;
}

} // namespace listener
