// The strict dotted-quad reader behind the packet's addresses: it must never crash, and
// whatever it accepts must print back to the very same text.
#include "client/packet/packet.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace orben;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto bytes = parse_ipv4(text);
    if (!bytes)
        return 0;
    std::string back;
    for (int i = 0; i < 4; ++i)
        back += (i ? "." : "") + std::to_string((*bytes)[i]);
    if (QByteArrayView(back.data(), static_cast<qsizetype>(back.size())) != text)
        std::abort();
    return 0;
}
