#pragma once
// Errors of the SFTP engine. Every failure is an SftpError (see
// client/connection/ssh/error.h): a server status carries its SSH_FX_* code in
// fx_status(), a timeout has is_timeout(); the two kinds below have types of their own
// because callers react to them differently. Texts read "<what> <path>: <reason>", e.g.
// "Unable to open /tmp/x: No such file".
#include "client/connection/ssh/error.h"

#include <QFileDevice>
#include <QString>

#include <cstdint>

namespace orben {

// The session was closed (close(), the peer, a broken channel) before or during the call.
class SftpClosedError : public SftpError {
public:
    explicit SftpClosedError(const std::string& what) : SftpError(what, 0) {}
};

// The call's SftpCancel was set.
class SftpCancelledError : public SftpError {
public:
    explicit SftpCancelledError(const std::string& what) : SftpError(what, 0) {}
};

// The text of an SSH_FX_* status as the client shows it.
[[nodiscard]] QString sftp_status_text(std::uint32_t status);

// Why an operation on a local file failed, as the system says it (a full disk or quota as
// "No space left on device").
[[nodiscard]] QString local_file_error(const QFileDevice& file);

} // namespace orben
