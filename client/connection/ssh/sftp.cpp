/*
 * Runs file operations over libssh2 SFTP channels that share one SSH transport, lending each
 * operation a channel of its own for as long as it needs one. An operation resolves its path
 * against the current directory, borrows a channel, runs the libssh2 call through the lease, and
 * turns a failure code into an SftpError with raise(). The lease hands its channel back when
 * destroyed, so an exception returns it as surely as success does. An open SftpFile holds both its
 * lease and the session until it is closed. One mutex guards the pool, the current directory, the
 * timeout and the closed flag, and it is released before a request is sent, so a slow server does
 * not block the other threads.
 */
#include "client/connection/ssh/sftp.h"

#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/ssh/error.h"
#include "client/connection/ssh/session.h"
#include "client/logging.h"

#include <QFile>

#include <libssh2.h>
#include <libssh2_sftp.h>

namespace orben {
// raise() passes libssh2's own code on into SftpError, so the two constants must be the same
// number; the build stops if they drift apart.
static_assert(SftpError::kTimeoutCode == LIBSSH2_ERROR_TIMEOUT);
namespace {

const Logger& log() { return get_logger(QStringLiteral("ssh.sftp")); }

// Large enough for libssh2 to keep many 30000-byte requests in flight per call.
constexpr qint64 kWriteBlock = 1024 * 1024;
// Also the granularity of progress in get(), which reports after each read of at most this size.
constexpr qint64 kReadBlock = 256 * 1024;

QString fx_text(unsigned long fx) { return sftp_status_text(std::uint32_t(fx)); }

// The server may leave out any group of attributes, and libssh2 marks the ones it got in flags. A
// field whose bit is clear holds no answer, so it is left at its default here instead of being
// copied as a zero.
SftpAttributes from_raw(const LIBSSH2_SFTP_ATTRIBUTES& a) {
    SftpAttributes r;
    if (a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
        r.permissions = std::uint32_t(a.permissions);
    if (a.flags & LIBSSH2_SFTP_ATTR_SIZE)
        r.size = a.filesize;
    // One bit covers both ids, so they are present or absent together; the same goes for the two
    // times below.
    if (a.flags & LIBSSH2_SFTP_ATTR_UIDGID) {
        r.uid = std::uint32_t(a.uid);
        r.gid = std::uint32_t(a.gid);
    }
    if (a.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) {
        r.atime = std::int64_t(a.atime);
        r.mtime = std::int64_t(a.mtime);
    }
    return r;
}

} // namespace

// One libssh2 SFTP channel of the pool.
struct SftpSession::Channel {
    // A plain pointer that the Channel does not free. A channel has to end in shut_down(), or
    // libssh2 keeps the handle open.
    LIBSSH2_SFTP* sftp = nullptr;
    bool broken = false; // a request timed out: its answer may still come, never reuse
};

// A channel borrowed from the pool; goes back (or is shut down when broken) on destruction.
struct SftpFile::Lease {
    // Not owning: the session must outlive the lease. SftpFile ensures this by declaring m_owner
    // before m_lease, since members are destroyed in reverse order.
    SftpSession* owner;
    std::unique_ptr<SftpSession::Channel> channel;
    ~Lease() { owner->give_back(std::move(channel)); }
    LIBSSH2_SFTP* sftp() const { return channel->sftp; }
    // Runs f on the transport; a timeout marks the channel broken.
    long run(const std::function<long()>& f) {
        // Every request on a borrowed channel must go through here. Calling the session's call()
        // directly would miss the timeout, and give_back() would then put a channel with an answer
        // still pending among the idle ones.
        const long rc = owner->call(f);
        if (rc == LIBSSH2_ERROR_TIMEOUT)
            channel->broken = true;
        return rc;
    }
};

std::shared_ptr<SftpSession> SftpSession::open(std::shared_ptr<SshSession> transport) {
    // The constructor is private, which rules out make_shared. The session must be owned by a
    // shared_ptr because open_file() uses shared_from_this().
    std::shared_ptr<SftpSession> self(new SftpSession(std::move(transport)));
    self->give_back(self->open_channel()); // fails early when the server has no SFTP
    return self;
}

SftpSession::SftpSession(std::shared_ptr<SshSession> transport) : m_transport(std::move(transport)) {}

SftpSession::~SftpSession() { close(); }

// call() copies the value when it starts, so a new timeout applies from the next request on, not
// to one already waiting. Files that are already open pick it up too.
void SftpSession::set_timeout(std::optional<std::chrono::milliseconds> timeout) {
    std::lock_guard lock(m_mutex);
    m_timeout = timeout;
}

long SftpSession::call(const std::function<long()>& f) {
    std::optional<std::chrono::milliseconds> timeout;
    {
        // The lock covers only the copy. Held across the request, it would stop other threads from
        // borrowing channels or asking for the current directory until the server answered.
        std::lock_guard lock(m_mutex);
        timeout = m_timeout;
    }
    return m_transport->call(f, -1, timeout);
}

// Builds the message and throws. fx, the server's SFTP status, counts only when rc is
// LIBSSH2_ERROR_SFTP_PROTOCOL; for other codes it is passed on as 0. For example, "Unable to
// stat", "/a", that code and fx 2 give "Unable to stat /a: " plus the text for status 2, and an
// error carrying both numbers. A protocol error with fx 0 falls through to the session's last
// error text.
void SftpSession::raise(const QString& what, const QString& path, long rc, unsigned long fx) const {
    // The two-argument arg() replaces both markers in one pass, so a path that itself contains
    // "%1" or "%2" is left intact.
    QString text = path.isEmpty() ? what : QStringLiteral("%1 %2").arg(what, path);
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && fx != 0)
        text += QStringLiteral(": ") + fx_text(fx);
    else if (rc == LIBSSH2_ERROR_TIMEOUT)
        text += QStringLiteral(": no answer from the server in time");
    else
        text += QStringLiteral(": ") + QString::fromStdString(SshSession::last_error());
    throw SftpError(text.toStdString(), rc == LIBSSH2_ERROR_SFTP_PROTOCOL ? fx : 0, int(rc));
}

std::unique_ptr<SftpSession::Channel> SftpSession::open_channel() {
    LIBSSH2_SFTP* sftp = nullptr;
    const long rc = m_transport->call_open([&] {
        sftp = libssh2_sftp_init(m_transport->raw());
        return sftp ? 0L : long(libssh2_session_last_errno(m_transport->raw()));
    });
    // The pointer decides whether the start worked; rc only explains a failure.
    if (!sftp)
        raise(QStringLiteral("Unable to start SFTP"), {}, rc, 0);
    auto channel = std::make_unique<Channel>();
    channel->sftp = sftp;
    return channel;
}

// Takes the most recently returned idle channel, or opens a new one when there is none. The pool
// has no upper limit: it grows to the largest number of operations and open files that were active
// at once.
std::unique_ptr<SftpFile::Lease> SftpSession::borrow() {
    std::unique_ptr<Channel> channel;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            throw SftpError("The SFTP session is closed", 0, LIBSSH2_ERROR_SOCKET_DISCONNECT);
        if (!m_idle.empty()) {
            channel = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    // Opened without the lock, since it needs answers from the server. If close() runs in the
    // meantime, give_back() later finds the session closed and shuts the channel down instead of
    // keeping it.
    if (!channel)
        channel = open_channel();
    auto lease = std::make_unique<SftpFile::Lease>();
    lease->owner = this;
    lease->channel = std::move(channel);
    return lease;
}

// Keeps the channel while the session is open and connected, otherwise shuts it down. A null
// channel is accepted and ignored.
void SftpSession::give_back(std::unique_ptr<Channel> channel) {
    if (!channel)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed && m_transport->is_connected()) {
            // A channel whose request timed out may still get its answer: never reuse it,
            // and do not wait for its shutdown now, since the server is not answering.
            (channel->broken ? m_broken : m_idle).push_back(std::move(channel));
            return;
        }
    }
    // Reached only after the lock is released, because the shutdown may wait for the server for
    // the length of its bound.
    shut_down(*channel, std::chrono::seconds(5));
}

