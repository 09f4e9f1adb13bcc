#pragma once
// The client's own SFTP version 3 engine, over any SftpByteChannel.
//
// Requests are pipelined: every call sends its request and waits only for its own reply,
// so many requests of many threads are in flight at once and replies are matched by
// request id. One reader thread (owned here, joined by close()) reads the channel and
// hands each reply to its waiter; senders append whole packets to an outbox that one of
// them at a time writes out, without holding a lock while the bytes go. The object is
// safe to use from any number of threads at once.
//
// Waits: every call waits for a reply at most timeout() (Options::timeout, 30 s by
// default; set_timeout() changes it for later waits) and then throws a timeout SftpError;
// the request is forgotten and a late reply dropped, so the session stays usable. A call
// given an SftpCancel returns with SftpCancelledError as soon as it is cancelled. When the
// channel closes, fails, or sends something that is not SFTP, the session closes and every
// waiting and later call throws SftpClosedError at once. A write that cannot be handed to
// the channel in time also closes the session: half a packet may have gone out.
//
// Transfers (read, write, get, put, listdir) keep several requests in flight: reads of
// up to 252 KiB, writes of up to 255 KiB (less when the server's limits@openssh.com says
// so). A transfer starts with Options::initial_window requests and adds one whenever it
// has to wait for a reply, until the bandwidth-delay product is covered; all transfers of
// one client together keep at most Options::max_in_flight bytes in flight (16 MiB), which
// bounds the memory a client holds for replies. Write data in flight stays below the
// transport's write queue (kMaxWriteInFlight), so that handing a request to the channel
// never waits: every wait of a call is then on its reply, which its deadline and cancel
// mark end.
//
// Paths are passed to the server unchanged (UTF-8); a relative path is relative to the
// server's start directory. All failures throw SftpError (see sftp_errors.h).
#include "client/connection/sftp/sftp_attributes.h"
#include "client/connection/sftp/sftp_byte_channel.h"
#include "client/connection/sftp/sftp_cancel.h"
#include "client/connection/sftp/sftp_messages.h"
#include "client/connection/sftp/sftp_protocol.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class QFile;

namespace orben {

struct SftpClientOptions {
    std::chrono::milliseconds timeout{30000};
    std::size_t max_in_flight = 16u << 20;
    std::size_t initial_window = 4;
};

// Bytes so far and the file's total (0 when unknown); called on the caller's thread after
// every reply of a transfer. May throw to stop the transfer: the exception passes through
// unchanged.
using SftpProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct SftpTransfer {
    // Resume: start at this offset, keeping the first offset bytes of the destination
    // (which must hold at least that many); progress counts them as done.
    std::uint64_t offset = 0;
    SftpProgress progress;
    const SftpCancel* cancel = nullptr;
};

class SftpClient {
public:
    using Options = SftpClientOptions;
    using Progress = SftpProgress;
    using Transfer = SftpTransfer;

    // An open file or directory on the server.
    struct Handle {
        std::string bytes;
    };

    enum OpenFlag : std::uint32_t {
        READ = sftp::FXF_READ,
        WRITE = sftp::FXF_WRITE,
        APPEND = sftp::FXF_APPEND,
        CREATE = sftp::FXF_CREAT,
        TRUNCATE = sftp::FXF_TRUNC,
        EXCLUSIVE = sftp::FXF_EXCL,
    };

    // Says INIT, reads VERSION and the server's limits, then starts the reader. Throws
    // SftpError ("Unable to start SFTP: ...") when the server does not answer in time or
    // speaks another protocol.
    explicit SftpClient(std::unique_ptr<SftpByteChannel> channel, Options options = {});
    ~SftpClient(); // close()
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // Closes the channel, fails every waiting call, joins the reader. Idempotent.
    void close();
    [[nodiscard]] bool is_closed() const;
    void set_timeout(std::chrono::milliseconds timeout) { m_timeout_ms.store(timeout.count()); }
    [[nodiscard]] std::chrono::milliseconds timeout() const { return std::chrono::milliseconds(m_timeout_ms.load()); }

    [[nodiscard]] std::uint32_t server_version() const { return m_version; }
    [[nodiscard]] bool has_extension(std::string_view name) const;
    [[nodiscard]] std::size_t read_size() const { return m_read_size; }
    [[nodiscard]] std::size_t write_size() const { return m_write_size; }

