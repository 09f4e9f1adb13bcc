// Linked into every test, site and benchmark program (not into the shipped client): points
// the client's file lookup at the source tree's client/ directory, so that programs run from
// the build tree find the site files, icons and installation settings.
#include "client/constants.h"

namespace {

[[maybe_unused]] const bool registered = [] {
    orben::set_source_client_directory(QStringLiteral(ORBEN_SOURCE_DIR "/client"));
    return true;
}();

} // namespace
