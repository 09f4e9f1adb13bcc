// vncserver's and vncpasswd's output parsers on arbitrary text: a password found always comes
// from a line the secret filter recognises, so no password line is ever logged.
#include "client/connection/desktop/parsers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orben;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = text.split(QLatin1Char('\n'));
    VncServerReport report;
    for (const QString& line : lines) {
        const QString before = report.otp;
        read_vncserver_line(line, report);
        if (report.otp != before && !carries_one_time_password(line))
            std::abort();
    }
    for (const QString& line : lines)
        if (otp_from_vncpasswd_line(line) && !carries_one_time_password(line))
            std::abort();
    if (const auto otp = otp_from_vncpasswd_output(lines); otp && otp->isEmpty())
        std::abort();
    (void)display_number(report.display);
    return 0;
}
