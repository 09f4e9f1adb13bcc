/*
 * Turns integers, strings and attribute records into big-endian bytes and back. The writer appends
 * to one growing string, while the reader moves a position through a view it does not own and
 * takes its bytes through one checked function. The attribute record has the same field order in
 * both directions, so a change to one side needs the same change on the other.
 */
#include "client/connection/sftp/sftp_wire.h"

#include "client/connection/sftp/sftp_protocol.h"

namespace orben::sftp {

void put_u32(char* at, std::uint32_t v) {
    at[0] = char(v >> 24);
    at[1] = char(v >> 16);
    at[2] = char(v >> 8);
    at[3] = char(v);
}

std::uint32_t get_u32(const char* at) {
    // Read as unsigned char, because a signed char holding 0xff would widen to 0xffffffff and
    // overwrite the higher bytes.
    const auto* p = reinterpret_cast<const unsigned char*>(at);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

void WireWriter::u32(std::uint32_t v) {
    char b[4];
    put_u32(b, v);
    m_out.append(b, 4);
}

void WireWriter::u64(std::uint64_t v) {
    u32(std::uint32_t(v >> 32));
    u32(std::uint32_t(v));
}

void WireWriter::string(std::string_view v) {
    u32(std::uint32_t(v.size()));
    m_out.append(v);
}

void WireWriter::attrs(const SftpAttributes& a) {
    const bool times = a.atime || a.mtime;
    std::uint32_t flags = 0;
    if (a.size)
        flags |= ATTR_SIZE;
    // uid and gid share one flag on the wire, so a record that has only one of them sends neither.
    if (a.uid && a.gid)
        flags |= ATTR_UIDGID;
    if (a.permissions)
        flags |= ATTR_PERMISSIONS;
    if (times)
        flags |= ATTR_ACMODTIME;
    u32(flags);
    if (a.size)
        u64(*a.size);
    if (flags & ATTR_UIDGID) {
        u32(*a.uid);
        u32(*a.gid);
    }
    if (a.permissions)
        u32(*a.permissions);
    if (times) {
        u32(std::uint32_t(a.atime.value_or(*a.mtime)));
        u32(std::uint32_t(a.mtime.value_or(*a.atime)));
    }
}

std::string_view WireReader::take(std::size_t n) {
    // Comparing with what is left avoids the sum m_pos + n, which could wrap for a huge n.
    if (n > left())
        throw SftpProtocolError("truncated SFTP packet");
    const std::string_view v = m_in.substr(m_pos, n);
    m_pos += n;
    return v;
}

std::uint8_t WireReader::u8() { return std::uint8_t(take(1)[0]); }

std::uint32_t WireReader::u32() { return get_u32(take(4).data()); }

std::uint64_t WireReader::u64() {
    // The high half needs its own statement: the operands of | have no fixed order of evaluation,
    // and both calls move m_pos.
    const std::uint64_t hi = u32();
    return hi << 32 | u32();
}

std::string_view WireReader::string() { return take(u32()); }

SftpAttributes WireReader::attrs() {
    SftpAttributes a;
    const std::uint32_t flags = u32();
    if (flags & ATTR_SIZE)
        a.size = u64();
    if (flags & ATTR_UIDGID) {
        a.uid = u32();
        a.gid = u32();
    }
    if (flags & ATTR_PERMISSIONS)
        a.permissions = u32();
    if (flags & ATTR_ACMODTIME) {
        a.atime = u32();
        a.mtime = u32();
    }
    if (flags & ATTR_EXTENDED) {
        // Extended attributes are skipped; each pair holds two strings of at least four
        // bytes, which bounds the count by what is left.
        const std::uint32_t count = u32();
        // With 20 bytes left at most 2 pairs fit, so a count of 3 is refused before the loop
        // starts.
        if (count > left() / 8)
            throw SftpProtocolError("SFTP attribute record with too many extensions");
        for (std::uint32_t i = 0; i < count; ++i) {
            (void)string();
            (void)string();
        }
    }
    return a;
}

} // namespace orben::sftp
