/*
 * Turns a failure into the short reason text the user sees. A numeric status from the server is
 * mapped by a switch, and a failed local file gives the text Qt stored in it, with one case
 * reworded. Both functions are stateless, and a status without a case of its own still yields a
 * text.
 */
#include "client/connection/sftp/sftp_errors.h"

#include "client/connection/sftp/sftp_protocol.h"

#include <cerrno>
#include <system_error>

namespace orben {

QString sftp_status_text(std::uint32_t status) {
    using namespace sftp;
    switch (status) {
    case FX_EOF:
        return QStringLiteral("End of file");
    case FX_NO_SUCH_FILE:
        return QStringLiteral("No such file");
    case FX_PERMISSION_DENIED:
        return QStringLiteral("Permission denied");
    case FX_FAILURE:
        return QStringLiteral("Failure");
    case FX_BAD_MESSAGE:
        return QStringLiteral("Bad message");
    case FX_NO_CONNECTION:
        return QStringLiteral("No connection");
    case FX_CONNECTION_LOST:
        return QStringLiteral("Connection lost");
    case FX_OP_UNSUPPORTED:
        return QStringLiteral("Operation unsupported");
    case FX_INVALID_HANDLE:
        return QStringLiteral("Invalid handle");
    case FX_NO_SUCH_PATH:
        return QStringLiteral("No such path");
    case FX_FILE_ALREADY_EXISTS:
        return QStringLiteral("File already exists");
    case FX_WRITE_PROTECT:
        return QStringLiteral("Write protected");
    case FX_NO_SPACE_ON_FILESYSTEM:
        return QStringLiteral("No space left on the file system");
    case FX_QUOTA_EXCEEDED:
        return QStringLiteral("Quota exceeded");
    case FX_DIR_NOT_EMPTY:
        return QStringLiteral("Directory not empty");
    case FX_NOT_A_DIRECTORY:
        return QStringLiteral("Not a directory");
    case FX_INVALID_FILENAME:
        return QStringLiteral("Invalid file name");
    case FX_LINK_LOOP:
        return QStringLiteral("Too many levels of symbolic links");
    // FX_OK, FX_NO_MEDIA, FX_UNKNOWN_PRINCIPAL and FX_LOCK_CONFLICT also land here, as does any
    // number outside the enum: 13 becomes "SFTP status 13".
    default:
        return QStringLiteral("SFTP status %1").arg(status);
    }
}

// QFileDevice exposes no errno, so a full quota is recognised by comparing the whole message with
// the system's text for EDQUOT. A message worded in any other way is returned unchanged.
QString local_file_error(const QFileDevice& file) {
    const QString text = file.errorString();
#ifdef EDQUOT
    // The system's text ("Disk quota exceeded") does not say that space ran out.
    if (text == QString::fromStdString(std::generic_category().message(EDQUOT)))
        return QStringLiteral("No space left on device (disk quota exceeded)");
#endif
    return text;
}

} // namespace orben
