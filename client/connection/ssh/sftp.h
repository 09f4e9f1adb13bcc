#pragma once
// SFTP on the SSH transport, shared by a file transfer window and its workers.
//
// libssh2 keeps the state of a pending SFTP request in its SFTP handle, so one handle
// cannot serve two threads at once. SftpSession therefore keeps a small pool of SFTP
// channels: every operation borrows an idle one (opening another when all are busy), and
// an open file or directory keeps its channel until it is closed. Reads and writes are
// pipelined: one call asks for (or sends) many blocks at once, so several requests are in
// flight, which is what makes SFTP fast over a long round trip.
//
// The session keeps a current directory; relative paths of every operation are resolved
// against it. All operations throw SftpError (an SshError) on failure.
#include "client/connection/sftp/sftp_attributes.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct _LIBSSH2_SFTP;
struct _LIBSSH2_SFTP_HANDLE;

namespace orben {

class SshSession;

class SftpSession;

// An open remote file. Use it from one thread at a time.
class SftpFile {
public:
    ~SftpFile();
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
    struct Lease;
    SftpFile(std::shared_ptr<SftpSession> owner, std::unique_ptr<Lease> lease, _LIBSSH2_SFTP_HANDLE* handle,
             QString path);
    std::shared_ptr<SftpSession> m_owner;
    std::unique_ptr<Lease> m_lease;
    _LIBSSH2_SFTP_HANDLE* m_handle;
    QString m_path;
};

class SftpSession : public std::enable_shared_from_this<SftpSession> {
public:
    enum OpenFlag { READ = 1, WRITE = 2, APPEND = 4, CREATE = 8, TRUNCATE = 16, EXCLUSIVE = 32 };
    // Progress of put/get: bytes so far and the file's total. May throw to abort the
    // transfer (the exception passes through unchanged; the partial file stays).
    using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

    [[nodiscard]] static std::shared_ptr<SftpSession> open(std::shared_ptr<SshSession> transport);
    ~SftpSession();
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    // Every operation that receives no answer for this long fails with an SftpError
    // (is_timeout()); none by default.
    void set_timeout(std::optional<std::chrono::milliseconds> timeout);

    [[nodiscard]] std::unique_ptr<SftpFile> open_file(const QString& path, int flags, int mode = 0644);
    // The entries of a directory in the server's order, without "." and "..".
    [[nodiscard]] std::vector<SftpAttributes> listdir_attr(const QString& path = QStringLiteral("."));
    // The same listing handed over in parts as it arrives (each call gets the entries read
    // since the last one, at least `batch` of them unless the listing ended), so that a
    // caller can show a large directory before all of it has come.
    using ListBatch = std::function<void(std::vector<SftpAttributes>&& entries)>;
    void listdir_attr(const QString& path, const ListBatch& batch, std::size_t batch_size);
    [[nodiscard]] SftpAttributes stat(const QString& path);  // follows links
    [[nodiscard]] SftpAttributes lstat(const QString& path); // does not
    void mkdir(const QString& path, int mode = 0755);
    void rmdir(const QString& path);
    void unlink(const QString& path);
    void rename(const QString& from, const QString& to);
    // Renames from to `to`, replacing an existing `to` (posix-rename where the server has
    // it, so that `to` never goes missing in between).
    void rename_over(const QString& from, const QString& to);
    // Sets the access and modification times (Unix seconds) of path.
    void set_times(const QString& path, std::int64_t atime, std::int64_t mtime);
    [[nodiscard]] QString realpath(const QString& path);

    // The current directory: chdir() takes the server's canonical form of a directory;
    // getcwd() is empty until the first chdir().
    void chdir(const QString& path);
    [[nodiscard]] QString getcwd() const;
    // path made absolute against the current directory (unchanged when there is none).
    [[nodiscard]] QString resolve(const QString& path) const;

    // Whole-file transfers with progress after every block. From a non-zero offset they
    // continue an earlier partial copy: the first `offset` bytes of the destination stay,
    // the rest is written from the source's same position on (progress counts from offset).
    void put(const QString& local_path, const QString& remote_path, const Progress& progress = {},
             std::uint64_t offset = 0);
    void get(const QString& remote_path, const QString& local_path, const Progress& progress = {},
             std::uint64_t offset = 0);

    // Closes every SFTP channel; operations after this (or after the transport closed)
    // fail. Idempotent.
    void close();
    [[nodiscard]] bool is_open() const;

    // --- for SftpFile --------------------------------------------------------------------
    long call(const std::function<long()>& f);
    [[noreturn]] void raise(const QString& what, const QString& path, long rc, unsigned long fx) const;
    [[nodiscard]] const std::shared_ptr<SshSession>& transport() const { return m_transport; }

private:
    friend class SftpFile;
    struct Channel;
    explicit SftpSession(std::shared_ptr<SshSession> transport);
    std::unique_ptr<SftpFile::Lease> borrow();
    void give_back(std::unique_ptr<Channel> channel);
    void shut_down(Channel& channel, std::chrono::milliseconds bound);
    std::unique_ptr<Channel> open_channel();
    _LIBSSH2_SFTP_HANDLE* open_handle(SftpFile::Lease& lease, const QString& path, unsigned long flags, long mode,
                                      int type);
    SftpAttributes stat_kind(const QString& path, int kind);
    void simple(const QString& what, const QString& path, const std::function<int(_LIBSSH2_SFTP*)>& f);

    std::shared_ptr<SshSession> m_transport;
    mutable std::mutex m_mutex; // the pool, the current directory, the flags below
    std::vector<std::unique_ptr<Channel>> m_idle;
    std::vector<std::unique_ptr<Channel>> m_broken; // timed out; shut down at close()
    QString m_cwd;
    bool m_closed = false;
    std::optional<std::chrono::milliseconds> m_timeout;
};

} // namespace orben
