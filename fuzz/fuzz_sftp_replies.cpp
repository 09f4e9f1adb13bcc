// Feeds arbitrary bytes, as a server's stream, through the SFTP frame splitter and every
// reply parser. Malformed input must end in SftpProtocolError, never a crash or a read past
// the end; an attribute record that parses must survive an encode and a second parse.
#include "client/connection/sftp/sftp_messages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>

using namespace orben::sftp;

namespace {

template <typename F>
void tolerate(F&& f) {
    try {
        f();
    } catch (const SftpProtocolError&) {
    }
}

void attrs_round_trip(std::string_view body) {
    orben::SftpAttributes a;
    try {
        a = parse_attrs(body);
    } catch (const SftpProtocolError&) {
        return;
    }
    WireWriter w;
    w.attrs(a);
    if (parse_attrs(w.bytes()) != a)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    // The first byte picks the chunk size, so that frames also arrive split.
    const std::size_t chunk = size ? std::size_t(data[0]) + 1 : 1;
    FrameReader frames;
    try {
        for (std::size_t at = 0; at < in.size(); at += chunk)
            frames.feed(in.substr(at, chunk));
    } catch (const SftpProtocolError&) {
    }
    std::string frame;
    while (frames.next(frame)) {
        tolerate([&] { (void)parse_version(frame); });
        Reply r;
        try {
            r = parse_reply(frame);
        } catch (const SftpProtocolError&) {
            continue;
        }
        const std::string_view body = r.body();
        tolerate([&] { (void)parse_status(body); });
        tolerate([&] { (void)parse_handle(body); });
        tolerate([&] { (void)parse_data(body); });
        tolerate([&] { (void)parse_name(body); });
        tolerate([&] { (void)parse_limits(body); });
        tolerate([&] { (void)parse_statvfs(body); });
        attrs_round_trip(body);
    }
    // The raw input as one body, too: most of the parsers' paths start here.
    tolerate([&] { (void)parse_name(in); });
    attrs_round_trip(in);
    return 0;
}
