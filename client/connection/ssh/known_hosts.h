#pragma once
// Host keys checked against the user's OpenSSH known_hosts file.
//
// The file is read line by line with libssh2's knownhost parser: plain and hashed
// ("|1|salt|hash") entries both work, and a line the library cannot parse (an unknown key
// type, an @cert-authority marker, garbage) is skipped without hiding the lines after it.
// The file is never rewritten: an accepted key is appended as one new (hashed) line, so
// entries this client cannot read stay for the tools that can.
#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

struct _LIBSSH2_SESSION;
struct _LIBSSH2_KNOWNHOSTS;

namespace orben {

// A server's host key as the handshake delivered it.
struct HostKey {
    QByteArray blob; // the SSH wire encoding of the public key
    int type = 0;    // LIBSSH2_HOSTKEY_TYPE_*

    // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    [[nodiscard]] QString algorithm() const;
    // The name ssh-keygen -l prints in brackets: "ED25519", "ECDSA", "RSA", "DSA".
    [[nodiscard]] QString type_name() const;
    // SHA-256 of the blob as OpenSSH prints it: "SHA256:" and unpadded base64.
    [[nodiscard]] QString fingerprint() const;
};

// What the user is shown when a host is not on record.
struct HostKeyInfo {
    QString host;        // the name the key is checked and stored under
    int port = 22;
    QString key_type;    // HostKey::type_name()
    QString algorithm;   // HostKey::algorithm()
    QString fingerprint; // HostKey::fingerprint()
};

enum class HostKeyStatus { MATCH, MISMATCH, NOT_FOUND };

// <home>/.ssh/known_hosts of the current user.
[[nodiscard]] QString default_known_hosts_path();

// The host field OpenSSH writes: "host" on port 22, "[host]:port" otherwise.
[[nodiscard]] QString known_hosts_host_field(const QString& host, int port);

// One hashed known_hosts line (with its line feed) for host, port and key; salt must be
// 20 bytes (random when empty).
[[nodiscard]] QByteArray known_hosts_line(const QString& host, int port, const HostKey& key,
                                          QByteArray salt = {});

class KnownHosts {
public:
    // Reads path (a missing file is an empty store). session only lends libssh2 its
    // allocator; it must outlive this object.
    KnownHosts(_LIBSSH2_SESSION* session, QString path);
    ~KnownHosts();
    KnownHosts(const KnownHosts&) = delete;
    KnownHosts& operator=(const KnownHosts&) = delete;

    [[nodiscard]] HostKeyStatus check(const QString& host, int port, const HostKey& key) const;
    // LIBSSH2_HOSTKEY_TYPE_* values of the keys on record for host and port, so that the
    // handshake can ask for a key type that can be verified.
    [[nodiscard]] QList<int> stored_types(const QString& host, int port) const;
    // Appends one line for host, port and key (creating ~/.ssh 0700 and the file 0600 when
    // missing). Throws SshHostKeyError when the file cannot be written.
    void append(const QString& host, int port, const HostKey& key);

    [[nodiscard]] int skipped_lines() const { return m_skipped; }
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    struct Deleter {
        void operator()(_LIBSSH2_KNOWNHOSTS* hosts) const;
    };
    std::unique_ptr<_LIBSSH2_KNOWNHOSTS, Deleter> m_hosts;
    QString m_path;
    int m_skipped = 0;
};

} // namespace orben
