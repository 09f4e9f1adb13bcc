#pragma once
// Before a transfer continues a partial file, the bytes just before the point where it
// stopped are compared on both sides: a partial file left by another program, or a source
// that changed since, then starts again from the beginning instead of being stitched on.
#include "client/connection/sftp/sftp_session.h"

#include <QString>

#include <cstdint>

namespace orben {

inline constexpr std::uint64_t RESUME_CHECK_BYTES = 64 * 1024;

// True when the RESUME_CHECK_BYTES (or fewer, for a short file) before offset are equal in
// the local and the remote file. Throws SshError when the remote one cannot be read.
[[nodiscard]] bool same_bytes_before(const QString& local_path, SftpSession& sftp, const QString& remote_path,
                                     std::uint64_t offset, const SftpCancel* cancel = nullptr);

} // namespace orben
