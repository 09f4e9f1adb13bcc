#pragma once
// SFTP on the SSH transport, shared by a file transfer window and its workers.
//
// A thin front over the client's own pipelined SFTP v3 engine (SftpClient,
// client/connection/sftp/) speaking on one channel of the server's "sftp" subsystem. The
// engine keeps many requests of many threads in flight on that one channel and matches the
// replies by id, so the session is safe to share between threads and fast over a long
// round trip. Every request waits at most the session's timeout (30 s unless set_timeout()
// says otherwise); a passed deadline fails that request alone.
//
// The session keeps a current directory; relative paths of every operation are resolved
// against it. All operations throw SftpError (an SshError) on failure. Every operation takes
// an optional cancel mark: once it is set the call returns at once with SftpCancelledError
// (what was in flight is abandoned; the session stays usable).
#include "client/connection/sftp/sftp_attributes.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orben {

class SshSession;
class SftpCancel;
class SftpClient;
class SftpSession;

// An open remote file. Use it from one thread at a time. Its calls carry the cancel mark
// it was opened with.
class SftpFile {
public:
    ~SftpFile(); // sends the close of the remote handle (without waiting) when close() was not called
    SftpFile(const SftpFile&) = delete;
    SftpFile& operator=(const SftpFile&) = delete;

    // Up to size bytes from the current position (pipelined for large sizes); 0 at the end.
    [[nodiscard]] qint64 read(char* data, qint64 size);
    // Writes all of data at the current position (pipelined).
    void write(const char* data, qint64 size);
    void seek(std::uint64_t offset);
    [[nodiscard]] SftpAttributes stat();
    // Closes the remote handle and reports the server's answer (a failed close of a file
    // being written can mean lost data).
    void close();

private:
    friend class SftpSession;
    SftpFile(std::shared_ptr<SftpSession> owner, std::string handle, QString path, const SftpCancel* cancel);
    std::shared_ptr<SftpSession> m_owner;
    const SftpCancel* m_cancel;
    std::string m_handle; // the server's handle bytes
    QString m_path;
    std::uint64_t m_offset = 0;
    bool m_closed = false;
};

class SftpSession : public std::enable_shared_from_this<SftpSession> {
public:
    // The values of the SFTP open flags themselves.
    enum OpenFlag { READ = 1, WRITE = 2, APPEND = 4, CREATE = 8, TRUNCATE = 16, EXCLUSIVE = 32 };
    // Progress of put/get: bytes so far and the file's total. May throw to abort the
    // transfer (the exception passes through unchanged; the partial file stays).
    using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

    // Opens the "sftp" subsystem on the transport and says hello; throws SftpError.
    // With a cancel mark or a deadline the caller waits for neither the transport nor the
    // server beyond them: it gets SftpCancelledError or a timeout SftpError at once, and
    // an open that completes later is closed by itself.
    struct OpenOptions {
        std::optional<std::size_t> max_in_flight; // bytes its transfers keep in flight (16 MiB)
        bool wait_for_slot = true;                // false: fail at once at the server's session limit
        const SftpCancel* cancel = nullptr;
        std::optional<std::chrono::steady_clock::time_point> deadline;
    };
    [[nodiscard]] static std::shared_ptr<SftpSession> open(std::shared_ptr<SshSession> transport,
                                                           const OpenOptions& options);
    [[nodiscard]] static std::shared_ptr<SftpSession> open(std::shared_ptr<SshSession> transport) {
        return open(std::move(transport), OpenOptions{});
    }
    ~SftpSession();
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    // Every operation that receives no answer for this long fails with an SftpError
    // (is_timeout()); nullopt: the default of 30 s.
    void set_timeout(std::optional<std::chrono::milliseconds> timeout);
    [[nodiscard]] std::chrono::milliseconds timeout() const;

    [[nodiscard]] std::unique_ptr<SftpFile> open_file(const QString& path, int flags, int mode = 0644,
                                                      const SftpCancel* cancel = nullptr);
    // The entries of a directory in the server's order, without "." and "..".
    [[nodiscard]] std::vector<SftpAttributes> listdir_attr(const QString& path = QStringLiteral("."),
                                                           const SftpCancel* cancel = nullptr);
    // The same listing handed over in parts as it arrives (each call gets the entries read
    // since the last one, at least `batch` of them unless the listing ended), so that a
    // caller can show a large directory before all of it has come.
    using ListBatch = std::function<void(std::vector<SftpAttributes>&& entries)>;
    void listdir_attr(const QString& path, const ListBatch& batch, std::size_t batch_size,
                      const SftpCancel* cancel = nullptr);
    [[nodiscard]] SftpAttributes stat(const QString& path, const SftpCancel* cancel = nullptr);  // follows links
    [[nodiscard]] SftpAttributes lstat(const QString& path, const SftpCancel* cancel = nullptr); // does not
    void mkdir(const QString& path, int mode = 0755, const SftpCancel* cancel = nullptr);
    void rmdir(const QString& path, const SftpCancel* cancel = nullptr);
    void unlink(const QString& path, const SftpCancel* cancel = nullptr);
    // Sends the removal of path without waiting for the answer (cleaning up after a cancel).
    void unlink_detached(const QString& path);
    void rename(const QString& from, const QString& to, const SftpCancel* cancel = nullptr);
    // Renames from to `to`, replacing an existing `to` (posix-rename where the server has
    // it, so that `to` never goes missing in between).
    void rename_over(const QString& from, const QString& to, const SftpCancel* cancel = nullptr);
    // Sets the access and modification times (Unix seconds) of path.
    void set_times(const QString& path, std::int64_t atime, std::int64_t mtime, const SftpCancel* cancel = nullptr);
    [[nodiscard]] QString realpath(const QString& path, const SftpCancel* cancel = nullptr);

    // The current directory: chdir() takes the server's canonical form of a directory;
    // getcwd() is empty until the first chdir().
    void chdir(const QString& path);
    [[nodiscard]] QString getcwd() const;
    // path made absolute against the current directory (unchanged when there is none).
    [[nodiscard]] QString resolve(const QString& path) const;

    // Whole-file transfers with progress after every reply. From a non-zero offset they
    // continue an earlier partial copy: the first `offset` bytes of the destination stay,
    // the rest is written from the source's same position on (progress counts from offset).
    void put(const QString& local_path, const QString& remote_path, const Progress& progress = {},
             std::uint64_t offset = 0, const SftpCancel* cancel = nullptr);
    void get(const QString& remote_path, const QString& local_path, const Progress& progress = {},
             std::uint64_t offset = 0, const SftpCancel* cancel = nullptr);

    // Closes the SFTP channel; operations after this (or after the transport closed) fail.
    // Idempotent. The channel's close waits up to a second for a server that does not answer.
    void close();
    // Closes session on a thread of its own, for a caller that must not wait for that.
    static void close_detached(std::shared_ptr<SftpSession> session);
    [[nodiscard]] bool is_open() const;

    [[nodiscard]] const std::shared_ptr<SshSession>& transport() const { return m_transport; }
    // The engine, for SftpFile and for callers that need more than this front offers.
    [[nodiscard]] SftpClient& client() const { return *m_client; }

private:
    SftpSession(std::shared_ptr<SshSession> transport, std::unique_ptr<SftpClient> client);

    std::shared_ptr<SshSession> m_transport;
    std::unique_ptr<SftpClient> m_client;
    mutable std::mutex m_mutex; // the current directory
    QString m_cwd;
};

} // namespace orben
