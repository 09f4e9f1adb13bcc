/*
 * Turns one known_hosts line into a checked entry and decides whether an entry's host field names
 * a given host. parse_hostfile_line cuts the line into words and accepts it only if the key
 * decodes and names the written key type. host_field_matches later takes the stored host field and
 * either recomputes the HMAC of a hashed name or runs the pattern list. hashed_host_field
 * lower-cases the name just as the lookup does, so both hash the same bytes.
 */
#include "client/connection/ssh/hostfile.h"

#include "client/crypto/digest.h"

#include <optional>

namespace orben {
namespace {

constexpr QByteArrayView kHashMagic = "|1|";
constexpr int kSha1Size = 20;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Splits off the next blank-separated word of rest; empty when none is left.
QByteArrayView next_word(QByteArrayView& rest) {
    qsizetype start = 0;
    while (start < rest.size() && is_blank(rest[start]))
        ++start;
    qsizetype end = start;
    while (end < rest.size() && !is_blank(rest[end]))
        ++end;
    const QByteArrayView word = rest.sliced(start, end - start);
    rest = rest.sliced(end);
    return word;
}

std::optional<QByteArray> strict_base64(QByteArrayView text) {
    auto decoded = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    // An empty result counts as a failure, so a missing word, which next_word returns as empty, is
    // refused here too.
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return std::move(decoded.decoded);
}

struct HashedName {
    QByteArray salt;
    QByteArray hash;
};

// "|1|salt|hash" with a 20-byte salt and a 20-byte HMAC-SHA1, as OpenSSH writes them.
std::optional<HashedName> parse_hashed(QByteArrayView field) {
    if (!field.startsWith(kHashMagic))
        return std::nullopt;
    const QByteArrayView rest = field.sliced(kHashMagic.size());
    const qsizetype bar = rest.indexOf('|');
    if (bar < 0)
        return std::nullopt;
    const auto salt = strict_base64(rest.first(bar));
    const auto hash = strict_base64(rest.sliced(bar + 1));
    if (!salt || !hash || salt->size() != kSha1Size || hash->size() != kSha1Size)
        return std::nullopt;
    return HashedName{*salt, *hash};
}

// The whole list is read before a yes, since an exclusion may come last: with "*.lan,!db.lan" the
// name db.lan first sets positive, then returns false.
bool pattern_list_matches(QByteArrayView list, QByteArrayView name) {
    bool positive = false;
    for (QByteArrayView rest = list;;) {
        const qsizetype comma = rest.indexOf(',');
        QByteArrayView pattern = comma < 0 ? rest : rest.first(comma);
        const bool negated = pattern.startsWith('!');
        if (negated)
            pattern = pattern.sliced(1);
        if (match_host_pattern(name, pattern)) {
            if (negated)
                return false; // an excluding pattern wins over every including one
            positive = true;
        }
        if (comma < 0)
            return positive;
        rest = rest.sliced(comma + 1);
    }
}

// Only A to Z change, so the bytes of multi-byte UTF-8 characters stay as they are. Hashes cannot
// be compared loosely, hence the folding before the HMAC.
QByteArray lowered(const QString& text) {
    QByteArray bytes = text.toUtf8();
    for (char& c : bytes)
        c = lower(c);
    return bytes;
}

HostfileLine invalid() { return {HostfileLine::Kind::INVALID, HostKeyMarker::NONE, {}, {}, {}}; }

} // namespace

QByteArray blob_algorithm(QByteArrayView blob) {
    if (blob.size() < 4)
        return {};
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    const quint64 length = (quint64(b[0]) << 24) | (quint64(b[1]) << 16) | (quint64(b[2]) << 8) | quint64(b[3]);
    // The length comes from the input, so it is held against the bytes that are left. A blob
    // starting 00 00 00 0b yields the next 11 bytes, such as ssh-ed25519.
    if (length == 0 || length > quint64(blob.size() - 4))
        return {};
    return blob.sliced(4, qsizetype(length)).toByteArray();
}

bool match_host_pattern(QByteArrayView text, QByteArrayView pattern) {
    qsizetype t = 0, p = 0;
    qsizetype star = -1, star_t = 0; // last "*" seen, and where text stood then
    while (t < text.size()) {
        // The star is tested before a literal match, so a "*" in text cannot use it up. With text
        // "abc" and pattern "a*c" the star first stands for nothing, "c" fails on "b", the
        // fallback moves t to 2, and "c" then matches.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_t = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
            ++t;
            ++p;
        } else if (star >= 0) {
            p = star + 1; // let the last "*" swallow one more character
            t = ++star_t;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool host_field_matches(QByteArrayView hosts, const QString& lookup_name) {
    const QByteArray name = lowered(lookup_name);
    if (hosts.startsWith(kHashMagic)) {
        const auto hashed = parse_hashed(hosts);
        return hashed && crypto::hmac_sha1(hashed->salt, name) == hashed->hash;
    }
    return pattern_list_matches(hosts, name);
}

QByteArray hashed_host_field(const QByteArray& salt, const QString& name) {
    return kHashMagic.toByteArray() + salt.toBase64() + '|' + crypto::hmac_sha1(salt, lowered(name)).toBase64();
}

HostfileLine parse_hostfile_line(QByteArrayView line) {
    QByteArrayView rest = line;
    // A carriage return is no blank to next_word; left in place it would stick to the key and make
    // the strict decoding fail.
    while (!rest.isEmpty() && (rest.back() == '\n' || rest.back() == '\r'))
        rest.chop(1);
    QByteArrayView word = next_word(rest);
    if (word.isEmpty() || word.startsWith('#'))
        return {};
    HostfileLine entry;
    if (word.startsWith('@')) {
        if (word == "@revoked")
            entry.marker = HostKeyMarker::REVOKED;
        else if (word == "@cert-authority")
            entry.marker = HostKeyMarker::CERT_AUTHORITY;
        else
            return invalid();
        word = next_word(rest);
    }
    const QByteArrayView hosts = word;
    const QByteArrayView algorithm = next_word(rest);
    const auto blob = strict_base64(next_word(rest));
    // A malformed blob gives an empty name, which cannot equal the non-empty algorithm, so the
    // comparison refuses it as well. Words after the key are not read.
    if (hosts.isEmpty() || algorithm.isEmpty() || !blob || blob_algorithm(*blob) != algorithm)
        return invalid();
    if (hosts.startsWith(kHashMagic) && !parse_hashed(hosts))
        return invalid();
    entry.kind = HostfileLine::Kind::ENTRY;
    entry.hosts = hosts.toByteArray();
    entry.algorithm = algorithm.toByteArray();
    entry.blob = *blob;
    return entry;
}

} // namespace orben
