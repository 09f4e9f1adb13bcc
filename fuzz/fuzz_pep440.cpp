// The version parser on arbitrary bytes: it never crashes, the normalised form of a version
// parses again to an equal version with the same normalised form.
#include "client/update/pep440.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto v = orben::pep440::parse(text);
    if (!v)
        return 0;
    const std::string normal = v->normalized();
    const auto again = orben::pep440::parse(normal);
    if (!again || again->normalized() != normal || orben::pep440::compare(*v, *again) != 0)
        std::abort();
    return 0;
}
