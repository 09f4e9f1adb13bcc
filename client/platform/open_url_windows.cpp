// Windows opens URLs with the shell's own facility for the default browser.
#include <QString>

#include <windows.h>
#include <shellapi.h>

namespace orben {

bool open_url_with_shell(const QString& url) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(url.utf16()), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32; // ShellExecute reports success with a value above 32
}

} // namespace orben