    // --- files --------------------------------------------------------------------------
    // mode applies when the call creates the file.
    [[nodiscard]] Handle open(const QString& path, std::uint32_t flags, std::uint32_t mode = 0644,
                              const SftpCancel* cancel = nullptr);
    void close_handle(const Handle& handle, const SftpCancel* cancel = nullptr);
    // Send and forget: the request goes out, its answer is dropped and nothing waits for
    // it (what a cancelled or failed transfer leaves behind is cleaned up this way).
    void close_handle_detached(const Handle& handle);
    void remove_detached(const QString& path);
    // Up to size bytes at offset; fewer only at the end of the file (0 at or past it).
    [[nodiscard]] std::size_t read(const Handle& handle, std::uint64_t offset, char* data, std::size_t size,
                                   const SftpCancel* cancel = nullptr);
    void write(const Handle& handle, std::uint64_t offset, const char* data, std::size_t size,
               const SftpCancel* cancel = nullptr);
    [[nodiscard]] SftpAttributes fstat(const Handle& handle, const SftpCancel* cancel = nullptr);
    // Changes the fields that are set (size, uid and gid, permissions, times).
    void fsetstat(const Handle& handle, const SftpAttributes& attrs, const SftpCancel* cancel = nullptr);
    // fsync@openssh.com; Operation unsupported without it.
    void fsync(const Handle& handle, const SftpCancel* cancel = nullptr);

    // Whole files; the total size on return. get writes the local file in place (a new one
    // unless Transfer::offset is set); put creates or truncates the remote one.
    std::uint64_t get(const QString& remote_path, const QString& local_path, const Transfer& transfer = {});
    // before_close: set on the remote handle once every write was acknowledged, sent
    // together with its close (the times, which no later write then changes).
    std::uint64_t put(const QString& local_path, const QString& remote_path, const Transfer& transfer = {},
                      const SftpAttributes& before_close = {});

    // One part of a file that several sessions move together, each its own range, at the
    // same offsets on both sides. write_range writes [offset, end) of local (open for
    // reading) to handle, which must be open for writing; the source ending before end
    // fails. read_range reads [offset, end) of handle into local (open for writing) and
    // returns where the data ended (end unless the remote file is shorter). moved(n)
    // after every reply with the bytes of this range done so far without a gap from
    // offset on; it may throw to stop.
    void write_range(const Handle& handle, QFile& local, std::uint64_t offset, std::uint64_t end,
                     const std::function<void(std::uint64_t)>& moved, const SftpCancel* cancel = nullptr);
    std::uint64_t read_range(const Handle& handle, QFile& local, std::uint64_t offset, std::uint64_t end,
                             const std::function<void(std::uint64_t)>& moved, const SftpCancel* cancel = nullptr);

    // --- small files, their steps sent together (sftp_client_small.cpp) -----------------
    // The server answers the requests of one session in order, so the requests on an open
    // handle that do not depend on each other's answers go out at once: a small file costs
    // two round trips (the open, then the rest) instead of one per step.
    //
    // The content of path, which the caller expects to hold `expected` bytes (less than
    // read_size()): the open, then one read of a byte more than that together with the
    // close. What comes back can be shorter (a short read, or the file shrank) or longer
    // (it grew): the caller compares.
    [[nodiscard]] std::string read_small(const QString& path, std::uint64_t expected,
                                         const SftpCancel* cancel = nullptr);
    // Creates or truncates path and writes data (at most write_size() bytes): the open,
    // then the write, the setting of attrs on the handle (when attrs sets anything: the
    // times) and the close together. The first failure throws; the handle is closed in
    // every case.
    void write_small(const QString& path, std::string_view data, const SftpAttributes& attrs, std::uint32_t mode = 0644,
                     const SftpCancel* cancel = nullptr);

    // --- paths --------------------------------------------------------------------------
    [[nodiscard]] SftpAttributes stat(const QString& path, const SftpCancel* cancel = nullptr);  // follows links
    [[nodiscard]] SftpAttributes lstat(const QString& path, const SftpCancel* cancel = nullptr); // does not
    void setstat(const QString& path, const SftpAttributes& attrs, const SftpCancel* cancel = nullptr);
    [[nodiscard]] QString realpath(const QString& path, const SftpCancel* cancel = nullptr);
    void mkdir(const QString& path, std::uint32_t mode = 0755, const SftpCancel* cancel = nullptr);
    void rmdir(const QString& path, const SftpCancel* cancel = nullptr);
    void remove(const QString& path, const SftpCancel* cancel = nullptr);
    // Plain SFTP rename: fails when to exists.
    void rename(const QString& from, const QString& to, const SftpCancel* cancel = nullptr);
    // posix-rename@openssh.com: replaces to atomically; Operation unsupported without it.
    void posix_rename(const QString& from, const QString& to, const SftpCancel* cancel = nullptr);
    [[nodiscard]] QString readlink(const QString& path, const SftpCancel* cancel = nullptr);
    // A link at link_path pointing to target.
    void symlink(const QString& target, const QString& link_path, const SftpCancel* cancel = nullptr);
    // hardlink@openssh.com.
    void hardlink(const QString& target, const QString& link_path, const SftpCancel* cancel = nullptr);
    // statvfs@openssh.com.
    [[nodiscard]] sftp::Statvfs statvfs(const QString& path, const SftpCancel* cancel = nullptr);