// The result is dropped: the callers are getting rid of the channel and could do nothing about a
// failure.
void SftpSession::shut_down(Channel& channel, std::chrono::milliseconds bound) {
    LIBSSH2_SFTP* sftp = channel.sftp;
    (void)m_transport->call([sftp] { return long(libssh2_sftp_shutdown(sftp)); }, -1, bound, true);
}

// The closed flag and the emptied lists change under one lock, so a second caller returns at once
// and no channel is shut down twice. Channels still lent out are not in the lists; give_back()
// shuts them down when their lease ends.
void SftpSession::close() {
    std::vector<std::unique_ptr<Channel>> idle, broken;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        idle.swap(m_idle);
        broken.swap(m_broken);
    }
    // Channels go one after another, so the bounds add up: two idle and three broken ones allow 2
    // * 5 + 3 * 1 = 13 seconds. Broken ones get the shorter bound because their server has already
    // failed to answer once.
    for (auto& c : idle)
        shut_down(*c, std::chrono::seconds(5));
    for (auto& c : broken)
        shut_down(*c, std::chrono::seconds(1));
}

bool SftpSession::is_open() const {
    std::lock_guard lock(m_mutex);
    return !m_closed && m_transport->is_connected();
}

QString SftpSession::getcwd() const {
    std::lock_guard lock(m_mutex);
    return m_cwd;
}

