#pragma once
// Process-wide directory values and the program's own constants.
#include <QString>

namespace orben {

// The directory holding the application's own files (images/, configs/).
// Order: $ORBEN_CLIENT_DIRECTORY; the installed layout beside the executable
// (<exe>/../client); the source tree the binary was built from (<source>/client).
QString client_directory();
// The parent of client_directory(): binaries/ and, in a checkout, .git live here.
QString orben_home();
// True when the program runs from its installed package rather than a source tree.
bool running_from_package();
// The directory the package was unpacked to (the executable's directory) when
// running_from_package(); empty otherwise.
QString unpack_directory();

} // namespace orben
