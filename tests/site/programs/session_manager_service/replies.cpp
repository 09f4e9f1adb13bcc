/*
 * Builds the reply texts: quoted list literals for accounts and desktops, and one-time passwords
 * with their encrypted form. The list functions pass every string through quote, so a name
 * containing a quote or line break can't end its field early. make_one_time_password draws its
 * randomness from OpenSSL and its key from mac_of; a failure in either throws, and no partly built
 * password is returned.
 */
#include "replies.h"

#include "protocol.h"

#include <openssl/rand.h>
#include <pwd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace smservice {
namespace {

unsigned char random_byte() {
    unsigned char b = 0;
    if (RAND_bytes(&b, 1) != 1)
        throw std::runtime_error("no random bytes");
    return b;
}

// A uniform decimal digit: bytes of 250 and above are drawn again.
int random_digit() {
    for (;;) {
        const unsigned char b = random_byte();
        // 250 is 25 times 10, so each digit comes from 25 byte values. Keeping 250..255 would make
        // the digits 0 to 5 slightly more likely.
        if (b < 250)
            return b % 10;
    }
}

// Valid only for 0-9 and lowercase a-f, the digits mac_of produces.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

} // namespace

std::string quote(const std::string& s) {
    std::string out = "'";
    for (const char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\'':
            out += "\\'";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            // The cast matters where char is signed: UTF-8 bytes would be negative there, count as
            // below 0x20 and be escaped.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
                out += buf;
            } else {
                out += c; // UTF-8 bytes pass through
            }
        }
    }
    return out + "'";
}

std::string user_list_literal(const std::vector<Account>& accounts) {
    std::string out = "[";
    for (size_t i = 0; i < accounts.size(); ++i) {
        if (i)
            out += ", ";
        out +=
            '(' + quote(accounts[i].name) + ", " + quote(accounts[i].full_name) + ", " + quote(accounts[i].uid) + ')';
    }
    return out + "]";
}

std::string display_list_literal(const std::vector<Desktop>& desktops) {
    std::string out = "[";
    for (size_t i = 0; i < desktops.size(); ++i) {
        const Desktop& d = desktops[i];
        if (i)
            out += ", ";
        out += '(' + quote(d.owner_uid) + ", " + quote(d.display) + ", " + quote(d.geometry) + ", " + quote(d.created) +
               ", " + quote(d.host) + ", " + std::to_string(d.port);
        // Shares follow as a flat run of uid and letter in the same tuple, so its length varies:
        // six fields plus two per share.
        for (const auto& [uid, letter] : d.shares)
            out += ", " + quote(uid) + ", " + quote(letter);
        out += ')';
    }
    return out + "]";
}

std::vector<Account> site_accounts() {
    static std::mutex pw_mutex; // getpwent walks one process-wide cursor
    std::lock_guard lock(pw_mutex);
    std::vector<std::pair<unsigned, Account>> found;
    setpwent();
    while (const passwd* pw = getpwent()) {
        if (pw->pw_uid < 1000 || pw->pw_uid == 65534)
            continue;
        std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
        // Keeps the full name, the part before the first comma; without a comma npos keeps the
        // whole field.
        gecos = gecos.substr(0, gecos.find(','));
        // The strings are copied at once because the next getpwent call may overwrite the entry.
        found.push_back({pw->pw_uid, {pw->pw_name, gecos, std::to_string(pw->pw_uid)}});
    }
    endpwent();
    // Accounts sharing a uid stay in passwd order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Account> accounts;
    for (auto& [uid, account] : found)
        accounts.push_back(std::move(account));
    return accounts;
}

OneTimePassword make_one_time_password(const std::string& secret, int digits) {
    OneTimePassword otp;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        const unsigned char b = random_byte();
        otp.nonce += hex[b >> 4];
        otp.nonce += hex[b & 15];
    }
    const std::string key = mac_of(secret, otp.nonce);
    // Each password digit uses up one digit of the key, so the length can't exceed the key's 40.
    digits = std::clamp(digits, 1, int(key.size()));
    for (int i = 0; i < digits; ++i) {
        const int d = random_digit();
        otp.password += char('0' + d);
        // Adds the key digit modulo 16 and maps 0..15 to A..P. Digit 7 with key digit c (12) gives
        // 19 % 16 = 3, the letter D; the receiver subtracts, 3 - 12 modulo 16, and gets 7 back.
        otp.encrypted += char(65 + (d + hex_value(key[size_t(i)])) % 16);
    }
    return otp;
}

} // namespace smservice