// Joins text only and asks the server nothing. With "/home/u" as current directory, "a/b" becomes
// "/home/u/a/b" and "../x" becomes "/home/u/../x", with the dots left for the server; with "/" the
// result for "a" is "/a", without a doubled slash.
QString SftpSession::resolve(const QString& path) const {
    // getcwd() takes m_mutex, which is not recursive, so resolve() must not be called with the
    // mutex held.
    const QString cwd = getcwd();
    if (path.startsWith(QLatin1Char('/')) || cwd.isEmpty())
        return path;
    if (path.isEmpty() || path == QLatin1String("."))
        return cwd;
    return cwd.endsWith(QLatin1Char('/')) ? cwd + path : cwd + QLatin1Char('/') + path;
}

// realpath() resolves against the present directory, so ".." from "/home/u" is sent as
// "/home/u/.." and the server's answer is what gets stored. The current directory changes only
// after both requests succeeded; a failure leaves it as it was.
void SftpSession::chdir(const QString& path) {
    const QString target = realpath(path);
    if (!stat(target).is_dir())
        throw SftpError(QStringLiteral("%1: Not a directory").arg(target).toStdString(), LIBSSH2_FX_NOT_A_DIRECTORY,
                        LIBSSH2_ERROR_SFTP_PROTOCOL);
    // Locked only now, because realpath() and stat() lock the same mutex themselves.
    std::lock_guard lock(m_mutex);
    m_cwd = target;
}

// Opens a file or a directory, depending on type. The handle belongs to the lease's channel, so
// later calls on it must use the same lease, and it must be closed before that channel is given
// back.
LIBSSH2_SFTP_HANDLE* SftpSession::open_handle(SftpFile::Lease& lease, const QString& path, unsigned long flags,
                                              long mode, int type) {
    const QByteArray p = path.toUtf8();
    LIBSSH2_SFTP_HANDLE* handle = nullptr;
    unsigned long fx = 0;
    const long rc = lease.run([&] {
        handle = libssh2_sftp_open_ex(lease.sftp(), p.constData(), unsigned(p.size()), flags, mode, type);
        if (handle)
            return 0L;
        // The error is read inside the callback because it is state of the whole libssh2 session:
        // once the callback is over, a call for another channel could replace it.
        const long err = libssh2_session_last_errno(m_transport->raw());
        if (err == LIBSSH2_ERROR_SFTP_PROTOCOL)
            fx = libssh2_sftp_last_error(lease.sftp());
        return err;
    });
    if (!handle)
        raise(type == LIBSSH2_SFTP_OPENDIR ? QStringLiteral("Unable to list") : QStringLiteral("Unable to open"), path,
              rc, fx);
    return handle;
}

