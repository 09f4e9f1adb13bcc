#include <QString>

namespace orben {

// macOS always opens URLs through the launcher program (open).
bool open_url_with_shell(const QString&) { return false; }

} // namespace orben
