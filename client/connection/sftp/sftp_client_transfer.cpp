// The pipelined parts of SftpClient: reads, writes, whole files and listings.
#include "client/connection/sftp/sftp_client.h"

#include "client/connection/sftp/sftp_client_internal.h"
#include "client/connection/sftp/sftp_protocol.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>

namespace orben {
namespace {

// The largest 64-bit value, so an open-ended read needs no branch of its own: the distance to it
// stays larger than one read until an EOF reply puts a real end in its place.
constexpr std::uint64_t kToEnd = std::numeric_limits<std::uint64_t>::max();

// The length field on the wire is 32 bits wide, so length must fit into it; pipelined_read asks
// for at most m_read_size at once.
std::string read_request(const std::string& handle, std::uint64_t offset, std::size_t length) {
    return sftp::Request(sftp::FXP_READ).string(handle).u64(offset).u32(std::uint32_t(length)).packet();
}

// A range still to be read.
struct Range {
    std::uint64_t offset;
    std::size_t length;
};

} // namespace

// Reads [offset, end) (end kToEnd: up to the end of the file) and returns where the data
// ended. Replies are taken oldest first; a short read asks again for the rest of its
// range, EOF stops at its offset. The window of requests grows by one each time the
// oldest reply had not arrived yet, i.e. the pipe was not yet full.
std::uint64_t SftpClient::pipelined_read(const Handle& handle, std::uint64_t offset, std::uint64_t end,
                                         const Sink& sink, const std::function<void(std::uint64_t)>& moved,
                                         const Op& op) {
    // Requests sent and not yet answered, oldest at the front, each with the range it covers.
    std::deque<Slot> flight;
    std::deque<Range> again; // remainders of short reads
    std::uint64_t next = offset;
    // The lowest end known so far. It starts at the caller's bound and only ever goes down.
    std::uint64_t eof = end;
    std::uint64_t got = 0;
    // At least 1: with a window of 0 nothing would be sent, and the empty flight would end the
    // loop as if the read were complete.
    std::size_t window = std::max<std::size_t>(1, m_options.initial_window);
    const std::size_t window_cap = max_window(m_read_size);
    for (;;) {
        while (flight.size() < window) {
            // Remainders at or past the end have nothing left to fetch. Only the front is checked;
            // one further back is dropped once it gets there.
            while (!again.empty() && again.front().offset >= eof)
                again.pop_front();
            Range r{};
            if (!again.empty())
                r = again.front();
            else if (next < eof)
                r = {next, std::size_t(std::min<std::uint64_t>(m_read_size, eof - next))};
            else
                break;
            // Keeps the request from reaching past eof. Both sources of r start below eof at this
            // point, so the subtraction cannot wrap.
            r.length = std::size_t(std::min<std::uint64_t>(r.length, eof - r.offset));
            // Asked before the range is taken from again or next, so a refusal leaves it in place
            // for a later round. A refusal with nothing in flight would end the read below, so
            // reserve is told whether that is the case.
            if (!reserve(r.length, flight.empty()))
                break;
            if (!again.empty())
                again.pop_front();
            else
                next += r.length;
            flight.push_back({send(read_request(handle.bytes, r.offset, r.length), op, r.length), r.offset, r.length});
        }
        // Nothing is in flight and nothing is left to ask for. With reads of 32768 on a file of
        // 40000 bytes, the second read brings 7232, its remainder at 40000 gets EOF, and 40000 is
        // returned although next has run past it.
        if (flight.empty())
            return std::min(eof, std::max(offset, next));
        Slot s = std::move(flight.front());
        flight.pop_front();
        // Has to come before await: afterwards the reply is there in either case and the window
        // would not grow.
        if (!ready(s.ticket) && window < window_cap)
            ++window;
        const sftp::Reply reply = await(s.ticket, op);
        if (reply.type == sftp::FXP_STATUS) {
            if (op.status_of(reply) != sftp::FX_EOF)
                op.fail_reply(reply);
            // Several requests past the end can each get EOF; the lowest offset counts. The loop
            // goes on, because earlier ranges may still have remainders to fetch.
            eof = std::min(eof, s.offset);
            continue;
        }
        const std::string_view data = op.expect(reply, sftp::FXP_DATA, sftp::parse_data);
        // Checked before sink sees the data: read() copies into a caller's buffer that has room
        // only for the range asked for.
        if (data.size() > s.length)
            op.fail_malformed("more data than asked for");
        if (data.empty()) {
            eof = std::min(eof, s.offset); // a server that says EOF this way
            continue;
        }
        if (s.offset >= eof)
            continue; // the file grew after its end was seen: keep the first view
        // No byte at or past eof reaches sink: with eof at 40000, 10000 bytes arriving at 32768
        // would be cut to 7232.
        const std::size_t keep = std::size_t(std::min<std::uint64_t>(data.size(), eof - s.offset));
        // Calls are not in file order: a remainder comes after later ranges, so a sink must go by
        // the offset it is given.
        sink(s.offset, data.substr(0, keep));
        got += keep;
        // If 32768 bytes were asked for at 0 and 20000 came, {20000, 12768} is queued and goes out
        // before new ranges.
        if (data.size() < s.length && s.offset + data.size() < eof)
            again.push_back({s.offset + data.size(), s.length - data.size()});
        if (moved)
            moved(got);
    }
}

// Writes what source yields, from offset on, with the writes in flight acknowledged oldest
// first; the window grows as for reads.
void SftpClient::pipelined_write(const Handle& handle, std::uint64_t offset, const Source& source,
                                 const std::function<void(std::uint64_t)>& moved, const Op& op) {
    std::deque<Slot> flight;
    std::uint64_t next = offset;
    std::uint64_t acked = 0;
    bool source_done = false;
    std::size_t window = std::max<std::size_t>(1, m_options.initial_window);
    const std::size_t window_cap = max_window(m_write_size);
    for (;;) {
        while (!source_done && flight.size() < window && reserve(m_write_size, flight.empty(), true)) {
            std::string packet = sftp::encode_write(handle.bytes, next, m_write_size);
            std::size_t n = 0;
            try {
                n = source(sftp::write_data(packet, m_write_size), m_write_size);
            } catch (...) {
                release(m_write_size, true);
                throw;
            }
            if (n == 0) {
                release(m_write_size, true);
                source_done = true;
                break;
            }
            if (n < m_write_size) {
                sftp::shrink_write(packet, n);
                release(m_write_size - n, true);
            }
            flight.push_back({send(std::move(packet), op, n, false, true), next, n});
            next += n;
        }
        if (flight.empty())
            return;
        Slot s = std::move(flight.front());
        flight.pop_front();
        if (!ready(s.ticket) && window < window_cap)
            ++window;
        const sftp::Reply reply = await(s.ticket, op);
        if (op.status_of(reply) != sftp::FX_OK)
            op.fail_reply(reply);
        acked += s.length;
        if (!moved)
            continue;
        try {
            moved(acked);
        } catch (...) {
            settle(flight, op);
            throw;
        }
    }
}

// A write stopped by its caller lets the writes still out land first: the caller may cut
// the file to what arrived, which must come after every write (another session's cut
// would otherwise be overtaken by them). A failed or cancelled wait ends the settling.
void SftpClient::settle(std::deque<Slot>& flight, const Op& op) {
    try {
        for (; !flight.empty(); flight.pop_front())
            (void)await(flight.front().ticket, op);
    } catch (...) {
    }
}

// Fills data through a copying sink and blocks until the range is complete. The result is below
// size when the file ends early, and 0 when offset is at or past its end.
std::size_t SftpClient::read(const Handle& handle, std::uint64_t offset, char* data, std::size_t size,
                             const SftpCancel* cancel) {
    if (size == 0)
        return 0;
    const Op op{QStringLiteral("Unable to read"), {}, cancel};
    const std::uint64_t end = pipelined_read(
        handle, offset, offset + size,
        [&](std::uint64_t at, std::string_view bytes) {
            // The difference turns the file offset into a buffer index, so pieces land correctly
            // in whatever order they come.
            std::memcpy(data + (at - offset), bytes.data(), bytes.size());
        },
        {}, op);
    return std::size_t(end - offset);
}

// Returns once every byte is acknowledged. 70000 bytes with a write size of 32768 go out as 32768,
// 32768 and 4464; the next call of the source yields 0 and ends the transfer.
void SftpClient::write(const Handle& handle, std::uint64_t offset, const char* data, std::size_t size,
                       const SftpCancel* cancel) {
    const Op op{QStringLiteral("Unable to write"), {}, cancel};
    std::size_t taken = 0;
    pipelined_write(
        handle, offset,
        [&](char* out, std::size_t room) {
            const std::size_t n = std::min(room, size - taken);
            std::memcpy(out, data + taken, n);
            taken += n;
            return n;
        },
        {}, op);
}

namespace {

// Closes the remote handle when a transfer ends by an exception, without waiting.
template <typename F>
struct OnUnwind {
    F f;
    // Cleared on success just before close_handle, so that an exception from that close does not
    // lead to a second one.
    bool armed = true;
    // A destructor is noexcept by default and this one may run during unwinding, so an exception
    // escaping f would terminate the program.
    ~OnUnwind() {
        if (armed)
            f();
    }
};
template <typename F>
OnUnwind(F) -> OnUnwind<F>;

QString local_error(const char* what, const QString& path, const QFile& f) {
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, local_file_error(f));
}

// Puts a reply's bytes at their offset of the local file (seeking only when the file is
// not there already); false when that fails. A short write (the disk filled up) is
// repeated for the rest, which then fails with the system's reason ("No space left on
// device") instead of none.
bool write_at(QFile& local, std::uint64_t at, std::string_view bytes) {
    if (std::uint64_t(local.pos()) != at && !local.seek(qint64(at)))
        return false;
    while (!bytes.empty()) {
        const qint64 n = local.write(bytes.data(), qint64(bytes.size()));
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

} // namespace

std::uint64_t SftpClient::get(const QString& remote_path, const QString& local_path, const Transfer& transfer) {
    const Op op{QStringLiteral("Unable to read"), remote_path, transfer.cancel};
    // Opened before the local file is touched, so a remote file that cannot be opened leaves the
    // local one neither created nor truncated.
    const Handle handle = open(remote_path, READ, 0, transfer.cancel);
    OnUnwind closer{[&] { close_quietly(handle); }};
    // Used for progress only, with 0 when the server gives no size. Where the download stops is
    // decided by the replies.
    const std::uint64_t total = fstat(handle, transfer.cancel).size.value_or(0);

    QFile local(local_path);
    // A resume needs ReadWrite because Qt truncates a file opened with WriteOnly alone.
    const auto mode = transfer.offset ? QIODevice::ReadWrite : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!local.open(mode | QIODevice::Unbuffered))
        op.fail_local(local_error("Unable to write", local_path, local));
    // ReadWrite creates a missing file, so resuming without a local file ends here as well, with a
    // size of 0.
    if (std::uint64_t(local.size()) < transfer.offset)
        op.fail_local(
            QStringLiteral("Unable to resume %1: the local file is shorter than the resume offset").arg(local_path));

    const auto sink = [&](std::uint64_t at, std::string_view bytes) {
        if (!write_at(local, at, bytes))
            op.fail_local(local_error("Unable to write", local_path, local));
    };
    const auto moved = [&](std::uint64_t n) {
        if (transfer.progress)
            transfer.progress(transfer.offset + n, total);
    };
    const std::uint64_t end = pipelined_read(handle, transfer.offset, kToEnd, sink, moved, op);
    // A resumed local file may have been longer than the remote one; the surplus is cut off so
    // that old bytes do not remain behind the new end.
    if (std::uint64_t(local.size()) > end && !local.resize(qint64(end)))
        op.fail_local(local_error("Unable to write", local_path, local));
    // Closing can itself fail, so the error is looked at afterwards and before the download counts
    // as done.
    local.close();
    if (local.error() != QFileDevice::NoError)
        op.fail_local(local_error("Unable to write", local_path, local));
    closer.armed = false;
    close_handle(handle, transfer.cancel);
    return end;
}

std::uint64_t SftpClient::put(const QString& local_path, const QString& remote_path, const Transfer& transfer,
                              const SftpAttributes& before_close) {
    const Op op{QStringLiteral("Unable to write"), remote_path, transfer.cancel};
    QFile local(local_path);
    if (!local.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        op.fail_local(local_error("Unable to read", local_path, local));
    const std::uint64_t total = std::uint64_t(local.size());
    if (transfer.offset > total || !local.seek(qint64(transfer.offset)))
        op.fail_local(
            QStringLiteral("Unable to resume %1: the local file is shorter than the resume offset").arg(local_path));

    const std::uint32_t flags = transfer.offset ? WRITE | CREATE : WRITE | CREATE | TRUNCATE;
    const Handle handle = open(remote_path, flags, 0644, transfer.cancel);
    OnUnwind closer{[&] { close_quietly(handle); }};
    std::uint64_t remote_size = 0;
    if (transfer.offset) {
        remote_size = fstat(handle, transfer.cancel).size.value_or(0);
        if (remote_size < transfer.offset)
            op.fail_local(QStringLiteral("Unable to resume %1: the remote file is shorter than the resume offset")
                              .arg(remote_path));
    }

    const auto source = [&](char* out, std::size_t room) {
        const qint64 n = local.read(out, qint64(room));
        if (n < 0)
            op.fail_local(local_error("Unable to read", local_path, local));
        return std::size_t(n);
    };
    const auto moved = [&](std::uint64_t n) {
        if (transfer.progress)
            transfer.progress(transfer.offset + n, total);
    };
    pipelined_write(handle, transfer.offset, source, moved, op);
    const std::uint64_t end = std::uint64_t(local.pos());
    if (remote_size > end) {
        SftpAttributes size;
        size.size = end;
        fsetstat(handle, size, transfer.cancel); // a resumed file that was longer keeps no stale tail
    }
    closer.armed = false;
    close_with(handle, remote_path, before_close, transfer.cancel);
    return end;
}

// Sends exactly [offset, end) from the same offsets of the local file; end must not lie below
// offset. The handle stays open for the caller.
void SftpClient::write_range(const Handle& handle, QFile& local, std::uint64_t offset, std::uint64_t end,
                             const std::function<void(std::uint64_t)>& moved, const SftpCancel* cancel) {
    const Op op{QStringLiteral("Unable to write"), {}, cancel};
    if (!local.seek(qint64(offset)))
        op.fail_local(local_error("Unable to read", local.fileName(), local));
    std::uint64_t pos = offset;
    const auto source = [&](char* out, std::size_t room) {
        const qint64 want = qint64(std::min<std::uint64_t>(room, end - pos));
        // Tested before reading, so that a finished range is not mistaken for the early end of the
        // file reported below.
        if (want == 0)
            return std::size_t(0);
        const qint64 n = local.read(out, want);
        if (n <= 0)
            op.fail_local(n < 0
                              ? local_error("Unable to read", local.fileName(), local)
                              : QStringLiteral("%1 ended early: it changed during the transfer").arg(local.fileName()));
        pos += std::uint64_t(n);
        return std::size_t(n);
    };
    pipelined_write(handle, offset, source, moved, op);
}

std::uint64_t SftpClient::read_range(const Handle& handle, QFile& local, std::uint64_t offset, std::uint64_t end,
                                     const std::function<void(std::uint64_t)>& moved, const SftpCancel* cancel) {
    const Op op{QStringLiteral("Unable to read"), {}, cancel};
    // A short read's rest arrives after later data: what moved reports is the part of the
    // range that has arrived without a gap, so that a range cut short keeps a clean prefix.
    std::uint64_t contiguous = offset;
    std::map<std::uint64_t, std::uint64_t> ahead; // start -> end of pieces past a gap
    const auto sink = [&](std::uint64_t at, std::string_view bytes) {
        if (!write_at(local, at, bytes))
            op.fail_local(local_error("Unable to write", local.fileName(), local));
        // With [0, 20000) and [32768, 65536) written, contiguous is 20000 and the second piece
        // waits in ahead. When [20000, 32768) arrives, contiguous moves to 32768 and the loop
        // below carries it on to 65536.
        if (at != contiguous) {
            ahead[at] = at + bytes.size();
            return;
        }
        contiguous += bytes.size();
        while (!ahead.empty() && ahead.begin()->first <= contiguous) {
            contiguous = std::max(contiguous, ahead.begin()->second);
            ahead.erase(ahead.begin());
        }
    };
    // The count passed in is ignored because it includes pieces past a gap. pipelined_read calls
    // sink first, so contiguous is up to date here.
    const auto in_order = [&](std::uint64_t) {
        if (moved)
            moved(contiguous - offset);
    };
    return pipelined_read(handle, offset, end, sink, in_order, op);
}

// --- directories ----------------------------------------------------------------------

std::vector<SftpAttributes> SftpClient::readdir(const Handle& handle, const SftpCancel* cancel) {
    const Op op{QStringLiteral("Unable to list"), {}, cancel};
    const sftp::Reply r = call(sftp::Request(sftp::FXP_READDIR).string(handle.bytes).packet(), op);
    // An empty list stands for the end of the directory; other statuses are left to op.expect.
    // Unlike listdir, this keeps the "." and ".." entries.
    if (r.type == sftp::FXP_STATUS && op.status_of(r) == sftp::FX_EOF)
        return {};
    return op.expect(r, sftp::FXP_NAME, sftp::parse_name);
}

void SftpClient::listdir(const QString& path, const std::function<void(std::vector<SftpAttributes>)>& batch,
                         const SftpCancel* cancel) {
    const Op op{QStringLiteral("Unable to list"), path, cancel};
    const Handle handle = opendir(path, cancel);
    OnUnwind closer{[&] { close_quietly(handle); }};
    // The server answers READDIRs of one handle in order, each with the next batch, so a
    // few can be in flight; the ones sent after the end get EOF.
    std::deque<Slot> flight;
    std::size_t window = 2;
    bool end = false;
    for (;;) {
        while (!end && flight.size() < window)
            flight.push_back({send(sftp::Request(sftp::FXP_READDIR).string(handle.bytes).packet(), op), 0, 0});
        if (flight.empty())
            break;
        Slot s = std::move(flight.front());
        flight.pop_front();
        // Grows from 2 up to 16, each time the oldest reply was still outstanding.
        if (!ready(s.ticket) && window < 16)
            ++window;
        const sftp::Reply r = await(s.ticket, op);
        if (r.type == sftp::FXP_STATUS && op.status_of(r) == sftp::FX_EOF) {
            // Stops further requests, while the loop goes on to await those in flight before the
            // handle is closed.
            end = true;
            continue;
        }
        std::vector<SftpAttributes> entries = op.expect(r, sftp::FXP_NAME, sftp::parse_name);
        std::erase_if(entries, [](const SftpAttributes& a) {
            return a.filename == QLatin1String(".") || a.filename == QLatin1String("..");
        });
        // An empty list is not passed on, for instance when a reply held only "." and "..", so
        // batch can rely on at least one entry.
        if (!end && !entries.empty())
            batch(std::move(entries));
    }
    closer.armed = false;
    close_handle(handle, cancel);
}

// Collects the batches in the order of arrival. If listing fails midway the exception passes
// through and the partial result is lost.
std::vector<SftpAttributes> SftpClient::listdir(const QString& path, const SftpCancel* cancel) {
    std::vector<SftpAttributes> all;
    listdir(
        path,
        [&](std::vector<SftpAttributes> part) {
            all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        },
        cancel);
    return all;
}

} // namespace orben
