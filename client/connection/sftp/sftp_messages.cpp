/*
 * Builds SFTP request packets, decodes reply bodies and cuts the incoming byte stream into frames.
 * A request is written with placeholders for length and id; the length is filled in when the
 * packet is finished, the id when it is sent. Incoming bytes pass through FrameReader, which
 * queues whole frames without their length field; parse_reply then takes type and id off, and the
 * parser for that type reads the body. Only FrameReader keeps state between calls, so the rest can
 * be used in any order.
 */
#include "client/connection/sftp/sftp_messages.h"

#include "client/connection/sftp/sftp_protocol.h"

#include <algorithm>
#include <cstring>

namespace orben::sftp {
namespace {

// Bytes that are not valid UTF-8 become replacement characters.
QString text(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }

// Called last by the parsers of fixed layouts. parse_version does without it, as its loop runs to
// the end anyway.
void expect_end(const WireReader& r) {
    if (!r.at_end())
        throw SftpProtocolError("trailing bytes in an SFTP reply");
}

// Offsets in a packet: length(4) type(1) id(4).
constexpr std::size_t kIdAt = 5;
constexpr std::size_t kHeader = 9;

} // namespace

// The placeholders take up their space now, so fields appended later already sit at their final
// offsets.
Request::Request(std::uint8_t type) {
    m_w.u32(0); // length, set by packet()
    m_w.u8(type);
    m_w.u32(0); // request id
}

// Moves the bytes out, so a Request yields one packet. The length field does not count itself: a
// request without fields is 9 bytes long and says 5.
std::string Request::packet() {
    std::string out = std::move(m_w.bytes());
    put_u32(out.data(), std::uint32_t(out.size() - 4));
    return out;
}

std::string encode_init() {
    WireWriter w;
    // One byte of type and four of version. Request is not used because it would insert an id.
    w.u32(5);
    w.u8(FXP_INIT);
    w.u32(VERSION);
    return std::move(w.bytes());
}

std::string encode_write(std::string_view handle, std::uint64_t offset, std::size_t size) {
    std::string out = Request(FXP_WRITE).string(handle).u64(offset).u32(std::uint32_t(size)).packet();
    out.resize(out.size() + size);
    // packet() set the length before the data was added, so it is set again. With a 4-byte handle
    // and a size of 100 the packet has 129 bytes and the field says 125.
    put_u32(out.data(), std::uint32_t(out.size() - 4));
    return out;
}

// size must be the data size the packet has now; the pointer holds until the packet is resized.
char* write_data(std::string& packet, std::size_t size) { return packet.data() + packet.size() - size; }

void shrink_write(std::string& packet, std::size_t size) {
    // The data length stands behind the handle's length, the handle and the 8-byte offset: at 9 +
    // 4 + 4 + 8 = 25 for a 4-byte handle.
    const std::size_t old = get_u32(packet.data() + kHeader + 4 + get_u32(packet.data() + kHeader) + 8);
    if (size > old)
        throw std::logic_error("shrink_write cannot grow a packet");
    // Cuts from the end, so the first size bytes of data stay. Both the packet length and the data
    // length must then follow.
    packet.resize(packet.size() - (old - size));
    put_u32(packet.data(), std::uint32_t(packet.size() - 4));
    put_u32(packet.data() + kHeader + 4 + get_u32(packet.data() + kHeader) + 8, std::uint32_t(size));
}

// Not for the INIT packet, which has its version at this place.
void set_request_id(std::string& packet, std::uint32_t id) { put_u32(packet.data() + kIdAt, id); }

Reply parse_reply(std::string frame) {
    // Type and id take 5 bytes; this check is also what lets Reply::body() cut them off without
    // going out of range.
    if (frame.size() < 5)
        throw SftpProtocolError("SFTP reply too short for its request id");
    Reply r;
    r.type = std::uint8_t(frame[0]);
    r.id = get_u32(frame.data() + 1);
    r.frame = std::move(frame);
    return r;
}

// Takes the whole frame, type included, as VERSION has no id and does not go through parse_reply.
Version parse_version(std::string_view frame) {
    WireReader r(frame);
    if (r.u8() != FXP_VERSION)
        throw SftpProtocolError("the server did not answer INIT with VERSION");
    Version v;
    v.version = r.u32();
    while (!r.at_end()) {
        const std::string_view name = r.string();
        const std::string_view data = r.string();
        v.extensions.emplace_back(std::string(name), std::string(data));
    }
    return v;
}

StatusReply parse_status(std::string_view body) {
    WireReader r(body);
    StatusReply s;
    s.code = r.u32();
    // Version 3 servers add an error message and a language tag; older ones do not.
    if (!r.at_end()) {
        s.message = std::string(r.string());
        if (!r.at_end())
            (void)r.string();
    }
    expect_end(r);
    return s;
}

std::string parse_handle(std::string_view body) {
    WireReader r(body);
    std::string h(r.string());
    expect_end(r);
    // SFTP allows a handle at most 256 bytes.
    if (h.empty() || h.size() > 256)
        throw SftpProtocolError("SFTP handle of a bad length");
    return h;
}

// The result points into body, so the reply's frame must outlive it.
std::string_view parse_data(std::string_view body) {
    WireReader r(body);
    const std::string_view data = r.string();
    expect_end(r);
    return data;
}

std::vector<SftpAttributes> parse_name(std::string_view body) {
    WireReader r(body);
    const std::uint32_t count = r.u32();
    // An entry holds at least two string lengths and the attribute flags.
    if (count > r.left() / 12)
        throw SftpProtocolError("SFTP name list longer than its packet");
    std::vector<SftpAttributes> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string_view name = r.string();
        const std::string_view longname = r.string();
        SftpAttributes a = r.attrs();
        a.filename = text(name);
        a.longname = text(longname);
        out.push_back(std::move(a));
    }
    expect_end(r);
    return out;
}

