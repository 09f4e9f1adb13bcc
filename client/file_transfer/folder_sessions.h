#pragma once
// The SFTP sessions that the lanes of a folder transfer share (see file_lanes.h).
//
// On the server every SFTP session is an sftp-server process of its own, which answers its
// requests one after the other. With a folder of small files on a short round trip that
// process, not the line, is what one session waits for: each file costs it an open, a
// write or read, a close, the times and a rename. So the lanes spread over the window's
// session and a few more on the same connection. Each of those starts opening when a lane
// first asks for it, on a thread of its own: until it is there (and for good when it
// cannot be had: the server's limit of sessions, a slow answer) its lanes go on with the
// window's session, so a small folder never waits for sessions it has no use for. A file
// keeps all its requests, its clean-up included, on one session, which answers them in
// order.
#include "client/connection/sftp/sftp_cancel.h"
#include "client/connection/sftp/sftp_session.h"

#include <memory>
#include <mutex>
#include <vector>

namespace orben {

class FolderSessions {
public:
    // sessions: how many in all, the window's included. base: the window's session, whose
    // transport and timeout the others take. cancel ends the openings too.
    FolderSessions(const std::shared_ptr<SftpSession>& base, int sessions, const SftpCancel* cancel);
    // Closes the sessions it opened, once what was sent on them without waiting was done
    // (without waiting for that once cancelled); an opening still under way ends at once.
    ~FolderSessions();
    FolderSessions(const FolderSessions&) = delete;
    FolderSessions& operator=(const FolderSessions&) = delete;

    // The session for the next file of lane; null for the window's own (also while the
    // lane's session is still being opened).
    [[nodiscard]] std::shared_ptr<SftpSession> for_lane(int lane);

private:
    // One session besides the window's; shared with the thread that opens it, which may
    // outlive this object.
    struct Slot {
        std::mutex mutex;
        bool started = false;
        bool abandoned = false;
        std::shared_ptr<SftpSession> session;
        SftpCancel halt; // ends the opening
    };
    static void open_into(const std::shared_ptr<Slot>& slot, std::shared_ptr<SshSession> transport,
                          std::chrono::milliseconds timeout);

    std::shared_ptr<SshSession> m_transport;
    std::chrono::milliseconds m_timeout;
    const SftpCancel* m_cancel;
    std::vector<std::shared_ptr<Slot>> m_slots;
    const SftpCancel::Hook m_on_cancel; // last: it reaches the slots
};

} // namespace orben
