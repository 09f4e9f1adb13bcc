/*
 * Finds the SPICE viewer on Windows by reading one default value from the registry and passing its
 * text to parse_virtviewer_command. A key or value that cannot be read gives nullopt.
 */
#include "client/widgets/cloud/spice_windows.h"

#include "client/cloud/viewer.h"
#include "client/logging.h"

#include <windows.h>

#include <vector>

namespace orben {
namespace {

// The key's default (unnamed) string value; nothing when it cannot be read.
std::optional<QString> read_default_value(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<QString> value;
    // The first query passes no buffer and only asks for type and size. Values that are not
    // strings are treated as missing.
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The size is in bytes: 10 bytes give 5 characters plus one spare, so 6 elements or 12
        // bytes. The spare zero ends the text when the value was stored without a terminator.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) ==
            ERROR_SUCCESS)
            value = QString::fromWCharArray(buffer.data()); // stops at the terminating zero
    }
    RegCloseKey(key);
    return value;
}

} // namespace

std::optional<QString> find_spiceexec_win() {
    const QString path = QString::fromLatin1(VIRTVIEWER_REGISTRY_KEY);
    const std::optional<QString> value = read_default_value(reinterpret_cast<const wchar_t*>(path.utf16()));
    if (!value) {
        get_logger(QStringLiteral("spice")).debug(QStringLiteral("Could not open registry key:  %1").arg(path));
        return std::nullopt;
    }
    return parse_virtviewer_command(*value);
}

} // namespace orben
