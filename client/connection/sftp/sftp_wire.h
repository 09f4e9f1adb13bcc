#pragma once
// Encoding and bounded decoding of the SFTP wire types: byte, uint32, uint64, string and the
// attribute record. The reader checks every length against what is left, so a malformed
// packet raises SftpProtocolError and never reads past its end.
#include "client/connection/sftp/sftp_attributes.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orben::sftp {

// A packet that does not follow the protocol (too short, a length past its end, a reply
// of the wrong type).
class SftpProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WireWriter {
public:
    void u8(std::uint8_t v) { m_out.push_back(char(v)); }
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void string(std::string_view v);
    // The record's flags follow the fields that are set. Times go as a pair: a record with
    // only one of them sends that value for both.
    void attrs(const SftpAttributes& a);
    [[nodiscard]] std::string& bytes() { return m_out; }

private:
    std::string m_out;
};

class WireReader {
public:
    explicit WireReader(std::string_view in) : m_in(in) {}
    [[nodiscard]] std::uint8_t u8();
    [[nodiscard]] std::uint32_t u32();
    [[nodiscard]] std::uint64_t u64();
    // A view into the input; valid as long as the input is.
    [[nodiscard]] std::string_view string();
    // filename and longname are left empty.
    [[nodiscard]] SftpAttributes attrs();
    [[nodiscard]] std::size_t left() const { return m_in.size() - m_pos; }
    [[nodiscard]] bool at_end() const { return left() == 0; }

private:
    std::string_view take(std::size_t n);
    std::string_view m_in;
    std::size_t m_pos = 0;
};

void put_u32(char* at, std::uint32_t v);
[[nodiscard]] std::uint32_t get_u32(const char* at);

} // namespace orben::sftp