    // --- directories --------------------------------------------------------------------
    [[nodiscard]] Handle opendir(const QString& path, const SftpCancel* cancel = nullptr);
    // The next entries (long names kept); empty at the end.
    [[nodiscard]] std::vector<SftpAttributes> readdir(const Handle& handle, const SftpCancel* cancel = nullptr);
    // Every entry but "." and "..", in the server's order, with several READDIRs in flight.
    [[nodiscard]] std::vector<SftpAttributes> listdir(const QString& path, const SftpCancel* cancel = nullptr);
    // The same, handing over each batch as it arrives (for a listing that fills as it goes).
    void listdir(const QString& path, const std::function<void(std::vector<SftpAttributes>)>& batch,
                 const SftpCancel* cancel = nullptr);

private:
    struct Pending;
    struct Op;
    class Ticket;
    struct Slot;
    using Sink = std::function<void(std::uint64_t offset, std::string_view data)>;
    using Source = std::function<std::size_t(char* data, std::size_t size)>;

    void handshake();
    void read_limits();
    void reader_loop();
    void dispatch(sftp::Reply reply);
    void shut(const QString& reason);
    [[nodiscard]] QString closed_reason() const;

    Ticket send(std::string packet, const Op& op, std::size_t reserved = 0, bool opens_handle = false,
                bool write = false);
    void enqueue(std::string packet);
    void write_batch(std::vector<std::string>& batch);
    sftp::Reply await(Ticket& ticket, const Op& op);
    [[nodiscard]] bool ready(const Ticket& ticket) const;
    void forget(Ticket& ticket);
    [[nodiscard]] bool reserve(std::size_t bytes, bool force, bool write = false);
    // Waits until bytes of write data fit the budget (a call with nothing in flight of
    // its own waits for the others' replies instead of going beyond it); the deadline and
    // cancel mark of op end the wait.
    void reserve_waiting(std::size_t bytes, const Op& op);
    void release(std::size_t bytes, bool write = false);
    [[nodiscard]] std::size_t max_window(std::size_t request_size) const;

    sftp::Reply call(std::string packet, const Op& op, bool opens_handle = false);
    void call_ok(std::string packet, const Op& op);
    Handle call_handle(std::string packet, const Op& op);
    SftpAttributes call_attrs(std::string packet, const Op& op);
    QString call_single_name(std::string packet, const Op& op);
    void close_quietly(const Handle& handle);
    // Sends the close of handle (of path), with the setting of attrs on it just before
    // when attrs sets anything, and waits for both answers.
    void close_with(const Handle& handle, const QString& path, const SftpAttributes& attrs, const SftpCancel* cancel);

    std::uint64_t pipelined_read(const Handle& handle, std::uint64_t offset, std::uint64_t end, const Sink& sink,
                                 const std::function<void(std::uint64_t)>& moved, const Op& op);
    void pipelined_write(const Handle& handle, std::uint64_t offset, const Source& source,
                         const std::function<void(std::uint64_t)>& moved, const Op& op);
    void settle(std::deque<Slot>& flight, const Op& op);
    void require_extension(const char* name, const Op& op) const;

    std::unique_ptr<SftpByteChannel> m_channel;
    const Options m_options;
    std::atomic<long long> m_timeout_ms;
    std::uint32_t m_version = 0;
    std::vector<std::pair<std::string, std::string>> m_extensions;
    std::size_t m_read_size = sftp::MAX_READ;
    std::size_t m_write_size = sftp::MAX_WRITE;
    sftp::FrameReader m_frames; // the reader thread's, once it runs

    mutable std::mutex m_mutex; // everything below up to the writer's part
    std::unordered_map<std::uint32_t, std::shared_ptr<Pending>> m_pending;
    std::uint32_t m_next_id = 1;
    std::size_t m_in_flight = 0;
    std::size_t m_write_in_flight = 0;  // the part of it that is write data
    std::vector<std::string> m_orphans; // handles of abandoned opens, closed with the next send
    std::condition_variable m_budget;   // in-flight bytes were released
    bool m_closed = false;
    QString m_close_reason; // empty after close()

    std::mutex m_write_mutex; // the outbox and the flag
    std::vector<std::string> m_outbox;
    bool m_flushing = false;

    std::thread m_reader;
};

} // namespace orben
