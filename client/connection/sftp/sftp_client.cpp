#include "client/connection/sftp/sftp_client.h"

#include "client/connection/sftp/sftp_client_internal.h"
#include "client/connection/sftp/sftp_protocol.h"
#include "client/logging.h"

#include <algorithm>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("sftp.client")); }

// How long the reader waits in one read_some(); close() wakes it earlier.
constexpr std::chrono::seconds kReadSlice{1};
// Small packets (requests without data) are joined into one channel write.
constexpr std::size_t kCoalesceBelow = 4096;
// Write data in flight per client: well below the 4 MiB the transport queues per channel
// before a write has to wait, with room for the one write each transfer may force beyond
// it and the small requests. OpenSSH's server window is 2 MiB, so uploads lose nothing.
constexpr std::size_t kMaxWriteInFlight = 2u << 20;

std::string utf8(const QString& path) { return path.toUtf8().toStdString(); }

QString qs(const std::exception& e) { return QString::fromLocal8Bit(e.what()); }

} // namespace

SftpClient::SftpClient(std::unique_ptr<SftpByteChannel> channel, Options options)
    : m_channel(std::move(channel)), m_options(options), m_timeout_ms(options.timeout.count()) {
    // The handshake runs on this thread before the reader exists, so it may read the channel
    // itself. If it fails, there is no thread to join yet.
    try {
        handshake();
    } catch (...) {
        m_channel->close();
        throw;
    }
    m_reader = std::thread([this] { reader_loop(); });
    try {
        // Needs the running reader, since call() waits for a reply that dispatch() delivers. After
        // a failure close() must join the reader here: the destructor does not run when a
        // constructor throws, and destroying a joinable std::thread ends the program.
        read_limits();
    } catch (...) {
        close();
        throw;
    }
}

SftpClient::~SftpClient() { close(); }

void SftpClient::handshake() {
    const Op op{QStringLiteral("Unable to start SFTP"), {}, nullptr};
    // Shared by the write and the reads, so a slow server gets one timeout for the whole
    // handshake.
    const auto deadline = SftpByteChannel::Clock::now() + timeout();
    std::string frame;
    try {
        const std::string init = sftp::encode_init();
        m_channel->write(init.data(), init.size(), deadline);
        while (!m_frames.next(frame)) {
            const std::span<char> room = m_frames.buffer();
            const std::size_t n = m_channel->read_some(room.data(), room.size(), deadline);
            if (n == 0)
                op.fail_timeout();
            m_frames.commit(n);
        }
    } catch (const SftpError&) {
        // Passed on unchanged; the last handler would turn it into a closed-session error.
        throw;
    } catch (const SshTimeoutError&) {
        op.fail_timeout();
    } catch (const std::exception& e) {
        throw SftpClosedError((op.prefix() + QStringLiteral(": ") + qs(e)).toStdString());
    }
    sftp::Version v;
    try {
        v = sftp::parse_version(frame);
    } catch (const sftp::SftpProtocolError& e) {
        op.fail_malformed(e.what());
    }
    // A server with a higher version is accepted, and the session then runs at sftp::VERSION.
    if (v.version < sftp::VERSION)
        op.fail_local(QStringLiteral("Unable to start SFTP: the server speaks version %1").arg(v.version));
    m_version = sftp::VERSION;
    m_extensions = std::move(v.extensions);
    QStringList names;
    for (const auto& [name, data] : m_extensions)
        names << QString::fromStdString(name);
    log().debug(QStringLiteral("SFTP version %1 (server %2), extensions: %3")
                    .arg(m_version)
                    .arg(v.version)
                    .arg(names.join(QStringLiteral(", "))));
}

void SftpClient::read_limits() {
    if (!has_extension(sftp::EXT_LIMITS))
        return;
    const Op op{QStringLiteral("Unable to start SFTP"), {}, nullptr};
    const sftp::Reply r = call(sftp::Request(sftp::FXP_EXTENDED).string(sftp::EXT_LIMITS).packet(), op);
    if (r.type != sftp::FXP_EXTENDED_REPLY)
        return; // a server that announces limits but does not answer keeps the defaults
    // The sizes can only shrink: with a current read size of 32768, a limit of 16384 is taken,
    // 65536 changes nothing, and 512 or 0 is ignored.
    const sftp::Limits l = op.expect(r, sftp::FXP_EXTENDED_REPLY, sftp::parse_limits);
    // Floors keep a bogus tiny limit from turning a transfer into millions of requests.
    if (l.max_read >= 1024)
        m_read_size = std::min<std::uint64_t>(m_read_size, l.max_read);
    if (l.max_write >= 1024)
        m_write_size = std::min<std::uint64_t>(m_write_size, l.max_write);
    log().debug(QStringLiteral("SFTP limits: packet %1, read %2, write %3, handles %4; using read %5, write %6")
                    .arg(l.max_packet)
                    .arg(l.max_read)
                    .arg(l.max_write)
                    .arg(l.max_handles)
                    .arg(m_read_size)
                    .arg(m_write_size));
}