// Translates the OpenFlag bits one by one; bits outside the enum are ignored. mode is passed along
// with the open request for a file that it creates.
std::unique_ptr<SftpFile> SftpSession::open_file(const QString& path, int flags, int mode) {
    unsigned long raw_flags = 0;
    if (flags & READ)
        raw_flags |= LIBSSH2_FXF_READ;
    if (flags & WRITE)
        raw_flags |= LIBSSH2_FXF_WRITE;
    if (flags & APPEND)
        raw_flags |= LIBSSH2_FXF_APPEND;
    if (flags & CREATE)
        raw_flags |= LIBSSH2_FXF_CREAT;
    if (flags & TRUNCATE)
        raw_flags |= LIBSSH2_FXF_TRUNC;
    if (flags & EXCLUSIVE)
        raw_flags |= LIBSSH2_FXF_EXCL;
    const QString full = resolve(path);
    // If the open fails, raise() unwinds through this lease and the channel returns to the pool.
    auto lease = borrow();
    LIBSSH2_SFTP_HANDLE* handle = open_handle(*lease, full, raw_flags, mode, LIBSSH2_SFTP_OPENFILE);
    // The file gets the resolved path, so its later error messages stay right even after a
    // chdir().
    return std::unique_ptr<SftpFile>(new SftpFile(shared_from_this(), std::move(lease), handle, full));
}

std::vector<SftpAttributes> SftpSession::listdir_attr(const QString& path) {
    std::vector<SftpAttributes> all;
    // A threshold of size_t(-1) is never reached, so the whole listing arrives in the single call
    // made at the end.
    listdir_attr(path, [&all](std::vector<SftpAttributes>&& part) {
        all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }, std::size_t(-1));
    return all;
}

// Reads one entry per pass and calls batch whenever batch_size entries have gathered, then once
// more at the end. With a size of 100, 250 entries arrive as 100, 100 and 50, while 200 arrive as
// 100, 100 and an empty part, so callers must accept an empty vector. The callback runs without
// the mutex but with the channel still lent, so an operation it starts uses another channel.
void SftpSession::listdir_attr(const QString& path, const ListBatch& batch, std::size_t batch_size) {
    const QString full = resolve(path);
    auto lease = borrow();
    LIBSSH2_SFTP_HANDLE* handle = open_handle(*lease, full, 0, 0, LIBSSH2_SFTP_OPENDIR);
    std::vector<SftpAttributes> entries;
    char name[4096];
    char longname[4096 + 512];
    long rc = 0;
    unsigned long fx = 0;
    for (;;) {
        // Cleared for each entry, so that flags and values of the previous one cannot show up in
        // an entry for which the server sent less.
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        rc = lease->run([&] {
            const int n = libssh2_sftp_readdir_ex(handle, name, sizeof name, longname, sizeof longname, &attrs);
            if (n == LIBSSH2_ERROR_SFTP_PROTOCOL)
                fx = libssh2_sftp_last_error(lease->sftp());
            return long(n);
        });
        // A positive rc is the length of the name, 0 is the end of the directory and a negative
        // value is an error.
        if (rc <= 0)
            break;
        SftpAttributes entry = from_raw(attrs);
        entry.filename = QString::fromUtf8(name, qsizetype(rc));
        entry.longname = QString::fromUtf8(longname);
        if (entry.filename != QLatin1String(".") && entry.filename != QLatin1String(".."))
            entries.push_back(std::move(entry));
        // exchange() leaves entries empty even if the callback only looks at its argument and does
        // not move from it.
        if (entries.size() >= batch_size)
            batch(std::exchange(entries, {}));
    }
    (void)lease->run([&] { return long(libssh2_sftp_close_handle(handle)); });
    // Checked after the handle is closed, so a failed read does not leave it open. Parts already
    // handed over stay with the caller; entries gathered since then are dropped.
    if (rc < 0)
        raise(QStringLiteral("Unable to list"), full, rc, fx);
    batch(std::move(entries));
}

// kind selects whether a link is followed (LIBSSH2_SFTP_STAT) or described itself
// (LIBSSH2_SFTP_LSTAT).
SftpAttributes SftpSession::stat_kind(const QString& path, int kind) {
    const QString full = resolve(path);
    const QByteArray p = full.toUtf8();
    auto lease = borrow();
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    unsigned long fx = 0;
    const long rc = lease->run([&] {
        const int r = libssh2_sftp_stat_ex(lease->sftp(), p.constData(), unsigned(p.size()), kind, &attrs);
        if (r == LIBSSH2_ERROR_SFTP_PROTOCOL)
            fx = libssh2_sftp_last_error(lease->sftp());
        return long(r);
    });
    if (rc != 0)
        raise(QStringLiteral("Unable to stat"), full, rc, fx);
    return from_raw(attrs);
}

