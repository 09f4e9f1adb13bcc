/*
 * Reads a known_hosts file into memory once, judges presented host keys against it and adds newly
 * accepted ones. The constructor keeps the usable lines, and lookups walk that list, never the
 * file. Lookups and new entries build the host text with the same function, so an entry written
 * here is found again. Adding a key writes to the file first and then to the list, which keeps the
 * two in step for later checks on the same object.
 */
#include "client/connection/ssh/known_hosts.h"

#include "client/connection/ssh/error.h"
#include "client/crypto/digest.h"
#include "client/crypto/random.h"
#include "client/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("ssh.known_hosts")); }

[[noreturn]] void append_failed(const QString& path, const QString& why) {
    throw SshHostKeyError(QStringLiteral("Unable to add the host key to %1: %2").arg(path, why).toStdString());
}

// Whether the file's last byte is a line feed (or the file is empty), so that a new entry
// is never glued to a last line that lacks one.
bool ends_with_line_feed(QFile& file) {
    // A failed seek or read counts as a line feed being there. The read position this moves does
    // not matter to the caller, whose file is open in append mode.
    const qint64 size = file.size();
    char last = '\n';
    return size == 0 || !file.seek(size - 1) || !file.getChar(&last) || last == '\n';
}

} // namespace

// Taken from the key bytes on each call, so name and key cannot disagree. A malformed blob gives
// "unknown", which type_name() turns into "UNKNOWN".
QString HostKey::algorithm() const {
    const QByteArray name = blob_algorithm(blob);
    return name.isEmpty() ? QStringLiteral("unknown") : QString::fromLatin1(name);
}

QString HostKey::type_name() const {
    const QString a = algorithm();
    if (a == QLatin1String("ssh-rsa"))
        return QStringLiteral("RSA");
    if (a == QLatin1String("ssh-dss"))
        return QStringLiteral("DSA");
    // The prefix covers all curves, so nistp256 and nistp521 both show as ECDSA.
    if (a.startsWith(QLatin1String("ecdsa-sha2-")))
        return QStringLiteral("ECDSA");
    if (a == QLatin1String("ssh-ed25519"))
        return QStringLiteral("ED25519");
    return QStringLiteral("UNKNOWN");
}

QString HostKey::fingerprint() const { return crypto::sha256_fingerprint(blob); }

QString default_known_hosts_path() { return QDir::homePath() + QStringLiteral("/.ssh/known_hosts"); }

QString known_hosts_host_field(const QString& host, int port) {
    if (port == 22)
        return host;
    return QStringLiteral("[%1]:%2").arg(host).arg(port);
}

QByteArray known_hosts_line(const QString& host, int port, const HostKey& key, QByteArray salt) {
    // A fresh salt makes two entries for the same host differ in their host field; passing one in
    // makes the line repeatable.
    if (salt.isEmpty())
        salt = crypto::random_bytes(20);
    return hashed_host_field(salt, known_hosts_host_field(host, port)) + ' ' + key.algorithm().toLatin1() + ' ' +
           key.blob.toBase64() + '\n';
}

QString changed_host_key_text(const QString& shown_host, const HostKey& key, const QString& path) {
    // The arguments go in through one arg() call, which replaces all places in a single pass: a
    // "%1" inside a path or host name stays as it is. Chained calls would substitute into it.
    return QStringLiteral("The host key of %1 has changed: the server now presents the %2 key %3, which differs "
                          "from the key on record in %4. This can mean that someone is intercepting the "
                          "connection, so it was refused. If the host key was changed on purpose, remove the "
                          "old entry from that file and connect again.")
        .arg(shown_host, key.type_name(), key.fingerprint(), path);
}

QString revoked_host_key_text(const QString& shown_host, const HostKey& key, const QString& path) {
    return QStringLiteral("The host key of %1 (%2 key %3) is marked as revoked in %4, so the connection was "
                          "refused. A revoked key can mean that a stolen key is used to impersonate the host; "
                          "contact the administrator of %1.")
        .arg(shown_host, key.type_name(), key.fingerprint(), path);
}

