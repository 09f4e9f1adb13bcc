/*
 * Takes signed messages apart and computes and compares their MACs. parse_message checks form
 * only: it keeps the signed bytes unchanged in text, and mac_matches later recomputes the MAC from
 * exactly those bytes. A successful parse therefore proves nothing about the sender, and the
 * fields should not be acted on until mac_matches has returned true.
 */
#include "protocol.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace smservice {
namespace {

// An empty string fails, so a lone "-" as timestamp or two blanks in a row are refused.
bool all_of(std::string_view s, int (*pred)(int)) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

int is_lower_hex(int c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }
int is_upper_word(int c) { return std::isupper(c) || c == '_'; }

} // namespace

std::optional<Message> parse_message(std::string_view raw) {
    if (raw.size() < 41 || raw[40] != ' ' || !all_of(raw.substr(0, 40), is_lower_hex))
        return std::nullopt;
    Message m;
    m.mac = std::string(raw.substr(0, 40));
    m.text = std::string(raw.substr(41));
    const std::string_view text(m.text);

    // a, b and c are the blanks after timestamp, command and uid. In "1700000000 OTP 1000 :5" they
    // are 10, 14 and 19, leaving ":5" as parameters. Without a third blank c is npos and the uid
    // runs to the end, so a message cut off inside its uid can still parse.
    const size_t a = text.find(' ');
    if (a == std::string_view::npos)
        return std::nullopt;
    const size_t b = text.find(' ', a + 1);
    if (b == std::string_view::npos)
        return std::nullopt;
    const size_t c = text.find(' ', b + 1);
    const std::string_view ts = text.substr(0, a);
    const std::string_view command = text.substr(a + 1, b - a - 1);
    const std::string_view uid = text.substr(b + 1, c == std::string_view::npos ? c : c - b - 1);

    std::string_view digits = ts;
    if (!digits.empty() && digits[0] == '-')
        digits.remove_prefix(1);
    // Eighteen digits always fit a long long, so stoll below can't throw for range.
    if (!all_of(digits, ::isdigit) || digits.size() > 18 || !all_of(command, is_upper_word) ||
        !all_of(uid, ::isdigit) || uid.size() > 10)
        return std::nullopt;
    m.timestamp = std::stoll(std::string(ts));
    m.command = std::string(command);
    m.uid = std::string(uid);
    if (c != std::string_view::npos)
        m.parameters = std::string(text.substr(c + 1));
    return m;
}

std::string mac_of(std::string_view secret, std::string_view data) {
    // Short secrets are allowed: one byte gives a one-byte head and an empty tail. A 40-byte
    // secret gives bytes 0..31 as head and the 7 bytes 33..39 as tail.
    const std::string_view head = secret.substr(0, std::min<size_t>(secret.size(), 32));
    const std::string_view tail =
        secret.size() > 33 ? secret.substr(33, std::min<size_t>(secret.size(), 64) - 33) : std::string_view();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
        EVP_DigestUpdate(ctx, head.data(), head.size()) == 1 && EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 &&
        EVP_DigestUpdate(ctx, tail.data(), tail.size()) == 1 && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("SHA-1 failed");
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

bool mac_matches(const Message& message, std::string_view secret) {
    const std::string expected = mac_of(secret, message.text);
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must be equal
    // first.
    return expected.size() == message.mac.size() &&
           CRYPTO_memcmp(expected.data(), message.mac.data(), expected.size()) == 0;
}

} // namespace smservice
