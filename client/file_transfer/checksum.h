#pragma once
// What "Verify" compares: the SHA-256 of the copy on each side of a finished transfer. The
// local digest is computed here; the remote one by sha256sum on the login host, whose
// command line and output are built and read here (the command runs in the window).
#include "client/file_transfer/transfer_entry.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace orben {

class SftpCancel;

// The two copies of an entry: the local file and the remote one (as the entry names it:
// absolute unless the upload was queued before the remote directory was known).
struct EntryCopies {
    QString local;
    QString remote;
};
[[nodiscard]] EntryCopies copies_of(const TransferEntry& entry);

// The SHA-256 of a local file, read in blocks; the cancel mark is looked at between them.
// Throws CancelException once it is set, std::runtime_error (a text for the user) when the
// file cannot be read.
[[nodiscard]] QByteArray local_sha256(const QString& path, const SftpCancel* cancel = nullptr);

// The remote command that prints the SHA-256 of path: the file is the shell's standard
// input, so sha256sum prints no name (nothing to unescape) and a name beginning with '-'
// is no option. The path is shell-quoted: it comes from a listing of the server.
[[nodiscard]] QString sha256sum_command(const QString& remote_path);
// The digest in sha256sum's output ("<64 hex digits>  -"); nullopt when there is none.
[[nodiscard]] std::optional<QByteArray> parse_sha256sum(const QByteArray& output);

} // namespace orben