SftpAttributes SftpSession::stat(const QString& path) { return stat_kind(path, LIBSSH2_SFTP_STAT); }
SftpAttributes SftpSession::lstat(const QString& path) { return stat_kind(path, LIBSSH2_SFTP_LSTAT); }

// Shared frame for requests that return only success or failure. f must return libssh2's code,
// with 0 for success. path serves the error message alone, so the caller encodes the resolved path
// for f itself.
void SftpSession::simple(const QString& what, const QString& path, const std::function<int(LIBSSH2_SFTP*)>& f) {
    auto lease = borrow();
    unsigned long fx = 0;
    const long rc = lease->run([&] {
        const int r = f(lease->sftp());
        if (r == LIBSSH2_ERROR_SFTP_PROTOCOL)
            fx = libssh2_sftp_last_error(lease->sftp());
        return long(r);
    });
    if (rc != 0)
        raise(what, path, rc, fx);
}

void SftpSession::mkdir(const QString& path, int mode) {
    // Captured by reference below, which works because simple() does not return before the request
    // is over.
    const QByteArray p = resolve(path).toUtf8();
    simple(QStringLiteral("Unable to create directory"), resolve(path), [&](LIBSSH2_SFTP* s) {
        return libssh2_sftp_mkdir_ex(s, p.constData(), unsigned(p.size()), mode);
    });
}

void SftpSession::rmdir(const QString& path) {
    const QByteArray p = resolve(path).toUtf8();
    simple(QStringLiteral("Unable to remove directory"), resolve(path),
           [&](LIBSSH2_SFTP* s) { return libssh2_sftp_rmdir_ex(s, p.constData(), unsigned(p.size())); });
}

void SftpSession::unlink(const QString& path) {
    const QByteArray p = resolve(path).toUtf8();
    simple(QStringLiteral("Unable to remove"), resolve(path),
           [&](LIBSSH2_SFTP* s) { return libssh2_sftp_unlink_ex(s, p.constData(), unsigned(p.size())); });
}

void SftpSession::rename(const QString& from, const QString& to) {
    const QByteArray a = resolve(from).toUtf8();
    const QByteArray b = resolve(to).toUtf8();
    // A failure names only the source path, even when the target is the cause.
    simple(QStringLiteral("Unable to rename"), resolve(from), [&](LIBSSH2_SFTP* s) {
        return libssh2_sftp_rename_ex(s, a.constData(), unsigned(a.size()), b.constData(), unsigned(b.size()),
                                      LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                          LIBSSH2_SFTP_RENAME_NATIVE);
    });
}

void SftpSession::rename_over(const QString& from, const QString& to) {
    // libssh2 speaks SFTP version 3, where a rename onto an existing name fails, and has no
    // posix-rename extension: remove the old file first. The window in which `to` is
    // missing is one round trip; the extension closes it in engines that have it.
    try {
        rename(from, to);
        return;
    } catch (const SftpError&) {
        // Only a regular file may be removed to make room. lstat() looks at `to` itself, so a link
        // is not taken for the file it points to; for a link or a directory the first rename's
        // error goes to the caller.
        if (!lstat(to).is_regular())
            throw;
    }
    // Done only after the direct rename was refused, so a free target name costs one request. The
    // new content stays under `from` until the second rename succeeds.
    unlink(to);
    rename(from, to);
}

void SftpSession::set_times(const QString& path, std::int64_t atime, std::int64_t mtime) {
    const QString full = resolve(path);
    const QByteArray p = full.toUtf8();
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // Only the times are marked, so size, owner and permissions are not part of the request. The
    // single bit covers both times, which is why the caller has to supply both.
    attrs.flags = LIBSSH2_SFTP_ATTR_ACMODTIME;
    attrs.atime = static_cast<unsigned long>(atime);
    attrs.mtime = static_cast<unsigned long>(mtime);
    simple(QStringLiteral("Unable to set the times of"), full, [&](LIBSSH2_SFTP* s) {
        return libssh2_sftp_stat_ex(s, p.constData(), unsigned(p.size()), LIBSSH2_SFTP_SETSTAT, &attrs);
    });
}

