/*
 * Tells directories, links and regular files apart by the type bits of the mode.
 */
#include "client/connection/sftp/sftp_attributes.h"

#include "client/connection/sftp/sftp_protocol.h"

namespace orben {
namespace {

// Without permissions in the record the type is unknown, and each of the tests is false.
bool has_type(const std::optional<std::uint32_t>& permissions, std::uint32_t type) {
    return permissions && (*permissions & sftp::MODE_TYPE) == type;
}

} // namespace

bool SftpAttributes::is_dir() const { return has_type(permissions, sftp::MODE_DIR); }
bool SftpAttributes::is_link() const { return has_type(permissions, sftp::MODE_LINK); }
bool SftpAttributes::is_regular() const { return has_type(permissions, sftp::MODE_REGULAR); }

} // namespace orben