bool SftpClient::has_extension(std::string_view name) const {
    return std::any_of(m_extensions.begin(), m_extensions.end(), [&](const auto& e) { return e.first == name; });
}

// --- the reader -----------------------------------------------------------------------

void SftpClient::reader_loop() {
    try {
        std::string frame;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_closed)
                    return;
            }
            const std::span<char> room = m_frames.buffer();
            const std::size_t n =
                m_channel->read_some(room.data(), room.size(), SftpByteChannel::Clock::now() + kReadSlice);
            // The slice passed without data, which is no error in an idle session; the loop goes
            // back to its m_closed check.
            if (n == 0)
                continue;
            m_frames.commit(n);
            // One read may complete several packets or none; an unfinished one stays in m_frames
            // until more bytes arrive.
            while (m_frames.next(frame))
                dispatch(sftp::parse_reply(std::move(frame)));
        }
    } catch (const sftp::SftpProtocolError& e) {
        shut(QStringLiteral("the server sent a malformed packet (%1)").arg(qs(e)));
    } catch (const std::exception& e) {
        // The channel error caused by close() lands here too, but shut() then finds m_closed set
        // and returns, so a deliberate close is not logged as a loss.
        shut(qs(e));
    }
}

// Runs on the reader thread. The entry leaves the table with its first reply, so a second one with
// the same id is dropped. The local shared_ptr keeps the Pending alive past the erase.
void SftpClient::dispatch(sftp::Reply reply) {
    std::lock_guard lock(m_mutex);
    const auto it = m_pending.find(reply.id);
    if (it == m_pending.end())
        return; // a reply to a request its caller gave up on
    const std::shared_ptr<Pending> p = it->second;
    m_pending.erase(it);
    // The caller gave up, yet the server may have opened a handle. It is only noted here and the
    // next send() writes the close, so the reader thread never writes to the channel.
    if (p->abandoned) {
        if (reply.type == sftp::FXP_HANDLE) {
            try {
                m_orphans.push_back(sftp::parse_handle(reply.body()));
            } catch (const sftp::SftpProtocolError&) {
            }
        }
        return;
    }
    p->reply = std::move(reply);
    p->cv.notify_all();
}

// The first call wins and its reason is kept; an empty reason marks a deliberate close. Entries
// stay in the table: their waiters wake, see m_closed and throw.
void SftpClient::shut(const QString& reason) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        m_close_reason = reason;
        for (auto& [id, p] : m_pending)
            p->cv.notify_all();
    }
    if (!reason.isEmpty())
        log().warning(QStringLiteral("SFTP session lost: %1").arg(reason));
    // Done after m_mutex is released, so woken callers are not held up by the transport. It also
    // makes a blocked read_some() or write() return.
    m_channel->close();
}

void SftpClient::close() {
    shut({});
    // The reader cannot join itself, hence the id test. After a lost connection shut() has nothing
    // left to do, but the finished thread must still be joined.
    if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id())
        m_reader.join();
}

bool SftpClient::is_closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

QString SftpClient::closed_reason() const { return m_close_reason; }

// --- sending and waiting --------------------------------------------------------------

