// sha256sum's output as the transfer window's Verify reads it, on arbitrary bytes: it never
// crashes, and a digest it finds is 32 bytes whose hex form leads the output's first line.
#include "client/file_transfer/checksum.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray output(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto digest = orben::parse_sha256sum(output);
    if (!digest)
        return 0;
    if (digest->size() != 32 || !output.trimmed().toLower().startsWith(digest->toHex()))
        std::abort();
    return 0;
}
