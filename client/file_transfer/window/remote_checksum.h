#pragma once
// The SHA-256 of a file on the system, computed there by sha256sum over the window's own
// SSH connection (a command channel beside its SFTP channel), as clean execution runs it.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>

namespace orben {

class SftpCancel;
class SshSession;

// How long sha256sum may take for a file of size bytes: it prints only at the end, so the
// bound grows with the file (a slow disk, a busy login host) on top of a fixed part.
[[nodiscard]] std::chrono::milliseconds remote_checksum_budget(std::uint64_t size);

// Runs sha256sum on path and returns the digest (32 bytes). Returns or throws by the
// budget's end; setting cancel ends it at once (the channel is closed) with
// CancelException. Throws std::runtime_error with what the remote side said (its error
// output) when no digest came, SshError when the channel cannot be opened.
[[nodiscard]] QByteArray remote_sha256(SshSession& ssh, const QString& path, std::chrono::milliseconds budget,
                                       const SftpCancel* cancel);

} // namespace orben