// An empty path means the current directory: resolve(".") gives the stored one, or leaves "." for
// the server when none is set.
QString SftpSession::realpath(const QString& path) {
    const QString full = resolve(path.isEmpty() ? QStringLiteral(".") : path);
    const QByteArray p = full.toUtf8();
    auto lease = borrow();
    char target[4096];
    unsigned long fx = 0;
    const long rc = lease->run([&] {
        const int r = libssh2_sftp_symlink_ex(lease->sftp(), p.constData(), unsigned(p.size()), target,
                                              sizeof target - 1, LIBSSH2_SFTP_REALPATH);
        if (r == LIBSSH2_ERROR_SFTP_PROTOCOL)
            fx = libssh2_sftp_last_error(lease->sftp());
        return long(r);
    });
    // Unlike the stat calls, success here is a length and not 0, so only negative values are
    // errors. The text is then taken by that length.
    if (rc < 0)
        raise(QStringLiteral("Unable to resolve"), full, rc, fx);
    return QString::fromUtf8(target, qsizetype(rc));
}

void SftpSession::put(const QString& local_path, const QString& remote_path, const Progress& progress,
                      std::uint64_t offset) {
    QFile local(local_path);
    // The local file is opened first, so that an unreadable source fails before the remote file is
    // created or truncated.
    if (!local.open(QIODevice::ReadOnly))
        throw SftpError(QStringLiteral("Unable to read %1: %2").arg(local_path, local.errorString()).toStdString(), 0);
    // Measured once, for progress only. The loop runs until the local file ends, so a file that
    // grows meanwhile can push done above total.
    const std::uint64_t total = std::uint64_t(local.size());
    // TRUNCATE is left out when resuming, because it would erase the first `offset` bytes that are
    // to be kept.
    auto remote = open_file(remote_path, offset ? WRITE | CREATE : WRITE | CREATE | TRUNCATE);
    if (offset) {
        if (!local.seek(qint64(offset)))
            throw SftpError(QStringLiteral("Unable to read %1: %2").arg(local_path, local.errorString()).toStdString(), 0);
        remote->seek(offset);
    }
    // With full local reads, a file of 2.5 MiB goes out as 1, 1 and 0.5 MiB, with three progress
    // calls. Resumed at 1 MiB it makes two, reporting 2 and 2.5 MiB.
    QByteArray block(kWriteBlock, Qt::Uninitialized);
    std::uint64_t done = offset;
    for (;;) {
        const qint64 n = local.read(block.data(), block.size());
        if (n < 0)
            throw SftpError(QStringLiteral("Unable to read %1: %2").arg(local_path, local.errorString()).toStdString(), 0);
        if (n == 0)
            break;
        remote->write(block.constData(), n);
        done += std::uint64_t(n);
        if (progress)
            progress(done, total);
    }
    // Closed explicitly because the destructor only logs a failure, and the caller would then take
    // a failed upload for a finished one.
    remote->close();
}

void SftpSession::get(const QString& remote_path, const QString& local_path, const Progress& progress,
                      std::uint64_t offset) {
    // The remote file is opened first, so that a missing source does not truncate an existing
    // local file.
    auto remote = open_file(remote_path, READ);
    // A server may omit the size; total is then 0 for every progress call. The transfer itself
    // does not depend on it, since it ends when read() returns 0.
    const std::uint64_t total = remote->stat().size.value_or(0);
    QFile local(local_path);
    // In Qt, WriteOnly by itself truncates the file. ReadWrite keeps the bytes that a resumed
    // download builds on.
    const QIODevice::OpenMode mode = offset ? QIODevice::ReadWrite : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!local.open(mode) || (offset && !local.seek(qint64(offset))))
        throw SftpError(QStringLiteral("Unable to write %1: %2").arg(local_path, local.errorString()).toStdString(), 0);
    if (offset)
        remote->seek(offset);
    QByteArray block(kReadBlock, Qt::Uninitialized);
    std::uint64_t done = offset;
    for (;;) {
        const qint64 n = remote->read(block.data(), block.size());
        if (n == 0)
            break;
        // A short write counts as a failure; going on would leave a gap in the local copy.
        if (local.write(block.constData(), n) != n)
            throw SftpError(QStringLiteral("Unable to write %1: %2").arg(local_path, local.errorString()).toStdString(), 0);
        done += std::uint64_t(n);
        if (progress)
            progress(done, total);
    }
    remote->close();
    // QFile buffers writes, so an error such as a full disk may show up only here.
    if (!local.flush())
        throw SftpError(QStringLiteral("Unable to write %1: %2").arg(local_path, local.errorString()).toStdString(), 0);
}