SftpClient::Ticket SftpClient::send(std::string packet, const Op& op, std::size_t reserved, bool opens_handle,
                                    bool write) {
    auto p = std::make_shared<Pending>();
    p->opens_handle = opens_handle;
    std::vector<std::string> orphans;
    std::uint32_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            m_in_flight -= reserved;
            if (write)
                m_write_in_flight -= reserved;
            const QString reason = m_close_reason;
            if (reason.isEmpty())
                throw SftpClosedError("The SFTP session is closed");
            throw SftpClosedError((op.prefix() + QStringLiteral(": the connection was lost: ") + reason).toStdString());
        }
        while (m_pending.count(m_next_id) || m_next_id == 0)
            ++m_next_id;
        id = m_next_id++;
        m_pending.emplace(id, p);
        orphans.swap(m_orphans);
        for (std::string& h : orphans) {
            // Closes a handle whose opener gave up; the reply matches no one and is dropped.
            std::string close = sftp::Request(sftp::FXP_CLOSE).string(h).packet();
            while (m_pending.count(m_next_id) || m_next_id == 0)
                ++m_next_id;
            sftp::set_request_id(close, m_next_id++);
            h = std::move(close);
        }
    }
    Ticket ticket(this, id, std::move(p), reserved, write);
    sftp::set_request_id(packet, id);
    for (std::string& c : orphans)
        enqueue(std::move(c));
    enqueue(std::move(packet));
    return ticket;
}

// One thread at a time writes, as the channel demands. The others leave their packet in the outbox
// and return, possibly before it has been sent, so a return from here does not mean the bytes are
// out.
void SftpClient::enqueue(std::string packet) {
    std::unique_lock lock(m_write_mutex);
    m_outbox.push_back(std::move(packet));
    if (m_flushing)
        return; // the thread writing now takes this packet too
    m_flushing = true;
    while (!m_outbox.empty()) {
        std::vector<std::string> batch;
        batch.swap(m_outbox);
        // Unlocked during the write so that other threads can add packets, which the loop then
        // picks up. m_flushing stays set and keeps them from writing themselves.
        lock.unlock();
        write_batch(batch);
        lock.lock();
    }
    // write_batch() turns channel errors into shut() and does not throw them. An exception that
    // escaped it would leave m_flushing set, and later packets would never be written.
    m_flushing = false;
}

// Packets of 60, 60, 32000 and 60 bytes go out as three writes of 120, 32000 and 60 bytes. Each
// write gets a full timeout of its own.
void SftpClient::write_batch(std::vector<std::string>& batch) {
    if (is_closed())
        return;
    try {
        std::string small;
        auto flush_small = [&] {
            if (small.empty())
                return;
            m_channel->write(small.data(), small.size(), SftpByteChannel::Clock::now() + timeout());
            small.clear();
        };
        for (const std::string& packet : batch) {
            if (packet.size() < kCoalesceBelow) {
                small += packet;
                continue;
            }
            // The small packets collected so far came earlier in the outbox and must go out first.
            flush_small();
            m_channel->write(packet.data(), packet.size(), SftpByteChannel::Clock::now() + timeout());
        }
        flush_small();
    } catch (const SshTimeoutError&) {
        // Part of a packet may already be out, so nothing can follow on this stream and the
        // session ends. The error is not thrown here, since the batch may hold packets of other
        // threads; each caller learns of it in await().
        shut(QStringLiteral("the channel took no data in time"));
    } catch (const std::exception& e) {
        shut(qs(e));
    }
}

// Also false when the session is lost without a reply; await() reports that.
bool SftpClient::ready(const Ticket& ticket) const {
    std::lock_guard lock(m_mutex);
    return ticket.pending().reply.has_value();
}

sftp::Reply SftpClient::await(Ticket& ticket, const Op& op) {
    Pending& p = ticket.pending();
    // Declared before the lock and so destroyed after it. The hook's destructor takes the mutex of
    // the cancel mark, which cancel() holds while this hook takes m_mutex; unregistering with
    // m_mutex held could deadlock.
    const SftpCancel::Hook hook(op.cancel, [this, &p] {
        // With m_mutex held, the wake cannot fall between the waiter's check of the mark and its
        // wait, where it would be lost.
        std::lock_guard lock(m_mutex);
        p.cv.notify_all();
    });
    // Counted from this call, not from the send, so a request sent long before still gets the
    // whole timeout here.
    const auto deadline = SftpByteChannel::Clock::now() + timeout();
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Cancel first: a transfer whose replies are always ready still stops at once.
        if (op.cancel && op.cancel->is_cancelled()) {
            lock.unlock();
            op.fail_cancelled();
        }
        if (p.reply) {
            // Tells forget() that the caller has the reply and now answers for any handle in it.
            p.consumed = true;
            sftp::Reply r = std::move(*p.reply);
            p.reply.reset();
            return r;
        }
        // Checked after the reply, so an answer that came before the connection was lost is still
        // delivered.
        if (m_closed) {
            const QString reason = m_close_reason;
            lock.unlock();
            if (reason.isEmpty())
                throw SftpClosedError("The SFTP session is closed");
            throw SftpClosedError((op.prefix() + QStringLiteral(": the connection was lost: ") + reason).toStdString());
        }
        // If the reply or the loss of the session arrives just as the time runs out, the loop goes
        // round once more and handles that instead.
        if (p.cv.wait_until(lock, deadline) == std::cv_status::timeout && !p.reply && !m_closed) {
            lock.unlock();
            log().debug(QStringLiteral("SFTP request %1 timed out").arg(ticket.id()));
            op.fail_timeout();
        }
    }
}

