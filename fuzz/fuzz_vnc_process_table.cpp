// The process-table parsers on arbitrary listings: every line of the given uid is parsed, and
// a parsed line must hold what the listing format promises.
#include "client/connection/desktop/parsers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orben;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString listing = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString uid = listing.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    for (const QString& line : process_lines_of_uid(listing, uid)) {
        const XvncLine parsed = parse_xvnc_line(line);
        if (parsed.process.has_value() != (parsed.error == XvncLineError::NONE))
            std::abort();
        if (parsed.process && (parsed.process->port < 1 || parsed.process->port > 65535 ||
                               !is_desktop_name(parsed.process->display) || parsed.process->uid != uid))
            std::abort();
    }
    const int port = rfbport_from_listing(listing);
    if (port < 0 || port > 65535)
        std::abort();
    return 0;
}
