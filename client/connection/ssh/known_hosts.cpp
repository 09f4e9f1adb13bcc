#include "client/connection/ssh/known_hosts.h"

#include "client/connection/ssh/error.h"
#include "client/crypto/digest.h"
#include "client/crypto/random.h"
#include "client/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libssh2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("ssh.known_hosts")); }

int knownhost_key_bits(int hostkey_type) {
    switch (hostkey_type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

} // namespace

QString HostKey::algorithm() const {
    switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return QStringLiteral("ssh-rsa");
    case LIBSSH2_HOSTKEY_TYPE_DSS: return QStringLiteral("ssh-dss");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return QStringLiteral("ecdsa-sha2-nistp256");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return QStringLiteral("ecdsa-sha2-nistp384");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return QStringLiteral("ecdsa-sha2-nistp521");
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return QStringLiteral("ssh-ed25519");
    default: return QStringLiteral("unknown");
    }
}

QString HostKey::type_name() const {
    switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return QStringLiteral("RSA");
    case LIBSSH2_HOSTKEY_TYPE_DSS: return QStringLiteral("DSA");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return QStringLiteral("ECDSA");
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return QStringLiteral("ED25519");
    default: return QStringLiteral("UNKNOWN");
    }
}

QString HostKey::fingerprint() const {
    const QByteArray b64 =
        crypto::sha256({blob}).toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("SHA256:") + QString::fromLatin1(b64);
}

QString default_known_hosts_path() {
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

QString known_hosts_host_field(const QString& host, int port) {
    if (port == 22)
        return host;
    return QStringLiteral("[%1]:%2").arg(host).arg(port);
}

QByteArray known_hosts_line(const QString& host, int port, const HostKey& key, QByteArray salt) {
    if (salt.isEmpty())
        salt = crypto::random_bytes(20);
    const QByteArray hash = crypto::hmac_sha1(salt, known_hosts_host_field(host, port).toUtf8());
    return "|1|" + salt.toBase64() + '|' + hash.toBase64() + ' ' + key.algorithm().toLatin1() + ' ' +
           key.blob.toBase64() + '\n';
}

void KnownHosts::Deleter::operator()(LIBSSH2_KNOWNHOSTS* hosts) const {
    libssh2_knownhost_free(hosts);
}

KnownHosts::KnownHosts(LIBSSH2_SESSION* session, QString path)
    : m_hosts(libssh2_knownhost_init(session)), m_path(std::move(path)) {
    if (!m_hosts)
        throw SshError("Unable to initialise the known hosts store");
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return; // no file yet: every host is unknown
    // Line by line, so that one line the library rejects does not end the reading.
    int number = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        ++number;
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        if (libssh2_knownhost_readline(m_hosts.get(), trimmed.constData(), size_t(trimmed.size()),
                                       LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
            ++m_skipped;
            log().debug(QStringLiteral("Skipping unreadable line %1 of %2").arg(number).arg(m_path));
        }
    }
}

KnownHosts::~KnownHosts() = default;

HostKeyStatus KnownHosts::check(const QString& host, int port, const HostKey& key) const {
    // The exact host field OpenSSH would look up: libssh2's own port handling would also
    // accept a plain "host" entry for any port, which OpenSSH does not.
    const QByteArray name = known_hosts_host_field(host, port).toUtf8();
    struct libssh2_knownhost* found = nullptr;
    const int rc = libssh2_knownhost_checkp(
        m_hosts.get(), name.constData(), -1, key.blob.constData(), size_t(key.blob.size()),
        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | knownhost_key_bits(key.type), &found);
    switch (rc) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH: return HostKeyStatus::MATCH;
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH: return HostKeyStatus::MISMATCH;
    default: return HostKeyStatus::NOT_FOUND;
    }
}

QList<int> KnownHosts::stored_types(const QString& host, int port) const {
    // A probe key that matches nothing: a MISMATCH means a key of that type is on record.
    QList<int> types;
    for (int type : {LIBSSH2_HOSTKEY_TYPE_ED25519, LIBSSH2_HOSTKEY_TYPE_ECDSA_256,
                     LIBSSH2_HOSTKEY_TYPE_ECDSA_384, LIBSSH2_HOSTKEY_TYPE_ECDSA_521,
                     LIBSSH2_HOSTKEY_TYPE_RSA}) {
        const HostKey probe{QByteArray("\0probe", 6), type};
        if (check(host, port, probe) == HostKeyStatus::MISMATCH)
            types << type;
    }
    return types;
}

void KnownHosts::append(const QString& host, int port, const HostKey& key) {
    const QFileInfo info(m_path);
    QDir().mkpath(info.absolutePath());
    if (info.absoluteDir() == QDir(QDir::homePath() + QStringLiteral("/.ssh")))
        ::chmod(QFile::encodeName(info.absolutePath()).constData(), 0700);
    const QByteArray native = QFile::encodeName(m_path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw SshHostKeyError(QStringLiteral("Unable to add the host key to %1: %2")
                                  .arg(m_path, QString::fromLocal8Bit(strerror(errno)))
                                  .toStdString());
    QByteArray data = known_hosts_line(host, port, key);
    // Never glue the new entry to a last line that lacks its line feed.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        const int rfd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        if (rfd >= 0) {
            if (::pread(rfd, &last, 1, st.st_size - 1) != 1)
                last = '\n';
            ::close(rfd);
        }
        if (last != '\n')
            data.prepend('\n');
    }
    const ssize_t written = ::write(fd, data.constData(), size_t(data.size()));
    const int err = errno;
    ::close(fd);
    if (written != data.size())
        throw SshHostKeyError(QStringLiteral("Unable to add the host key to %1: %2")
                                  .arg(m_path, QString::fromLocal8Bit(strerror(err)))
                                  .toStdString());
    libssh2_knownhost_readline(m_hosts.get(), data.trimmed().constData(), size_t(data.trimmed().size()),
                               LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    log().info(QStringLiteral("Added %1 host key of %2 to %3")
                   .arg(key.type_name(), known_hosts_host_field(host, port), m_path));
}

} // namespace orben
