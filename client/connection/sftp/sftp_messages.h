#pragma once
// The SFTP v3 messages the client sends and the replies it understands.
//
// Requests are built whole, with the request id left 0; the client sets it with
// set_request_id() when it sends the packet. Replies arrive as frames (a packet without its
// length field) from SftpFrameReader; parse_reply() splits type, id and body, and the
// parse_* functions decode a body, raising SftpProtocolError on anything malformed.
#include "client/connection/sftp/sftp_attributes.h"
#include "client/connection/sftp/sftp_wire.h"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orben::sftp {

class Request {
public:
    explicit Request(std::uint8_t type);
    Request& u32(std::uint32_t v) {
        m_w.u32(v);
        return *this;
    }
    Request& u64(std::uint64_t v) {
        m_w.u64(v);
        return *this;
    }
    Request& string(std::string_view v) {
        m_w.string(v);
        return *this;
    }
    Request& attrs(const SftpAttributes& a) {
        m_w.attrs(a);
        return *this;
    }
    // The finished packet, length field included.
    [[nodiscard]] std::string packet();

private:
    WireWriter m_w;
};

// INIT carries the version instead of a request id.
[[nodiscard]] std::string encode_init();
// A WRITE packet with room for size bytes of data at its end, to be filled in place (the
// caller may shrink the data with shrink_write()).
[[nodiscard]] std::string encode_write(std::string_view handle, std::uint64_t offset, std::size_t size);
void shrink_write(std::string& packet, std::size_t size);
[[nodiscard]] char* write_data(std::string& packet, std::size_t size);
void set_request_id(std::string& packet, std::uint32_t id);

// A reply frame: every reply but VERSION has a request id after its type.
struct Reply {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::string frame; // type, id and body
    [[nodiscard]] std::string_view body() const { return std::string_view(frame).substr(5); }
};
[[nodiscard]] Reply parse_reply(std::string frame);

struct Version {
    std::uint32_t version = 0;
    std::vector<std::pair<std::string, std::string>> extensions; // name, data
};
[[nodiscard]] Version parse_version(std::string_view frame);

struct StatusReply {
    std::uint32_t code = 0;
    std::string message; // the server's text, may be empty
};
[[nodiscard]] StatusReply parse_status(std::string_view body);
[[nodiscard]] std::string parse_handle(std::string_view body);
[[nodiscard]] std::string_view parse_data(std::string_view body);
// NAME: every entry with filename, longname and attributes.
[[nodiscard]] std::vector<SftpAttributes> parse_name(std::string_view body);
[[nodiscard]] SftpAttributes parse_attrs(std::string_view body);

// limits@openssh.com; 0 means "no limit given".
struct Limits {
    std::uint64_t max_packet = 0, max_read = 0, max_write = 0, max_handles = 0;
};
[[nodiscard]] Limits parse_limits(std::string_view body);

// statvfs@openssh.com, as statvfs(3).
struct Statvfs {
    std::uint64_t bsize = 0, frsize = 0, blocks = 0, bfree = 0, bavail = 0, files = 0, ffree = 0, favail = 0, fsid = 0,
                  flag = 0, namemax = 0;
};
[[nodiscard]] Statvfs parse_statvfs(std::string_view body);

// Splits a byte stream into frames. Bytes go in through buffer()/commit() (so a large
// frame is read straight into its own storage) or feed(); a length of 0 or above MAX_REPLY
// raises SftpProtocolError, after which the stream cannot be resynchronised.
class FrameReader {
public:
    // Room for the next bytes; commit() says how many were written there.
    [[nodiscard]] std::span<char> buffer();
    void commit(std::size_t n);
    void feed(std::string_view bytes);
    // The next complete frame, if any.
    [[nodiscard]] bool next(std::string& frame);

private:
    void consume(const char* data, std::size_t n);
    static constexpr std::size_t kScratch = 64 * 1024;
    std::string m_scratch = std::string(kScratch, '\0');
    char m_header[4] = {};
    std::size_t m_header_have = 0;
    std::string m_body; // frame under construction
    std::size_t m_body_have = 0;
    bool m_in_body = false;
    bool m_direct = false; // buffer() handed out m_body
    std::deque<std::string> m_done;
};

} // namespace orben::sftp
