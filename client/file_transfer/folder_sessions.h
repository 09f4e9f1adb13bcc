#pragma once
// The SFTP sessions that the lanes of a folder transfer share (see file_lanes.h).
//
// On the server every SFTP session is an sftp-server process of its own, which answers its
// requests one after the other. With a folder of small files on a short round trip that
// process, not the line, is what one session waits for: each file costs it an open, a
// write or read, a close, the times and a rename. So the lanes spread over the window's
// session and a few more on the same connection, each opened by the first file that needs
// it; one that cannot be had (the server's limit of sessions, a slow answer) leaves its
// lanes on the window's session. A file keeps all its requests, its clean-up included, on
// one session, which answers them in order.
#include "client/connection/sftp/sftp_cancel.h"
#include "client/connection/sftp/sftp_session.h"

#include <memory>
#include <mutex>
#include <vector>

namespace orben {

class FolderSessions {
public:
    // sessions: how many in all, the window's included. base: the window's session, whose
    // transport and timeout the others take.
    FolderSessions(std::shared_ptr<SftpSession> base, int sessions, const SftpCancel* cancel);
    ~FolderSessions(); // closes the ones it opened (without waiting once cancelled)
    FolderSessions(const FolderSessions&) = delete;
    FolderSessions& operator=(const FolderSessions&) = delete;

    // The session for the files of lane; null for the window's own. Throws
    // SftpCancelledError when the cancel ends the opening.
    [[nodiscard]] std::shared_ptr<SftpSession> for_lane(int lane);

private:
    struct Slot {
        std::mutex mutex;
        bool tried = false;
        std::shared_ptr<SftpSession> session;
    };
    [[nodiscard]] std::shared_ptr<SftpSession> open_one() const;

    const std::shared_ptr<SftpSession> m_base;
    const SftpCancel* m_cancel;
    std::vector<std::unique_ptr<Slot>> m_slots; // the sessions besides the window's
};

} // namespace orben