KnownHosts::KnownHosts(QString path) : m_path(std::move(path)) {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return; // no file yet: every host is unknown
    int number = 0;
    while (!file.atEnd()) {
        const QByteArray text = file.readLine();
        ++number;
        HostfileLine line = parse_hostfile_line(text);
        switch (line.kind) {
        case HostfileLine::Kind::BLANK:
            break;
        case HostfileLine::Kind::INVALID:
            // Counts unreadable lines only; blank lines and @cert-authority entries are left out
            // of it.
            ++m_skipped;
            log().debug(QStringLiteral("Skipping unreadable line %1 of %2").arg(number).arg(m_path));
            break;
        case HostfileLine::Kind::ENTRY:
            if (line.marker == HostKeyMarker::CERT_AUTHORITY) {
                log().debug(QStringLiteral("Skipping @cert-authority line %1 of %2: host certificates are not used")
                                .arg(number)
                                .arg(m_path));
                break;
            }
            // Revoked entries are kept along with the ordinary ones, because check() needs them to
            // refuse a key.
            m_entries.append(std::move(line));
            break;
        }
    }
}

HostKeyStatus KnownHosts::check(const QString& host, int port, const HostKey& key) const {
    const QString name = known_hosts_host_field(host, port);
    const QByteArray algorithm = blob_algorithm(key.blob);
    // The verdict waits until all lines are seen, since a revoked entry may stand below a matching
    // one. One equal key outweighs differing ones: with two ed25519 lines for a host, old and new,
    // either key gives MATCH.
    bool same = false, other = false;
    for (const HostfileLine& e : m_entries) {
        if (!host_field_matches(e.hosts, name))
            continue;
        if (e.marker == HostKeyMarker::REVOKED) {
            if (e.blob == key.blob)
                return HostKeyStatus::REVOKED; // whatever any other line says
            continue;
        }
        // With only an ed25519 key on record, an RSA key therefore ends as NOT_FOUND, not
        // MISMATCH. Asking the server for the stored types first, by way of stored_algorithms(),
        // keeps that case rare.
        if (e.algorithm != algorithm)
            continue; // a key of another type says nothing about this one
        (e.blob == key.blob ? same : other) = true;
    }
    if (same)
        return HostKeyStatus::MATCH;
    return other ? HostKeyStatus::MISMATCH : HostKeyStatus::NOT_FOUND;
}

QStringList KnownHosts::stored_algorithms(const QString& host, int port) const {
    const QString name = known_hosts_host_field(host, port);
    QStringList algorithms;
    for (const HostfileLine& e : m_entries) {
        const QString algorithm = QString::fromLatin1(e.algorithm);
        // Revoked entries do not count, as their type is no reason to prefer it. The host match
        // comes last because a hashed field costs an HMAC per line. The result keeps the order of
        // the file.
        if (e.marker == HostKeyMarker::NONE && !algorithms.contains(algorithm) && host_field_matches(e.hosts, name))
            algorithms << algorithm;
    }
    return algorithms;
}

void KnownHosts::append(const QString& host, int port, const HostKey& key) {
    // Checked before anything is touched, so a revoked key never gets an ordinary entry beside its
    // revoked one.
    if (check(host, port, key) == HostKeyStatus::REVOKED)
        throw SshHostKeyError(revoked_host_key_text(known_hosts_host_field(host, port), key, m_path).toStdString());
    const QFileInfo info(m_path);
    QDir().mkpath(info.absolutePath());
    // Only the user's own .ssh directory is narrowed to owner access; the directory of a file
    // configured elsewhere keeps its mode.
    if (info.absoluteDir() == QDir(QDir::homePath() + QStringLiteral("/.ssh")))
        QFile::setPermissions(info.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Append: the file is only ever added to (every write lands at its end); the mode
    // applies when open creates it. Unbuffered: the check of the last byte reads the file,
    // not a buffer.
    QFile file(m_path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered,
                   QFile::ReadOwner | QFile::WriteOwner))
        append_failed(m_path, file.errorString());
    QByteArray data = known_hosts_line(host, port, key);
    // The missing line feed goes out in the same write as the entry, not in one of its own.
    if (!ends_with_line_feed(file))
        data.prepend('\n');
    if (file.write(data) != data.size())
        append_failed(m_path, file.errorString());
    file.close();
    // Trimming removes the line feed at the end and the one that may have been put in front,
    // leaving the single line the parser expects. A check() for this host and key now gives MATCH
    // without reading the file again.
    m_entries.append(parse_hostfile_line(data.trimmed()));
    log().info(QStringLiteral("Added %1 host key of %2 to %3")
                   .arg(key.type_name(), known_hosts_host_field(host, port), m_path));
}

} // namespace orben
