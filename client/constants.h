#pragma once
// Process-wide directory values and the program's own constants.
#include <QString>

namespace orben {

// The directory holding the application's own files (images/, configs/).
// Order: $ORBEN_CLIENT_DIRECTORY; <exe>/../client when it holds configs/ (the installed
// layout, or a build directory directly inside the checkout); the directory set with
// set_source_client_directory (tests); else empty. No source path is built into the program.
QString client_directory();
// Test and site programs built from the tree name its client/ directory here (at start-up,
// before the first client_directory() call); the shipped program never does.
void set_source_client_directory(const QString& dir);
// The parent of client_directory(): binaries/ and, in a checkout, .git live here.
QString orben_home();
// True when the program runs from its installed package (VERSION beside it) rather than a
// build tree.
bool running_from_package();
// True when the program's own directory is known (from the system or the application
// object); false when running_from_package() and unpack_directory() rest on the current
// directory instead, a guess.
bool program_directory_known();
// The directory the package was unpacked to (the executable's directory) when
// running_from_package(); empty otherwise.
QString unpack_directory();

} // namespace orben
