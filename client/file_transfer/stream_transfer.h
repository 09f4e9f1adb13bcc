#pragma once
// Whole-file transfers that move one large file over several SFTP sessions at once.
//
// One session already pipelines its requests, but everything it moves passes through one
// SSH channel, whose window the server sets (OpenSSH: 2 MiB, so at most 2 MiB per round
// trip), and through one sftp-server process on the far side, which answers one request
// at a time. A large file is therefore cut into chunks that a few sessions of its own on
// the same connection take in turn, each keeping its own handle open and its own
// requests in flight. A session that cannot be opened only means fewer of them
// (with none, the given session moves the file alone). Memory stays bounded by the bytes
// each session keeps in flight, whatever the file's size. Downloads take several sessions
// only from a nearby server with cores to spare here (download_streams()).
#include "client/connection/sftp/sftp_cancel.h"
#include "client/connection/sftp/sftp_session.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orben {

struct StreamOptions {
    int streams = 3;                  // sessions at once, each opened for the transfer
    qint64 chunk = 32LL << 20;        // bytes a session takes at a time
    qint64 single_below = 32LL << 20; // smaller files go on the given session alone
    // Bytes each of them keeps in flight. Writes beyond the server's channel window only
    // wait in this process, so uploads keep about that window; reads fill our own, larger
    // receive window.
    std::size_t upload_in_flight = 2u << 20;
    std::size_t download_in_flight = 4u << 20;
    // Downloads take `streams` sessions only where download_streams() says they pay, from
    // the round trip of the stat that begins them and this machine's cores; false: always.
    bool measured_downloads = true;
};

// Sessions for the download of a large file, given the round trip of a small request on
// the connection and the processor's cores: options.streams or 1 (see the .cpp).
[[nodiscard]] int download_streams(std::chrono::microseconds round_trip, unsigned cores,
                                   const StreamOptions& options = {});

// Whether a file of this size is cut into chunks for several sessions.
[[nodiscard]] bool is_segmented(qint64 size, const StreamOptions& options = {});

// Where the chunks of a file of `total` bytes begin, and `total` last: options.chunk each
// while there is plenty left, then smaller ones (down to 4 MiB, or options.chunk when that
// is smaller) so that the sessions end together instead of one moving the last whole
// chunk alone.
[[nodiscard]] std::vector<std::uint64_t> chunk_bounds(std::uint64_t total, const StreamOptions& options = {});

// Like SftpSession::put/get (the destination is created or truncated): progress with the
// bytes moved so far (all sessions together) and the total, from the calling thread; an
// exception thrown by progress stops every session and passes through. Failures throw
// SftpError. A download reads the size the file had when it began.
// When a transfer stops, the destination keeps the bytes that arrived from its start
// without a gap (later chunks are cut off), so that its size says how much is there and a
// resume can continue from it. A download can always be cut (a local file); an upload
// only while the server still answers: stream_put sets *resumable to false when it could
// not cut the remote file, which then must not be resumed by its size.
// cancel reaches every call of every session, the opening of the extra ones included:
// once it is set the transfer abandons what is in flight and throws SftpCancelledError at
// once, whatever the network does; the extra sessions are closed without waiting.
void stream_put(SftpSession& sftp, const QString& local_path, const QString& remote_path,
                const SftpSession::Progress& progress, const StreamOptions& options = {}, bool* resumable = nullptr,
                const SftpCancel* cancel = nullptr);
void stream_get(SftpSession& sftp, const QString& remote_path, const QString& local_path,
                const SftpSession::Progress& progress, const StreamOptions& options = {},
                const SftpCancel* cancel = nullptr);

} // namespace orben
