/*
 * Opens an SFTP session on an SSH transport and offers path and file operations on it. open()
 * starts a subsystem channel, wraps it as the byte stream of an SftpClient and hands that client
 * to the session. The session's path methods complete relative remote paths with a working
 * directory kept here under m_mutex, then pass them to the client. An SftpFile holds a shared
 * reference to its session, so the client and the transport outlive the open file. When the caller
 * gives a cancel or a deadline, opening runs on a detached thread that the caller can walk away
 * from.
 */
#include "client/connection/sftp/sftp_session.h"

#include "client/connection/sftp/sftp_byte_channel.h"
#include "client/connection/sftp/sftp_cancel.h"
#include "client/connection/sftp/sftp_client.h"
#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/ssh/channel.h"
#include "client/connection/ssh/error.h"
#include "client/connection/ssh/session.h"
#include "client/logging.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <thread>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("ssh.sftp")); }

// The upper bound for the hello, the timeout of a newly opened session, and what set_timeout()
// falls back to when given no value.
constexpr std::chrono::milliseconds kDefaultTimeout{30000};

// The engine's byte stream on an "sftp" subsystem channel of the transport.
class SubsystemStream : public SftpByteChannel {
public:
    explicit SubsystemStream(std::unique_ptr<SshChannel> channel) : m_channel(std::move(channel)) {}

    void write(const char* data, std::size_t size, Deadline deadline) override {
        m_channel->write_until(data, qint64(size), deadline);
    }
    // Keeps two empty results apart: a timeout returns 0, while the end of the channel, which
    // read_until() reports as 0, is thrown as SshClosedError.
    std::size_t read_some(char* data, std::size_t size, Deadline deadline) override {
        const qint64 n = m_channel->read_until(data, qint64(size), deadline);
        if (n == SshChannel::TIMED_OUT)
            return 0;
        if (n == 0)
            throw SshClosedError("The SFTP channel has ended");
        return std::size_t(n);
    }
    // An exception leaving a noexcept function would end the program, so a failing close is
    // swallowed here.
    void close() noexcept override {
        try {
            m_channel->close();
        } catch (const std::exception&) {
            // the transport is gone already: the channel is closed all the same
        }
    }
    [[nodiscard]] bool is_closed() const override { return m_channel->is_closed(); }

private:
    std::unique_ptr<SshChannel> m_channel;
};

// The channel and the engine's hello; the hello waits until the deadline at most.
std::unique_ptr<SftpClient> start_client(SshSession& transport, const SftpSession::OpenOptions& open_options) {
    std::unique_ptr<SshChannel> channel;
    try {
        channel = transport.subsystem("sftp", open_options.wait_for_slot);
    } catch (const SshError& e) {
        // Rethrown as SftpError with status 0, since no SFTP status from the server is involved;
        // the transport's own text is kept as the reason.
        throw SftpError(std::string("Unable to start SFTP: ") + e.what(), 0);
    }
    SftpClient::Options options;
    options.timeout = kDefaultTimeout;
    // Measured after the channel is open, so the time that took is already deducted. With a
    // deadline 5 s ahead and a channel that took 2 s, the hello gets about 3000 ms; a deadline
    // already past gives 1 ms, and one a minute away gives 30000 ms.
    if (open_options.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*open_options.deadline -
                                                                                std::chrono::steady_clock::now());
        options.timeout = std::clamp(left, std::chrono::milliseconds(1), kDefaultTimeout);
    }
    if (open_options.max_in_flight)
        options.max_in_flight = *open_options.max_in_flight;
    auto client = std::make_unique<SftpClient>(std::make_unique<SubsystemStream>(std::move(channel)), options);
    // The shortened timeout was meant for the hello alone; without this line it would also bound
    // the later requests of the session.
    client->set_timeout(kDefaultTimeout);
    return client;
}

// An open on a thread of its own, whose caller may stop waiting for it: the thread then
// closes what it opened. It ends by itself, bounded by the transport's channel-open
// deadline and the hello's.
struct PendingOpen {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // done and abandoned settle who disposes of the client. Whichever side takes the mutex first
    // decides: the thread by setting done, or the caller by setting abandoned.
    bool abandoned = false;
    std::unique_ptr<SftpClient> client;
    std::exception_ptr error;
};

