#include <QString>

namespace orben {

// Linux always opens URLs through the launcher program.
bool open_url_with_shell(const QString&) { return false; }

} // namespace orben