SftpAttributes parse_attrs(std::string_view body) {
    WireReader r(body);
    SftpAttributes a = r.attrs();
    expect_end(r);
    return a;
}

Limits parse_limits(std::string_view body) {
    WireReader r(body);
    Limits l;
    l.max_packet = r.u64();
    l.max_read = r.u64();
    l.max_write = r.u64();
    l.max_handles = r.u64();
    expect_end(r);
    return l;
}

Statvfs parse_statvfs(std::string_view body) {
    WireReader r(body);
    Statvfs s;
    // The list follows the order of the fields on the wire; changing it would put values into the
    // wrong members.
    for (std::uint64_t* f : {&s.bsize, &s.frsize, &s.blocks, &s.bfree, &s.bavail, &s.files, &s.ffree, &s.favail,
                             &s.fsid, &s.flag, &s.namemax})
        *f = r.u64();
    expect_end(r);
    return s;
}

// --- FrameReader ----------------------------------------------------------------------

std::span<char> FrameReader::buffer() {
    // A large frame under way is read into its own storage, saving a copy per byte.
    if (m_in_body && m_body.size() - m_body_have >= kScratch) {
        m_direct = true;
        // Exactly the rest of this frame, so a read into it cannot swallow the start of the next
        // one.
        return {m_body.data() + m_body_have, m_body.size() - m_body_have};
    }
    m_direct = false;
    return {m_scratch.data(), m_scratch.size()};
}

// Must follow the buffer() call whose room was filled, since m_direct tells where the bytes are.
void FrameReader::commit(std::size_t n) {
    if (m_direct) {
        m_direct = false;
        m_body_have += n;
        if (m_body_have == m_body.size()) {
            m_done.push_back(std::move(m_body));
            // A moved-from string has an unspecified value, so it is emptied explicitly.
            m_body.clear();
            m_in_body = false;
        }
        return;
    }
    // Scratch bytes may hold the end of one frame, several whole ones and the start of another;
    // consume sorts them out.
    consume(m_scratch.data(), n);
}

void FrameReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::span<char> room = buffer();
        const std::size_t n = std::min(room.size(), bytes.size());
        std::memcpy(room.data(), bytes.data(), n);
        commit(n);
        bytes.remove_prefix(n);
    }
}

void FrameReader::consume(const char* data, std::size_t n) {
    while (n > 0) {
        if (!m_in_body) {
            // The 4-byte length may itself arrive in pieces, so what has come so far is kept in
            // m_header between calls.
            const std::size_t take = std::min(n, 4 - m_header_have);
            std::memcpy(m_header + m_header_have, data, take);
            m_header_have += take;
            data += take;
            n -= take;
            if (m_header_have < 4)
                return;
            m_header_have = 0;
            const std::uint32_t length = get_u32(m_header);
            // Tested before the body is allocated. A length of 0 would also leave a body that no
            // further byte completes.
            if (length == 0 || length > MAX_REPLY)
                throw SftpProtocolError("SFTP packet length out of bounds");
            m_body.assign(length, '\0');
            m_body_have = 0;
            m_in_body = true;
            continue;
        }
        const std::size_t take = std::min(n, m_body.size() - m_body_have);
        std::memcpy(m_body.data() + m_body_have, data, take);
        m_body_have += take;
        data += take;
        n -= take;
        if (m_body_have == m_body.size()) {
            m_done.push_back(std::move(m_body));
            m_body.clear();
            m_in_body = false;
        }
    }
}

// Frames come out in the order they were completed; when there is none, frame is left untouched.
bool FrameReader::next(std::string& frame) {
    if (m_done.empty())
        return false;
    frame = std::move(m_done.front());
    m_done.pop_front();
    return true;
}

} // namespace orben::sftp