// Runs start_client() on a detached thread and waits for its result, the deadline or a cancel,
// whichever comes first. The state is shared by pointer because either side may finish last.
std::unique_ptr<SftpClient> start_client_abandonable(const std::shared_ptr<SshSession>& transport,
                                                     const SftpSession::OpenOptions& open_options) {
    auto pending = std::make_shared<PendingOpen>();
    // Captures are copies because the caller's frame may be gone before the thread ends. The
    // copied options still hold the caller's cancel pointer, which start_client() does not read;
    // it must stay that way, as the pointer may dangle once the caller has left.
    std::thread([pending, transport, open_options] {
        std::unique_ptr<SftpClient> client;
        std::exception_ptr error;
        try {
            client = start_client(*transport, open_options);
        } catch (...) {
            error = std::current_exception();
        }
        std::unique_lock lock(pending->m);
        if (pending->abandoned) {
            // Unlocked first so that closing the client, which may take time, does not happen
            // under the mutex.
            lock.unlock();
            client.reset(); // closes it
            return;
        }
        pending->client = std::move(client);
        pending->error = error;
        pending->done = true;
        pending->cv.notify_all();
    }).detach();
    const SftpCancel* cancel = open_options.cancel;
    // The callback takes the mutex so that its notification cannot fall between the waiter's check
    // of the predicate and its going to sleep. The hook is declared before the lock, so on
    // leaving, the mutex is released before the hook is destroyed.
    const SftpCancel::Hook hook(cancel, [&pending] {
        std::lock_guard lock(pending->m);
        pending->cv.notify_all();
    });
    std::unique_lock lock(pending->m);
    const auto over = [&] { return pending->done || (cancel && cancel->is_cancelled()); };
    if (open_options.deadline)
        pending->cv.wait_until(lock, *open_options.deadline, over);
    else
        pending->cv.wait(lock, over);
    // done is tested first, so a client that arrived together with a cancel or at the deadline is
    // still returned. If both cancel and deadline have struck, the cancel is reported.
    if (!pending->done) {
        pending->abandoned = true;
        if (cancel && cancel->is_cancelled())
            throw SftpCancelledError("Unable to start SFTP: canceled");
        throw SftpError("Unable to start SFTP: no answer from the server in time", 0, SftpError::kTimeoutCode);
    }
    if (pending->error)
        std::rethrow_exception(pending->error);
    return std::move(pending->client);
}

} // namespace

// --- SftpSession ---------------------------------------------------------------------------

std::shared_ptr<SftpSession> SftpSession::open(std::shared_ptr<SshSession> transport, const OpenOptions& open_options) {
    // Without this check a cancel set beforehand would still start a thread and a channel.
    if (open_options.cancel && open_options.cancel->is_cancelled())
        throw SftpCancelledError("Unable to start SFTP: canceled");
    std::unique_ptr<SftpClient> client = open_options.cancel || open_options.deadline
                                             ? start_client_abandonable(transport, open_options)
                                             : start_client(*transport, open_options);
    // Must come before the next line, which moves transport away.
    log().debug(QStringLiteral("SFTP version %1 on %2").arg(client->server_version()).arg(transport->host()));
    return std::shared_ptr<SftpSession>(new SftpSession(std::move(transport), std::move(client)));
}

SftpSession::SftpSession(std::shared_ptr<SshSession> transport, std::unique_ptr<SftpClient> client)
    : m_transport(std::move(transport)), m_client(std::move(client)) {}

SftpSession::~SftpSession() { close(); }

void SftpSession::set_timeout(std::optional<std::chrono::milliseconds> timeout) {
    m_client->set_timeout(timeout.value_or(kDefaultTimeout));
}

std::chrono::milliseconds SftpSession::timeout() const { return m_client->timeout(); }

// Closes the client only; the transport is shared and is left as it is.
void SftpSession::close() { m_client->close(); }

// The thread owns the reference it was given, so the session lives until close() has returned. A
// null session is ignored.
void SftpSession::close_detached(std::shared_ptr<SftpSession> session) {
    if (session)
        std::thread([session = std::move(session)] { session->close(); }).detach();
}