void SftpClient::forget(Ticket& ticket) {
    std::lock_guard lock(m_mutex);
    Pending& p = ticket.pending();
    m_in_flight -= ticket.reserved();
    if (ticket.reserved_write())
        m_write_in_flight -= ticket.reserved();
    if (ticket.reserved() > 0)
        m_budget.notify_all();
    if (p.consumed)
        return;
    if (p.reply) {
        // Answered but never looked at: a handle it opened is closed with the next send.
        if (p.opens_handle && p.reply->type == sftp::FXP_HANDLE) {
            try {
                m_orphans.push_back(sftp::parse_handle(p.reply->body()));
            } catch (const sftp::SftpProtocolError&) {
            }
        }
        return;
    }
    if (p.opens_handle)
        p.abandoned = true; // stays in the table until its reply comes
    else
        m_pending.erase(ticket.id());
}

bool SftpClient::reserve(std::size_t bytes, bool force, bool write) {
    std::lock_guard lock(m_mutex);
    if (!force && m_in_flight + bytes > m_options.max_in_flight)
        return false;
    // Beyond this the channel's queue could fill and make a sender wait where no cancel
    // mark reaches it; a transfer with nothing in flight still sends one write.
    if (!force && write && m_write_in_flight + bytes > kMaxWriteInFlight)
        return false;
    m_in_flight += bytes;
    if (write)
        m_write_in_flight += bytes;
    return true;
}

void SftpClient::release(std::size_t bytes, bool write) {
    std::lock_guard lock(m_mutex);
    m_in_flight -= bytes;
    if (write)
        m_write_in_flight -= bytes;
    m_budget.notify_all();
}

void SftpClient::reserve_waiting(std::size_t bytes, const Op& op) {
    const SftpCancel::Hook hook(op.cancel, [this] {
        std::lock_guard lock(m_mutex);
        m_budget.notify_all();
    });
    const auto deadline = SftpByteChannel::Clock::now() + timeout();
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (op.cancel && op.cancel->is_cancelled()) {
            lock.unlock();
            op.fail_cancelled();
        }
        // Nothing of anyone's in flight: this one goes, whatever its size.
        const bool alone = m_write_in_flight == 0;
        if (m_closed || alone ||
            (m_in_flight + bytes <= m_options.max_in_flight && m_write_in_flight + bytes <= kMaxWriteInFlight)) {
            m_in_flight += bytes;
            m_write_in_flight += bytes;
            return; // a closed session fails at the send, which gives the budget back
        }
        if (m_budget.wait_until(lock, deadline) == std::cv_status::timeout) {
            lock.unlock();
            op.fail_timeout();
        }
    }
}

// With 1 MiB allowed in flight, requests of 32 KiB give a window of 32. A request larger than the
// limit still gives 1, so a transfer can proceed, and a size of 0 is taken as 1 to avoid dividing
// by zero.
std::size_t SftpClient::max_window(std::size_t request_size) const {
    return std::max<std::size_t>(1, m_options.max_in_flight / std::max<std::size_t>(1, request_size));
}

// --- single requests ------------------------------------------------------------------

sftp::Reply SftpClient::call(std::string packet, const Op& op, bool opens_handle) {
    // Reserves no bytes, so max_in_flight does not hold back single requests while a transfer
    // runs.
    Ticket t = send(std::move(packet), op, 0, opens_handle);
    return await(t, op);
}

void SftpClient::call_ok(std::string packet, const Op& op) {
    const sftp::Reply r = call(std::move(packet), op);
    if (op.status_of(r) != sftp::FX_OK)
        op.fail_reply(r);
}

// The true marks the request as one that opens a handle: if the wait times out or is cancelled, a
// handle that arrives later is closed and does not stay open on the server.
SftpClient::Handle SftpClient::call_handle(std::string packet, const Op& op) {
    return op.expect(call(std::move(packet), op, true), sftp::FXP_HANDLE,
                     [](std::string_view body) { return Handle{sftp::parse_handle(body)}; });
}