// --- SftpFile -------------------------------------------------------------------------

SftpFile::SftpFile(std::shared_ptr<SftpSession> owner, std::unique_ptr<Lease> lease, LIBSSH2_SFTP_HANDLE* handle,
                   QString path)
    : m_owner(std::move(owner)), m_lease(std::move(lease)), m_handle(handle), m_path(std::move(path)) {}

// Closes a file that was not closed explicitly. An exception must not leave a destructor, so a
// failure is only logged; code that needs to know the outcome calls close() first.
SftpFile::~SftpFile() {
    if (!m_handle)
        return;
    try {
        close();
    } catch (const SshError& e) {
        log().debug(QStringLiteral("Closing %1 failed: %2").arg(m_path, QString::fromStdString(e.what())));
    }
}

// May return fewer bytes than asked for before the end of the file; only 0 means the end. Like the
// other operations it needs the lease, which close() gives up, so it must not be called
// afterwards.
qint64 SftpFile::read(char* data, qint64 size) {
    unsigned long fx = 0;
    const long rc = m_lease->run([&] {
        const ssize_t n = libssh2_sftp_read(m_handle, data, size_t(size));
        if (n == LIBSSH2_ERROR_SFTP_PROTOCOL)
            fx = libssh2_sftp_last_error(m_lease->sftp());
        return long(n);
    });
    if (rc < 0)
        m_owner->raise(QStringLiteral("Unable to read"), m_path, rc, fx);
    return rc;
}

// Repeats until libssh2 has accepted everything, as one call may take only part. Each pass is a
// request with its own timeout, so the limit applies to each wait and not to the whole block. A
// size of 0 sends nothing.
void SftpFile::write(const char* data, qint64 size) {
    while (size > 0) {
        unsigned long fx = 0;
        const long rc = m_lease->run([&] {
            const ssize_t n = libssh2_sftp_write(m_handle, data, size_t(size));
            if (n == LIBSSH2_ERROR_SFTP_PROTOCOL)
                fx = libssh2_sftp_last_error(m_lease->sftp());
            return long(n);
        });
        if (rc < 0)
            m_owner->raise(QStringLiteral("Unable to write"), m_path, rc, fx);
        // If 300000 of 1048576 bytes were accepted, the next pass starts 300000 bytes further on
        // with 748576 left.
        data += rc;
        size -= rc;
    }
}

void SftpFile::seek(std::uint64_t offset) {
    (void)m_lease->run([&] {
        // Sends nothing to the server: it only moves the position libssh2 keeps for the handle. An
        // unsuitable offset therefore shows up at the next read or write, not here.
        libssh2_sftp_seek64(m_handle, offset);
        return 0L;
    });
}

SftpAttributes SftpFile::stat() {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    unsigned long fx = 0;
    const long rc = m_lease->run([&] {
        // The last argument, 0, asks for the attributes; 1 would set them.
        const int r = libssh2_sftp_fstat_ex(m_handle, &attrs, 0);
        if (r == LIBSSH2_ERROR_SFTP_PROTOCOL)
            fx = libssh2_sftp_last_error(m_lease->sftp());
        return long(r);
    });
    if (rc != 0)
        m_owner->raise(QStringLiteral("Unable to stat"), m_path, rc, fx);
    return from_raw(attrs);
}

void SftpFile::close() {
    if (!m_handle)
        return;
    // Cleared before the request, so that if raise() throws below, neither the destructor nor a
    // second close() uses the handle again.
    LIBSSH2_SFTP_HANDLE* handle = std::exchange(m_handle, nullptr);
    unsigned long fx = 0;
    const long rc = m_lease->run([&] {
        const int r = libssh2_sftp_close_handle(handle);
        if (r == LIBSSH2_ERROR_SFTP_PROTOCOL)
            fx = libssh2_sftp_last_error(m_lease->sftp());
        return long(r);
    });
    // Given back before a possible raise(), so the channel returns to the pool even if the caller
    // keeps this object after the error. It has to come after the request, which still uses the
    // lease.
    m_lease.reset();
    if (rc != 0)
        m_owner->raise(QStringLiteral("Unable to close"), m_path, rc, fx);
}

} // namespace orben
