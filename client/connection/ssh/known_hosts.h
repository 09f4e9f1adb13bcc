#pragma once
// Host keys checked against the user's OpenSSH known_hosts file.
//
// The file is read line by line as OpenSSH reads it (hostfile.h): plain and hashed
// ("|1|salt|hash") names, host patterns with "*", "?", "!" and comma lists, "[host]:port".
// A line marked @revoked revokes its key for the hosts it names, even beside a plain entry
// with the same key; @cert-authority lines are skipped (this client checks plain host keys
// only), and so is every line that cannot be read, without hiding the lines after it.
// The file is never rewritten: an accepted key is appended as one new (hashed) line, so
// entries this client cannot read stay for the tools that can.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "client/connection/ssh/hostfile.h"

namespace orben {

// A server's host key as the handshake delivered it.
struct HostKey {
    QByteArray blob; // the SSH wire encoding of the public key; it starts with the key type

    // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...: the type named in the blob.
    [[nodiscard]] QString algorithm() const;
    // The name ssh-keygen -l prints in brackets: "ED25519", "ECDSA", "RSA", "DSA".
    [[nodiscard]] QString type_name() const;
    // SHA-256 of the blob as OpenSSH prints it: "SHA256:" and unpadded base64.
    [[nodiscard]] QString fingerprint() const;
};

// What the user is shown when a host is not on record.
struct HostKeyInfo {
    QString host; // the name the key is checked and stored under
    int port = 22;
    QString key_type;    // HostKey::type_name()
    QString algorithm;   // HostKey::algorithm()
    QString fingerprint; // HostKey::fingerprint()
};

// MATCH: the key is on record for the host. MISMATCH: another key of the same type is on
// record (a changed key, to be refused). NOT_FOUND: nothing of that type is on record.
// REVOKED: an @revoked line names the host and this key; refused whatever else is on record.
enum class HostKeyStatus { MATCH, MISMATCH, NOT_FOUND, REVOKED };

// <home>/.ssh/known_hosts of the current user.
[[nodiscard]] QString default_known_hosts_path();

// The host field OpenSSH writes: "host" on port 22, "[host]:port" otherwise.
[[nodiscard]] QString known_hosts_host_field(const QString& host, int port);

// One hashed known_hosts line (with its line feed) for host, port and key; salt must be
// 20 bytes (random when empty).
[[nodiscard]] QByteArray known_hosts_line(const QString& host, int port, const HostKey& key, QByteArray salt = {});

// The refusal texts the transport shows, naming the host, the key and the file.
[[nodiscard]] QString changed_host_key_text(const QString& shown_host, const HostKey& key, const QString& path);
[[nodiscard]] QString revoked_host_key_text(const QString& shown_host, const HostKey& key, const QString& path);

class KnownHosts {
public:
    // Reads path; a missing file is an empty store.
    explicit KnownHosts(QString path);

    [[nodiscard]] HostKeyStatus check(const QString& host, int port, const HostKey& key) const;
    // Key types on record for host and port (revoked keys aside), in file order without
    // repeats, so that the handshake can ask for a key type that can be verified.
    [[nodiscard]] QStringList stored_algorithms(const QString& host, int port) const;
    // Appends one line for host, port and key (creating ~/.ssh 0700 and the file 0600 when
    // missing). Throws SshHostKeyError when the file cannot be written, or when the key is
    // revoked for the host: such a key is never added.
    void append(const QString& host, int port, const HostKey& key);

    [[nodiscard]] int skipped_lines() const { return m_skipped; }
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    QList<HostfileLine> m_entries; // readable entries, @cert-authority lines left out
    QString m_path;
    int m_skipped = 0;
};

} // namespace orben
