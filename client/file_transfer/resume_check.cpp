/*
 * Gathers the evidence for continuing a partial file: a short text record of its source, and a
 * comparison of sample regions of the local and remote bytes. The read functions fetch the record,
 * resume_refusal holds it against the source's present stamp, and same_bytes_before checks the
 * content. A missing or malformed record becomes nullopt, which resume_refusal turns into a
 * refusal.
 */
#include "client/file_transfer/resume_check.h"

#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/ssh/error.h"

#include <QFile>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <vector>

namespace orben {

namespace {

constexpr qint64 kRecordMax = 256; // a record is a few dozen bytes

// [from, from + length) regions to compare for a partial of offset bytes: the start, the
// middle and the end; overlapping ones are merged by the reads being equal anyway.
std::vector<std::pair<std::uint64_t, std::uint64_t>> regions(std::uint64_t offset) {
    // For an offset of 1,048,576 the length is 65,536 and the regions start at 0, 491,520 and
    // 983,040. For 100,000 the middle is left out, since the start and the end (from 34,464)
    // already overlap. Up to 65,536 the first region covers everything.
    const std::uint64_t length = std::min(offset, RESUME_CHECK_BYTES);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out{{0, length}};
    if (offset > 2 * length)
        out.emplace_back(offset / 2 - length / 2, length);
    if (offset > length)
        out.emplace_back(offset - length, length);
    return out;
}

bool same_region(QFile& local, SftpFile& remote, std::uint64_t from, std::uint64_t length) {
    if (!local.seek(qint64(from)))
        return false;
    const QByteArray mine = local.read(qint64(length));
    if (std::uint64_t(mine.size()) != length)
        return false;
    remote.seek(from);
    QByteArray theirs(qsizetype(length), Qt::Uninitialized);
    qint64 got = 0;
    // One read may return fewer bytes than asked for, so the loop continues until the region is
    // full. The buffer starts uninitialized and must be filled before it is compared.
    while (got < qint64(length)) {
        const qint64 n = remote.read(theirs.data() + got, qint64(length) - got);
        if (n == 0)
            return false; // the remote file is shorter
        got += n;
    }
    return mine == theirs;
}

QString size_text(std::uint64_t size) { return QLocale().toString(qulonglong(size)) + QStringLiteral(" bytes"); }

} // namespace

QByteArray stamp_text(const SourceStamp& stamp) {
    // parse_stamp expects exactly this layout, so both must change together. The final newline
    // makes split() return a fourth, empty element there, which is why it asks for at least three
    // lines.
    return QByteArrayLiteral("orben-partial 1\nsize ") + QByteArray::number(qulonglong(stamp.size)) +
           QByteArrayLiteral("\nmtime ") + QByteArray::number(qlonglong(stamp.mtime)) + '\n';
}

std::optional<SourceStamp> parse_stamp(const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 3 || lines[0] != "orben-partial 1" || !lines[1].startsWith("size ") ||
        !lines[2].startsWith("mtime "))
        return std::nullopt;
    bool size_ok = false, mtime_ok = false;
    SourceStamp s;
    // The number conversions fail on empty text and on trailing characters, so "size 12x" is no
    // record.
    s.size = lines[1].mid(5).toULongLong(&size_ok);
    s.mtime = lines[2].mid(6).toLongLong(&mtime_ok);
    if (!size_ok || !mtime_ok)
        return std::nullopt;
    return s;
}

QString resume_refusal(const std::optional<SourceStamp>& recorded, const std::optional<SourceStamp>& source) {
    if (!recorded)
        return QStringLiteral("there is no record of the source it was copied from");
    if (!source)
        return QStringLiteral("the source's size or modification time is not known");
    if (recorded->size != source->size)
        return QStringLiteral("the source changed since: it had %1, it has %2")
            .arg(size_text(recorded->size), size_text(source->size));
    if (recorded->mtime != source->mtime)
        return QStringLiteral("the source was modified since the partial file began");
    return {};
}

bool same_bytes_before(const QString& local_path, SftpSession& sftp, const QString& remote_path, std::uint64_t offset,
                       const SftpCancel* cancel) {
    QFile local(local_path);
    // A partial shorter than offset is turned down before the remote file is opened.
    if (!local.open(QIODevice::ReadOnly) || std::uint64_t(local.size()) < offset)
        return false;
    auto remote = sftp.open_file(remote_path, SftpSession::READ, 0, cancel);
    for (const auto& [from, length] : regions(offset))
        if (!same_region(local, *remote, from, length))
            return false;
    return true;
}

std::optional<SourceStamp> read_local_stamp(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse_stamp(f.read(kRecordMax));
}

std::optional<SourceStamp> read_remote_stamp(SftpSession& sftp, const QString& path, const SftpCancel* cancel) {
    try {
        auto f = sftp.open_file(path, SftpSession::READ, 0, cancel);
        QByteArray text(kRecordMax, Qt::Uninitialized);
        text.truncate(qsizetype(f->read(text.data(), kRecordMax)));
        f->close();
        return parse_stamp(text);
    } catch (const SftpCancelledError&) {
        // Caught ahead of the general case, so that a cancellation ends the caller's work instead
        // of passing for a missing record.
        throw;
    } catch (const SftpError&) {
        return std::nullopt; // none there (or unreadable): no resume
    }
}

void write_local_stamp(const QString& path, const SourceStamp& stamp) {
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // leaves an earlier record as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(stamp_text(stamp)) < 0 || !f.commit())
        throw SftpError(QStringLiteral("Unable to write %1: %2").arg(path, local_file_error(f)).toStdString(), 0);
}

void write_remote_stamp(SftpSession& sftp, const QString& path, const SourceStamp& stamp, const SftpCancel* cancel) {
    const QByteArray text = stamp_text(stamp);
    // TRUNCATE matters when a longer record exists: its tail would otherwise remain behind the new
    // text. Mode 0600 keeps a newly created record to its owner.
    auto f = sftp.open_file(path, SftpSession::WRITE | SftpSession::CREATE | SftpSession::TRUNCATE, 0600, cancel);
    f->write(text.constData(), text.size());
    f->close();
}

} // namespace orben
