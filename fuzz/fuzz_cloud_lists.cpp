// The cloud's hand-written readers on arbitrary input: the CSV reader behind the project
// and instance lists, the console list lookup with its port fields, and the Windows
// registry value of the viewer. Besides crashes it checks what the callers rely on.
#include "client/cloud/csv.h"
#include "client/cloud/lists.h"
#include "client/cloud/viewer.h"
#include "client/logging.h"

#include <cstdint>
#include <cstdlib>

using namespace orben;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        set_loglevel(LogLevel::ERROR);
        return true;
    }();
    (void)quiet;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    (void)read_csv(text);
    for (const QString& name : parse_project_list(text))
        if (!name.isEmpty() && name.back().isSpace())
            std::abort(); // names are trimmed at their end
    (void)parse_instance_list(text);

    // The first line is the wanted ID, the rest the console list.
    const qsizetype cut = text.indexOf(u'\n');
    const QString id = cut < 0 ? text : text.left(cut);
    if (const auto line = find_console_line(cut < 0 ? QString() : text.mid(cut + 1), id)) {
        const auto target = parse_portinfo(line->node, line->port_field, 1);
        if (!target || target->remote_port < 1 || target->remote_port > 65535 ||
            !target->node_address.startsWith(QStringLiteral("192.168.101.")))
            std::abort(); // a line handed on always names a port on a compute node
    }
    if (const auto path = parse_virtviewer_command(text))
        if (path->contains(u'"'))
            std::abort();
    return 0;
}
