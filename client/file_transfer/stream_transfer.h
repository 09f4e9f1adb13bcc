#pragma once
// Whole-file transfers that keep several SFTP handles busy at once. One handle already
// pipelines its requests, but the requests of one handle share one SSH channel and its
// window; over a long round trip a few handles (each on a channel of its own, taking
// chunks of the file in turn) keep the line full. Memory stays at one block per handle
// whatever the file's size.
#include "client/connection/ssh/sftp.h"

#include <QString>

#include <chrono>

namespace orben {

struct StreamOptions {
    int streams = 4;                  // handles at once
    qint64 chunk = 16LL << 20;        // bytes a handle takes at a time
    qint64 block = 1LL << 20;         // bytes per read or write call
    qint64 single_below = 16LL << 20; // smaller files use one handle
    // Round trips shorter than this use one handle: on a short round trip one handle
    // already fills the line, and more would only contend for the transport's lock.
    std::chrono::microseconds multi_from_rtt{3000};
};

// Like SftpSession::put/get: progress after every block with the bytes moved so far (all
// handles together) and the total, from the calling thread; an exception thrown by
// progress stops every handle and passes through (what was written stays). Failures throw
// SftpError.
void stream_put(SftpSession& sftp, const QString& local_path, const QString& remote_path,
                const SftpSession::Progress& progress, const StreamOptions& options = {});
void stream_get(SftpSession& sftp, const QString& remote_path, const QString& local_path,
                const SftpSession::Progress& progress, const StreamOptions& options = {});

} // namespace orben
