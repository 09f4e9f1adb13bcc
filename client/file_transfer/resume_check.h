#pragma once
// A partial file is continued only when its source is provably the one it was copied from.
//
// When a transfer of a file of RECORD_FROM bytes or more begins, a small record of the
// source (its size and modification time) is written beside the partial file, before the
// partial's first byte; it goes when the file is complete or cancelled. A resume needs a
// record that matches the source now, and equal bytes in several regions of the partial
// (its start, its middle, and the part just before the resume point). Without that the
// resume is refused with the reason, and only starting again is offered: a partial file
// of another program, or a source changed since, is never stitched on.
#include "client/connection/sftp/sftp_session.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace orben {

inline constexpr std::uint64_t RESUME_CHECK_BYTES = 64 * 1024;
// Smaller files start again: a resume would save little and the record costs round trips.
inline constexpr std::uint64_t RECORD_FROM = 4u << 20;

struct SourceStamp {
    std::uint64_t size = 0;
    std::int64_t mtime = 0; // Unix seconds
    friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

// The record's content, and back (nullopt for anything that is not a record).
[[nodiscard]] QByteArray stamp_text(const SourceStamp& stamp);
[[nodiscard]] std::optional<SourceStamp> parse_stamp(const QByteArray& text);

// Empty when a partial with this record may continue a source that now has this stamp;
// otherwise why not, in words for the user.
[[nodiscard]] QString resume_refusal(const std::optional<SourceStamp>& recorded,
                                     const std::optional<SourceStamp>& source);

// True when the regions above (RESUME_CHECK_BYTES each, fewer for a short file) before
// offset are equal in the local and the remote file. Throws SshError when the remote one
// cannot be read.
[[nodiscard]] bool same_bytes_before(const QString& local_path, SftpSession& sftp, const QString& remote_path,
                                     std::uint64_t offset, const SftpCancel* cancel = nullptr);

// The record of a local or remote partial; nullopt when there is none or it cannot be read.
[[nodiscard]] std::optional<SourceStamp> read_local_stamp(const QString& path);
[[nodiscard]] std::optional<SourceStamp> read_remote_stamp(SftpSession& sftp, const QString& path,
                                                           const SftpCancel* cancel);
// Writes a record; local failures throw SftpError, remote ones SshError.
void write_local_stamp(const QString& path, const SourceStamp& stamp);
void write_remote_stamp(SftpSession& sftp, const QString& path, const SourceStamp& stamp, const SftpCancel* cancel);

} // namespace orben