SftpAttributes SftpClient::call_attrs(std::string packet, const Op& op) {
    return op.expect(call(std::move(packet), op), sftp::FXP_ATTRS, sftp::parse_attrs);
}

QString SftpClient::call_single_name(std::string packet, const Op& op) {
    const std::vector<SftpAttributes> names = op.expect(call(std::move(packet), op), sftp::FXP_NAME, sftp::parse_name);
    // A name reply can carry a whole list, but a request that comes through here has one answer,
    // so none or several names count as malformed.
    if (names.size() != 1)
        op.fail_malformed("expected one name");
    return names.front().filename;
}

void SftpClient::close_handle_detached(const Handle& handle) { close_quietly(handle); }

void SftpClient::remove_detached(const QString& path) {
    try {
        const Op op{QStringLiteral("Unable to remove"), path, nullptr};
        Ticket t = send(sftp::Request(sftp::FXP_REMOVE).string(utf8(path)).packet(), op);
    } catch (const SftpError&) {
    }
}

void SftpClient::close_quietly(const Handle& handle) {
    // Fire and forget: the reply is dropped; nothing here waits for the server.
    try {
        const Op op{QStringLiteral("Unable to close"), {}, nullptr};
        Ticket t = send(sftp::Request(sftp::FXP_CLOSE).string(handle.bytes).packet(), op);
    } catch (const SftpError&) {
    }
}

// Fails before anything is sent, with the SFTP status for an unsupported operation.
void SftpClient::require_extension(const char* name, const Op& op) const {
    if (!has_extension(name))
        op.fail_status(sftp::FX_OP_UNSUPPORTED);
}

// --- operations -----------------------------------------------------------------------

SftpClient::Handle SftpClient::open(const QString& path, std::uint32_t flags, std::uint32_t mode,
                                    const SftpCancel* cancel) {
    SftpAttributes attrs;
    // The mode matters for a file being created; without CREATE it is ignored and the attribute
    // record goes out empty.
    if (flags & CREATE)
        attrs.permissions = mode;
    return call_handle(sftp::Request(sftp::FXP_OPEN).string(utf8(path)).u32(flags).attrs(attrs).packet(),
                       {QStringLiteral("Unable to open"), path, cancel});
}

// Waits for the server's answer, unlike close_quietly(), so a failed close reaches the caller.
void SftpClient::close_handle(const Handle& handle, const SftpCancel* cancel) {
    call_ok(sftp::Request(sftp::FXP_CLOSE).string(handle.bytes).packet(),
            {QStringLiteral("Unable to close"), {}, cancel});
}

SftpAttributes SftpClient::fstat(const Handle& handle, const SftpCancel* cancel) {
    return call_attrs(sftp::Request(sftp::FXP_FSTAT).string(handle.bytes).packet(),
                      {QStringLiteral("Unable to stat"), {}, cancel});
}

void SftpClient::fsetstat(const Handle& handle, const SftpAttributes& attrs, const SftpCancel* cancel) {
    call_ok(sftp::Request(sftp::FXP_FSETSTAT).string(handle.bytes).attrs(attrs).packet(),
            {QStringLiteral("Unable to set attributes"), {}, cancel});
}

// Throws when the server has not announced the extension, so a caller never takes unsynced data
// for synced.
void SftpClient::fsync(const Handle& handle, const SftpCancel* cancel) {
    const Op op{QStringLiteral("Unable to sync"), {}, cancel};
    require_extension(sftp::EXT_FSYNC, op);
    call_ok(sftp::Request(sftp::FXP_EXTENDED).string(sftp::EXT_FSYNC).string(handle.bytes).packet(), op);
}

SftpAttributes SftpClient::stat(const QString& path, const SftpCancel* cancel) {
    return call_attrs(sftp::Request(sftp::FXP_STAT).string(utf8(path)).packet(),
                      {QStringLiteral("Unable to stat"), path, cancel});
}

// Describes a link itself, where stat() follows it to its target.
SftpAttributes SftpClient::lstat(const QString& path, const SftpCancel* cancel) {
    return call_attrs(sftp::Request(sftp::FXP_LSTAT).string(utf8(path)).packet(),
                      {QStringLiteral("Unable to stat"), path, cancel});
}