bool SftpSession::is_open() const { return !m_client->is_closed() && m_transport->is_connected(); }

QString SftpSession::getcwd() const {
    std::lock_guard lock(m_mutex);
    return m_cwd;
}

// With "/home/a" as working directory, "b.txt" becomes "/home/a/b.txt"; with "/", "tmp" becomes
// "/tmp" without a doubled slash. Parts such as ".." are not collapsed. Before the first chdir() a
// relative path goes out unchanged, for the server to interpret.
QString SftpSession::resolve(const QString& path) const {
    const QString cwd = getcwd();
    if (path.startsWith(QLatin1Char('/')) || cwd.isEmpty())
        return path;
    if (path.isEmpty() || path == QLatin1String("."))
        return cwd;
    return cwd.endsWith(QLatin1Char('/')) ? cwd + path : cwd + QLatin1Char('/') + path;
}

// The directory changes only after both requests succeed. The mutex is taken last because
// realpath() and stat() take it themselves through resolve().
void SftpSession::chdir(const QString& path) {
    const QString target = realpath(path);
    if (!stat(target).is_dir())
        throw SftpError(QStringLiteral("%1: Not a directory").arg(target).toStdString(), sftp::FX_NOT_A_DIRECTORY);
    std::lock_guard lock(m_mutex);
    m_cwd = target;
}

// The file keeps the cancel pointer for its later reads, writes and close, so the SftpCancel must
// outlive the file.
std::unique_ptr<SftpFile> SftpSession::open_file(const QString& path, int flags, int mode, const SftpCancel* cancel) {
    const QString full = resolve(path);
    SftpClient::Handle handle = m_client->open(full, std::uint32_t(flags), std::uint32_t(mode), cancel);
    return std::unique_ptr<SftpFile>(new SftpFile(shared_from_this(), std::move(handle.bytes), full, cancel));
}

std::vector<SftpAttributes> SftpSession::listdir_attr(const QString& path, const SftpCancel* cancel) {
    return m_client->listdir(resolve(path), cancel);
}

SftpAttributes SftpSession::stat(const QString& path, const SftpCancel* cancel) {
    return m_client->stat(resolve(path), cancel);
}

SftpAttributes SftpSession::lstat(const QString& path, const SftpCancel* cancel) {
    return m_client->lstat(resolve(path), cancel);
}

void SftpSession::mkdir(const QString& path, int mode, const SftpCancel* cancel) {
    m_client->mkdir(resolve(path), std::uint32_t(mode), cancel);
}

void SftpSession::rmdir(const QString& path, const SftpCancel* cancel) { m_client->rmdir(resolve(path), cancel); }

void SftpSession::unlink(const QString& path, const SftpCancel* cancel) { m_client->remove(resolve(path), cancel); }

void SftpSession::unlink_detached(const QString& path) { m_client->remove_detached(resolve(path)); }

void SftpSession::rename(const QString& from, const QString& to, const SftpCancel* cancel) {
    m_client->rename(resolve(from), resolve(to), cancel);
}

// An empty path stands for the current directory: the one set by chdir(), or else "." as the
// server sees it.
QString SftpSession::realpath(const QString& path, const SftpCancel* cancel) {
    return m_client->realpath(resolve(path.isEmpty() ? QStringLiteral(".") : path), cancel);
}

// Batches hold at least batch_size entries, except the last. With a size of 100 and arrivals of
// 60, 60 and 30, batch gets 120 and then 30. The last call is made even when nothing is left, so
// batch must accept an empty vector; if the listing throws, entries still collected are not
// delivered.
void SftpSession::listdir_attr(const QString& path, const ListBatch& batch, std::size_t batch_size,
                               const SftpCancel* cancel) {
    std::vector<SftpAttributes> part;
    m_client->listdir(
        resolve(path),
        [&](std::vector<SftpAttributes> arrived) {
            part.insert(part.end(), std::make_move_iterator(arrived.begin()), std::make_move_iterator(arrived.end()));
            if (part.size() >= batch_size)
                batch(std::exchange(part, {}));
        },
        cancel);
    batch(std::move(part));
}

