// Small files of SftpClient: the requests on an open handle that do not wait for each
// other's answers go out together.
#include "client/connection/sftp/sftp_client.h"

#include "client/connection/sftp/sftp_client_internal.h"
#include "client/connection/sftp/sftp_protocol.h"

#include <cstring>

namespace orben {
namespace {

// Reads or writes a whole small file on one handle, and ends larger uploads. Each function opens
// first where it must, since the later requests carry the handle, then sends those together and
// takes their replies in the order sent. Statuses are judged only after the replies are in, so by
// then a failed step has not kept the close from going out. The test below decides whether an
// FSETSTAT is worth sending: a size of 0 counts as set, but a uid without a gid, or the reverse,
// does not.
[[nodiscard]] bool sets_anything(const SftpAttributes& a) {
    return a.size || (a.uid && a.gid) || a.permissions || a.atime || a.mtime;
}

} // namespace

void SftpClient::close_with(const Handle& handle, const QString& path, const SftpAttributes& attrs,
                            const SftpCancel* cancel) {
    if (!sets_anything(attrs)) {
        close_handle(handle, cancel);
        return;
    }
    const Op set_op{QStringLiteral("Unable to set attributes of"), path, cancel};
    const Op close_op{QStringLiteral("Unable to close"), path, cancel};
    Ticket set = send(sftp::Request(sftp::FXP_FSETSTAT).string(handle.bytes).attrs(attrs).packet(), set_op);
    Ticket close = send(sftp::Request(sftp::FXP_CLOSE).string(handle.bytes).packet(), close_op);
    // Both replies are awaited before either status is checked, so a refused FSETSTAT is reported
    // only after the close has been answered.
    const sftp::Reply set_reply = await(set, set_op);
    const sftp::Reply close_reply = await(close, close_op);
    if (set_op.status_of(set_reply) != sftp::FX_OK)
        set_op.fail_reply(set_reply);
    if (close_op.status_of(close_reply) != sftp::FX_OK)
        close_op.fail_reply(close_reply);
}

std::string SftpClient::read_small(const QString& path, std::uint64_t expected, const SftpCancel* cancel) {
    const Op op{QStringLiteral("Unable to read"), path, cancel};
    // The bound is strict because one extra byte is requested: with a read size of 258048, an
    // expected 258047 asks for exactly 258048. Failing here, before the open, leaves no handle to
    // close.
    if (expected >= m_read_size)
        op.fail_local(QStringLiteral("%1: too large to read in one request").arg(path));
    const Handle handle = open(path, READ, 0, cancel);
    // One byte more than expected: a file that grew says so without another request.
    const auto length = std::uint32_t(expected + 1);
    Ticket read = send(sftp::Request(sftp::FXP_READ).string(handle.bytes).u64(0).u32(length).packet(), op);
    Ticket close = send(sftp::Request(sftp::FXP_CLOSE).string(handle.bytes).packet(), op);
    const sftp::Reply data = await(read, op);
    const sftp::Reply closed = await(close, op);
    std::string content;
    // An empty file answers with EOF: expected 0 asks for 1 byte at offset 0, and the result is an
    // empty string, not an error.
    if (data.type == sftp::FXP_STATUS) {
        if (op.status_of(data) != sftp::FX_EOF)
            op.fail_reply(data);
    } else {
        const std::string_view bytes = op.expect(data, sftp::FXP_DATA, sftp::parse_data);
        if (bytes.size() > length)
            op.fail_malformed("more data than asked for");
        content.assign(bytes);
    }
    if (op.status_of(closed) != sftp::FX_OK)
        op.fail_reply(closed);
    return content;
}

void SftpClient::write_small(const QString& path, std::string_view data, const SftpAttributes& attrs,
                             std::uint32_t mode, const SftpCancel* cancel) {
    const Op op{QStringLiteral("Unable to write"), path, cancel};
    // Checked before the open, whose TRUNCATE would already have emptied an existing file.
    if (data.size() > m_write_size)
        op.fail_local(QStringLiteral("%1: too large to write in one request").arg(path));
    const Handle handle = open(path, WRITE | CREATE | TRUNCATE, mode, cancel);
    std::optional<Ticket> write;
    try {
        // Empty data needs no write, as the truncating open already leaves an empty file.
        if (!data.empty()) {
            reserve_waiting(data.size(), op);
            std::string packet = sftp::encode_write(handle.bytes, 0, data.size());
            std::memcpy(sftp::write_data(packet, data.size()), data.data(), data.size());
            // The ticket takes over the reserved bytes, so the size and the write flag must match
            // the reservation above.
            write.emplace(send(std::move(packet), op, data.size(), false, true));
        }
    } catch (...) {
        close_quietly(handle); // the open went through: its handle is not left behind
        throw;
    }
    const Op set_op{QStringLiteral("Unable to set attributes of"), path, cancel};
    std::optional<Ticket> set;
    // Goes after the write, so that the write cannot change the times set here.
    if (sets_anything(attrs))
        set.emplace(send(sftp::Request(sftp::FXP_FSETSTAT).string(handle.bytes).attrs(attrs).packet(), set_op));
    const Op close_op{QStringLiteral("Unable to close"), path, cancel};
    Ticket close = send(sftp::Request(sftp::FXP_CLOSE).string(handle.bytes).packet(), close_op);
    // Every answer is taken before the first failure is reported, in the order sent.
    std::optional<sftp::Reply> written, attributes;
    if (write)
        written = await(*write, op);
    if (set)
        attributes = await(*set, set_op);
    const sftp::Reply closed = await(close, close_op);
    // With several failures the earliest request wins: a failed write hides a failed close. An
    // absent reply means that step was never sent.
    if (written && op.status_of(*written) != sftp::FX_OK)
        op.fail_reply(*written);
    if (attributes && set_op.status_of(*attributes) != sftp::FX_OK)
        set_op.fail_reply(*attributes);
    if (close_op.status_of(closed) != sftp::FX_OK)
        close_op.fail_reply(closed);
}

} // namespace orben
