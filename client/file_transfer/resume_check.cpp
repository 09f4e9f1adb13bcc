#include "client/file_transfer/resume_check.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>

namespace orben {

bool same_bytes_before(const QString& local_path, SftpSession& sftp, const QString& remote_path, std::uint64_t offset,
                       const SftpCancel* cancel) {
    const std::uint64_t length = std::min(offset, RESUME_CHECK_BYTES);
    const std::uint64_t from = offset - length;
    QFile local(local_path);
    if (!local.open(QIODevice::ReadOnly) || std::uint64_t(local.size()) < offset || !local.seek(qint64(from)))
        return false;
    const QByteArray mine = local.read(qint64(length));
    auto remote = sftp.open_file(remote_path, SftpSession::READ, 0, cancel);
    remote->seek(from);
    QByteArray theirs(qsizetype(length), Qt::Uninitialized);
    qint64 got = 0;
    while (got < qint64(length)) {
        const qint64 n = remote->read(theirs.data() + got, qint64(length) - got);
        if (n == 0)
            return false; // the remote file is shorter
        got += n;
    }
    return mine == theirs;
}

} // namespace orben