void SftpSession::rename_over(const QString& from, const QString& to, const SftpCancel* cancel) {
    if (m_client->has_extension("posix-rename@openssh.com")) {
        m_client->posix_rename(resolve(from), resolve(to), cancel);
        return;
    }
    // Plain SFTP version 3 refuses to rename onto an existing name: remove it first (the
    // window in which `to` is missing is one round trip).
    try {
        rename(from, to, cancel);
        return;
    } catch (const SftpCancelledError&) {
        // SftpCancelledError derives from SftpError, so without this earlier handler a cancel
        // would fall into the remove-and-retry path.
        throw;
    } catch (const SftpError&) {
        // lstat() does not follow a link at `to`. Anything but a regular file is left alone, and
        // the error of the first rename is thrown on.
        if (!lstat(to, cancel).is_regular())
            throw;
    }
    unlink(to, cancel);
    rename(from, to, cancel);
}

// Version 3 puts both times under one flag, ATTR_ACMODTIME, so they are set together.
void SftpSession::set_times(const QString& path, std::int64_t atime, std::int64_t mtime, const SftpCancel* cancel) {
    SftpAttributes times;
    times.atime = atime;
    times.mtime = mtime;
    m_client->setstat(resolve(path), times, cancel);
}

// Only the remote path is resolved against the session's working directory; the local one is
// passed on as given. The same holds for get().
void SftpSession::put(const QString& local_path, const QString& remote_path, const Progress& progress,
                      std::uint64_t offset, const SftpCancel* cancel) {
    SftpClient::Transfer transfer;
    transfer.progress = progress;
    transfer.offset = offset;
    transfer.cancel = cancel;
    (void)m_client->put(local_path, resolve(remote_path), transfer);
}

void SftpSession::get(const QString& remote_path, const QString& local_path, const Progress& progress,
                      std::uint64_t offset, const SftpCancel* cancel) {
    SftpClient::Transfer transfer;
    transfer.progress = progress;
    transfer.offset = offset;
    transfer.cancel = cancel;
    (void)m_client->get(resolve(remote_path), local_path, transfer);
}

// --- SftpFile ------------------------------------------------------------------------------

SftpFile::SftpFile(std::shared_ptr<SftpSession> owner, std::string handle, QString path, const SftpCancel* cancel)
    : m_owner(std::move(owner)), m_cancel(cancel), m_handle(std::move(handle)), m_path(std::move(path)) {}

SftpFile::~SftpFile() {
    // Unwinding (often after a cancel or a timeout) never waits for the server; it answers
    // the requests of one session in order, so nothing sent later meets the handle open.
    if (!m_closed)
        m_owner->client().close_handle_detached(SftpClient::Handle{m_handle});
}

// Each request names its position, so the file keeps its own in m_offset and advances it by what
// arrived: 1000 bytes out of 4096 asked for make the next read start 1000 further on. If the read
// throws, the position stays. m_offset has no lock, so calls on one file must not overlap.
qint64 SftpFile::read(char* data, qint64 size) {
    const std::size_t n =
        m_owner->client().read(SftpClient::Handle{m_handle}, m_offset, data, std::size_t(size), m_cancel);
    m_offset += n;
    return qint64(n);
}

// A write that returns counts as complete, so the position moves by the full size; one that throws
// leaves it where it was.
void SftpFile::write(const char* data, qint64 size) {
    m_owner->client().write(SftpClient::Handle{m_handle}, m_offset, data, std::size_t(size), m_cancel);
    m_offset += std::uint64_t(size);
}

// Changes only the local position; nothing is sent to the server.
void SftpFile::seek(std::uint64_t offset) { m_offset = offset; }

SftpAttributes SftpFile::stat() { return m_owner->client().fstat(SftpClient::Handle{m_handle}, m_cancel); }

// Marked closed before the request, so a close that throws is not repeated by a second call or by
// the destructor.
void SftpFile::close() {
    if (std::exchange(m_closed, true))
        return;
    m_owner->client().close_handle(SftpClient::Handle{m_handle}, m_cancel);
}

} // namespace orben
