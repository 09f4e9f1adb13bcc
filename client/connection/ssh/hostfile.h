#pragma once
// One line of an OpenSSH known_hosts file, read as OpenSSH reads it:
//
//   [@revoked|@cert-authority] HOSTS KEYTYPE BASE64-KEY [COMMENT]
//
// HOSTS is either a hashed name ("|1|base64 salt|base64 HMAC-SHA1 of the name") or a comma
// list of patterns, where "*" stands for any run of characters, "?" for one, and a pattern
// starting with "!" excludes the names it matches even when another pattern includes them.
// A host on a port other than 22 is looked up as "[host]:port"; patterns are matched against
// that text, so "[10.1.20.*]:2222" is a valid pattern and "10.1.20.*" never matches port
// 2222. Names compare case-insensitively.
//
// These functions accept any input: whatever they cannot read is an INVALID line, which the
// caller skips on its own. Only a failure inside the crypto library (crypto::CryptoError)
// can throw.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace orben {

enum class HostKeyMarker { NONE, REVOKED, CERT_AUTHORITY };

struct HostfileLine {
    enum class Kind { BLANK, ENTRY, INVALID }; // BLANK: empty or a comment
    Kind kind = Kind::BLANK;
    HostKeyMarker marker = HostKeyMarker::NONE;
    QByteArray hosts;     // the host field as written
    QByteArray algorithm; // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
    QByteArray blob;      // the key's SSH wire encoding; it names the same algorithm
};

// One line, with or without its line end.
[[nodiscard]] HostfileLine parse_hostfile_line(QByteArrayView line);

// The key type named at the start of an SSH public key blob; empty when the blob is malformed.
[[nodiscard]] QByteArray blob_algorithm(QByteArrayView blob);

// Glob match of "*" and "?" over the whole text, ASCII case-insensitive. Linear in practice
// (one backtracking point), so hostile patterns cannot make it slow.
[[nodiscard]] bool match_host_pattern(QByteArrayView text, QByteArrayView pattern);

// Whether a host field (hashed, or a pattern list) names lookup_name, which is the text
// known_hosts_host_field() gives ("host" or "[host]:port").
[[nodiscard]] bool host_field_matches(QByteArrayView hosts, const QString& lookup_name);

// "|1|salt|hash" for name (lower-cased, as lookups are): the hashed host field OpenSSH writes.
[[nodiscard]] QByteArray hashed_host_field(const QByteArray& salt, const QString& name);

} // namespace orben
