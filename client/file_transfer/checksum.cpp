/*
 * Provides the two digests that tell whether a finished transfer left equal copies. It works out
 * the local and remote path of an entry, hashes the local file block by block, and builds and
 * reads the sha256sum command for the remote one; running that command is left to the caller. Both
 * digests come out as 32 raw bytes, so they can be compared directly.
 */
#include "client/file_transfer/checksum.h"

#include "client/connection/sftp/sftp_cancel.h"
#include "client/file_transfer/cancel_exception.h"
#include "client/file_transfer/safe_path.h"
#include "client/program_args.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cctype>
#include <stdexcept>

namespace orben {

namespace {
constexpr qint64 kBlock = qint64(1) << 20;
constexpr int kHexDigits = 64;
} // namespace

EntryCopies copies_of(const TransferEntry& e) {
    // The destination is a directory, so the source's last name is added: /tmp/a.txt uploaded to
    // /srv has its remote copy at /srv/a.txt.
    if (e.direction == Direction::Upload)
        return {e.source, remote_join(e.destination, QFileInfo(e.source).fileName())};
    return {QDir(e.destination).filePath(remote_basename(e.source)), e.source};
}

QByteArray local_sha256(const QString& path, const SftpCancel* cancel) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Unable to read %1: %2").arg(QDir::toNativeSeparators(path), f.errorString()).toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(kBlock, Qt::Uninitialized);
    for (;;) {
        if (cancel && cancel->is_cancelled())
            throw CancelException();
        const qint64 n = f.read(block.data(), kBlock);
        if (n < 0)
            throw std::runtime_error(QStringLiteral("Unable to read %1: %2")
                                         .arg(QDir::toNativeSeparators(path), f.errorString())
                                         .toStdString());
        if (n == 0)
            break;
        // Only the n bytes just read are hashed; after a short read the rest of the buffer is left
        // over from an earlier block or uninitialised.
        hash.addData(QByteArrayView(block.constData(), n));
    }
    return hash.result();
}

QString sha256sum_command(const QString& remote_path) {
    return QStringLiteral("sha256sum < ") + shell_quote(remote_path);
}

std::optional<QByteArray> parse_sha256sum(const QByteArray& output) {
    // Empty output gives an empty line here, which the length test turns into nullopt.
    const QByteArray line = output.trimmed().split('\n').value(0);
    if (line.size() < kHexDigits)
        return std::nullopt;
    const QByteArray hex = line.left(kHexDigits);
    // The cast matters: isxdigit is undefined for a negative char, which a byte above 127 can be.
    for (const char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    // The digits end there: a blank or the line's end follows.
    if (line.size() > kHexDigits && line[kHexDigits] != ' ')
        return std::nullopt;
    return QByteArray::fromHex(hex);
}

} // namespace orben
