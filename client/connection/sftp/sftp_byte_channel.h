#pragma once
// The byte stream an SftpClient speaks over: on the SSH transport an SFTP subsystem
// channel, in tests a pipe to a local sftp-server. This is all a transport implements.
//
// Thread rules: the client calls read_some() from its one reader thread and write() from
// one writer at a time (never two writes at once), possibly while the reader is inside
// read_some(). close() and is_closed() may be called from any thread at any time.
//
// Errors (from client/connection/ssh/error.h):
//   SshClosedError   the channel is closed: close() was called, or the peer ended the
//                    stream (end of file), or the transport under it was lost;
//   SshTimeoutError  write() could not hand over every byte before its deadline; how many
//                    went out is unknown, so the client closes the channel after this;
//   SshError         any other failure of the transport; the client treats it as closed.
#include <chrono>
#include <cstddef>

namespace orben {

class SftpByteChannel {
public:
    using Clock = std::chrono::steady_clock;
    using Deadline = Clock::time_point;

    virtual ~SftpByteChannel() = default;

    // Hands over all size bytes, in order, or throws. Blocks for back-pressure at most
    // until the deadline.
    virtual void write(const char* data, std::size_t size, Deadline deadline) = 0;

    // Copies between 1 and size bytes that have arrived into data and returns their
    // count; waits for the first byte at most until the deadline and returns 0 when it
    // passed with nothing to read. Throws SshClosedError at end of stream.
    [[nodiscard]] virtual std::size_t read_some(char* data, std::size_t size, Deadline deadline) = 0;

    // Closes the channel. A thread inside read_some() or write() returns promptly with
    // SshClosedError, and so does every later call. Idempotent; never throws.
    virtual void close() noexcept = 0;

    [[nodiscard]] virtual bool is_closed() const = 0;
};

} // namespace orben
