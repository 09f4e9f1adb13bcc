// Feeds arbitrary bytes, decoded as a reply is, to the reply-literal parser. Accepted input
// must survive a write and a second parse with the same texts.
#include "client/connection/session_manager/reply_literal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<orben::LiteralEntry> entries;
    try {
        entries = orben::parse_reply_literal(text);
    } catch (const orben::ReplyLiteralError&) {
        return 0;
    }
    QList<QStringList> texts;
    for (const orben::LiteralEntry& entry : entries) {
        QStringList items;
        for (const orben::LiteralItem& item : entry)
            items << item.toText();
        texts << items;
    }
    const QList<orben::LiteralEntry> again = orben::parse_reply_literal(orben::to_reply_literal(texts));
    if (again.size() != entries.size())
        std::abort();
    for (qsizetype i = 0; i < again.size(); ++i) {
        if (again[i].size() != entries[i].size())
            std::abort();
        for (qsizetype j = 0; j < again[i].size(); ++j)
            if (again[i][j].text != entries[i][j].text)
                std::abort();
    }
    return 0;
}
