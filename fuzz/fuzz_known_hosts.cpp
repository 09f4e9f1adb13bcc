// Feeds arbitrary bytes to the known_hosts line parser and the host pattern matcher, line by
// line as the file is read. An entry read from a line must name the key type its blob
// carries, and an entry's own host field, when it is a plain name, must match that name.
#include "client/connection/ssh/hostfile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check_line(QByteArrayView line) {
    const orben::HostfileLine entry = orben::parse_hostfile_line(line);
    if (entry.kind != orben::HostfileLine::Kind::ENTRY)
        return;
    if (entry.hosts.isEmpty() || orben::blob_algorithm(entry.blob) != entry.algorithm)
        std::abort();
    const QString name = QString::fromLatin1(entry.hosts);
    const bool plain = !entry.hosts.contains('*') && !entry.hosts.contains('?') && !entry.hosts.contains(',') &&
                       !entry.hosts.startsWith('!') && !entry.hosts.startsWith('|');
    const bool ascii = std::all_of(entry.hosts.begin(), entry.hosts.end(), [](char c) { return c > 0; });
    if (plain && ascii && !orben::host_field_matches(entry.hosts, name))
        std::abort();
    (void)orben::host_field_matches(entry.hosts, QStringLiteral("[login.example]:2222"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    for (QByteArrayView rest = input;;) {
        const qsizetype end = rest.indexOf('\n');
        check_line(end < 0 ? rest : rest.first(end + 1));
        if (end < 0)
            break;
        rest = rest.sliced(end + 1);
    }
    // The first line as a pattern against the rest: any input, no crash, "*" matches all.
    const qsizetype cut = input.indexOf('\n');
    const QByteArrayView pattern = cut < 0 ? input : input.first(cut);
    const QByteArrayView text = cut < 0 ? QByteArrayView() : input.sliced(cut + 1);
    (void)orben::match_host_pattern(text, pattern);
    if (!orben::match_host_pattern(text, "*"))
        std::abort();
    return 0;
}
