/*
 * Parses the installation settings on first use and shares the immutable table among all look-ups.
 * Each typed look-up goes through with_node(), which fetches the table, finds the key and hands
 * the node to a small converter; a failed conversion ends in an InstallationError. The mutex
 * guards only the shared pointer, not the reading of the table.
 */
#include "client/installation.h"

#include "client/constants.h"

#include <QMutex>
#include <QMutexLocker>

#include <cctype>
#include <memory>
#include <toml++/toml.h>

namespace orben::installation {
namespace {

QMutex g_mutex;
std::shared_ptr<const toml::table> g_table;

// Returns a shared pointer, so a caller can go on reading after the lock is released. A failed
// parse leaves g_table empty, and the next look-up tries the file again.
std::shared_ptr<const toml::table> table() {
    QMutexLocker lock(&g_mutex);
    if (!g_table) {
        const QString path = file_path();
        try {
            g_table = std::make_shared<const toml::table>(toml::parse_file(path.toStdString()));
        } catch (const toml::parse_error& e) {
            const auto& where = e.source().begin;
            throw InstallationError("installation settings " + path.toStdString() + ":" + std::to_string(where.line) +
                                    ":" + std::to_string(where.column) + ": " + std::string(e.description()));
        }
    }
    return g_table;
}

// Runs f on the node at key, keeping the parsed file alive meanwhile.
template <class F>
auto with_node(const char* key, F f) {
    // This copy keeps the nodes alive until f returns, even if reload() drops the cached table
    // meanwhile.
    const std::shared_ptr<const toml::table> t = table();
    auto view = t->at_path(key);
    if (!view)
        throw InstallationError(std::string("installation setting missing: ") + key);
    return f(view);
}

// Being noreturn, it lets callers use the value right after their check without a branch of their
// own.
[[noreturn]] void wrong_type(const char* key, const char* wanted) {
    throw InstallationError(std::string("installation setting ") + key + " is not " + wanted);
}

} // namespace

// Read from the environment at each call, but a changed variable has no effect on a cached table
// until reload(). An empty variable counts as unset.
QString file_path() {
    const QString env = qEnvironmentVariable("ORBEN_INSTALLATION_FILE");
    if (!env.isEmpty())
        return env;
    return client_directory() + QStringLiteral("/configs/installation.toml");
}

// True for a node of any type, a whole table included. It may still throw, since the file has to
// be parsed first.
bool contains(const char* key) { return static_cast<bool>(table()->at_path(key)); }

QString text(const char* key) {
    auto v = with_node(key, [](auto n) { return n.template value<std::string>(); });
    if (!v)
        wrong_type(key, "a text");
    return QString::fromStdString(*v);
}

std::int64_t integer(const char* key) {
    auto v = with_node(key, [](auto n) { return n.template value<std::int64_t>(); });
    if (!v)
        wrong_type(key, "an integer");
    return *v;
}

quint16 port(const char* key) {
    return with_node(key, [key](auto n) {
        const auto v = n.template value<std::int64_t>();
        if (!v)
            wrong_type(key, "an integer");
        // Checked while still 64 bits wide: cast first, 65537 would pass as port 1.
        if (*v < 1 || *v > 65535) {
            const auto line = n.node() ? n.node()->source().begin.line : 0;
            throw InstallationError("installation settings " + file_path().toStdString() + ":" + std::to_string(line) +
                                    ": " + key + " = " + std::to_string(*v) + " is not a port (1-65535)");
        }
        return static_cast<quint16>(*v);
    });
}

bool boolean(const char* key) {
    auto v = with_node(key, [](auto n) { return n.template value<bool>(); });
    if (!v)
        wrong_type(key, "a boolean");
    return *v;
}

// An empty array gives an empty list; one element of another type rejects the whole array.
QList<std::int64_t> integers(const char* key) {
    return with_node(key, [key](auto n) {
        const toml::array* arr = n.as_array();
        if (!arr)
            wrong_type(key, "an array of integers");
        QList<std::int64_t> out;
        for (const auto& el : *arr) {
            auto v = el.template value<std::int64_t>();
            if (!v)
                wrong_type(key, "an array of integers");
            out.append(*v);
        }
        return out;
    });
}

QStringList texts(const char* key) {
    return with_node(key, [key](auto n) {
        const toml::array* arr = n.as_array();
        if (!arr)
            wrong_type(key, "an array of texts");
        QStringList out;
        for (const auto& el : *arr) {
            auto v = el.template value<std::string>();
            if (!v)
                wrong_type(key, "an array of texts");
            out.append(QString::fromStdString(*v));
        }
        return out;
    });
}

// "0a 1F" gives the two bytes 0x0a and 0x1f; a blank may stand anywhere, even inside a pair.
QByteArray hex_bytes(const char* key) {
    const QString t = text(key);
    QByteArray digits;
    for (QChar c : t) {
        if (c.isSpace())
            continue;
        // A character outside Latin-1 becomes 0 here and is refused. The cast matters because
        // isxdigit() is undefined for negative values.
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())))
            wrong_type(key, "hexadecimal");
        digits.append(c.toLatin1());
    }
    // fromHex() would accept an odd count and read "abc" as 0a bc, hiding a lost digit.
    if (digits.size() % 2)
        wrong_type(key, "an even number of hexadecimal digits");
    return QByteArray::fromHex(digits);
}

// Look-ups under way finish on the old table, which goes with its last user.
void reload() {
    QMutexLocker lock(&g_mutex);
    g_table.reset();
}

} // namespace orben::installation