void SftpClient::setstat(const QString& path, const SftpAttributes& attrs, const SftpCancel* cancel) {
    call_ok(sftp::Request(sftp::FXP_SETSTAT).string(utf8(path)).attrs(attrs).packet(),
            {QStringLiteral("Unable to set attributes"), path, cancel});
}

QString SftpClient::realpath(const QString& path, const SftpCancel* cancel) {
    return call_single_name(sftp::Request(sftp::FXP_REALPATH).string(utf8(path)).packet(),
                            {QStringLiteral("Unable to resolve"), path, cancel});
}

void SftpClient::mkdir(const QString& path, std::uint32_t mode, const SftpCancel* cancel) {
    SftpAttributes attrs;
    attrs.permissions = mode;
    call_ok(sftp::Request(sftp::FXP_MKDIR).string(utf8(path)).attrs(attrs).packet(),
            {QStringLiteral("Unable to create directory"), path, cancel});
}

void SftpClient::rmdir(const QString& path, const SftpCancel* cancel) {
    call_ok(sftp::Request(sftp::FXP_RMDIR).string(utf8(path)).packet(),
            {QStringLiteral("Unable to remove directory"), path, cancel});
}

void SftpClient::remove(const QString& path, const SftpCancel* cancel) {
    call_ok(sftp::Request(sftp::FXP_REMOVE).string(utf8(path)).packet(),
            {QStringLiteral("Unable to remove"), path, cancel});
}

// In SFTP version 3 a rename onto an existing name is an error; posix_rename() is the call that
// replaces the target. A failure names the old path.
void SftpClient::rename(const QString& from, const QString& to, const SftpCancel* cancel) {
    call_ok(sftp::Request(sftp::FXP_RENAME).string(utf8(from)).string(utf8(to)).packet(),
            {QStringLiteral("Unable to rename"), from, cancel});
}

void SftpClient::posix_rename(const QString& from, const QString& to, const SftpCancel* cancel) {
    const Op op{QStringLiteral("Unable to rename"), from, cancel};
    require_extension(sftp::EXT_POSIX_RENAME, op);
    call_ok(
        sftp::Request(sftp::FXP_EXTENDED).string(sftp::EXT_POSIX_RENAME).string(utf8(from)).string(utf8(to)).packet(),
        op);
}

QString SftpClient::readlink(const QString& path, const SftpCancel* cancel) {
    return call_single_name(sftp::Request(sftp::FXP_READLINK).string(utf8(path)).packet(),
                            {QStringLiteral("Unable to read link"), path, cancel});
}

void SftpClient::symlink(const QString& target, const QString& link_path, const SftpCancel* cancel) {
    // OpenSSH's sftp-server takes the two paths in the reverse of the draft's order
    // (target first), and every client that talks to it follows that.
    call_ok(sftp::Request(sftp::FXP_SYMLINK).string(utf8(target)).string(utf8(link_path)).packet(),
            {QStringLiteral("Unable to create link"), link_path, cancel});
}

// The existing file goes first and the new name second, as in symlink(), while a failure names the
// new link.
void SftpClient::hardlink(const QString& target, const QString& link_path, const SftpCancel* cancel) {
    const Op op{QStringLiteral("Unable to create link"), link_path, cancel};
    require_extension(sftp::EXT_HARDLINK, op);
    call_ok(sftp::Request(sftp::FXP_EXTENDED)
                .string(sftp::EXT_HARDLINK)
                .string(utf8(target))
                .string(utf8(link_path))
                .packet(),
            op);
}

// A successful answer is an extended reply, not a plain status, and parse_statvfs reads its body.
sftp::Statvfs SftpClient::statvfs(const QString& path, const SftpCancel* cancel) {
    const Op op{QStringLiteral("Unable to query the file system of"), path, cancel};
    require_extension(sftp::EXT_STATVFS, op);
    return op.expect(call(sftp::Request(sftp::FXP_EXTENDED).string(sftp::EXT_STATVFS).string(utf8(path)).packet(), op),
                     sftp::FXP_EXTENDED_REPLY, sftp::parse_statvfs);
}

// As with open(), the caller has to give the handle back through close_handle() or
// close_quietly().
SftpClient::Handle SftpClient::opendir(const QString& path, const SftpCancel* cancel) {
    return call_handle(sftp::Request(sftp::FXP_OPENDIR).string(utf8(path)).packet(),
                       {QStringLiteral("Unable to list"), path, cancel});
}

} // namespace orben
