#include "client/file_transfer/folder_sessions.h"

#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/ssh/error.h"
#include "client/logging.h"

#include <thread>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("folder_sessions")); }
// What each extra session's transfers keep in flight: the lanes' files are small, and a
// large one goes over sessions of its own.
constexpr std::size_t kInFlight = 4u << 20;
} // namespace

FolderSessions::FolderSessions(std::shared_ptr<SftpSession> base, int sessions, const SftpCancel* cancel)
    : m_base(std::move(base)), m_cancel(cancel) {
    for (int i = 1; i < sessions; ++i)
        m_slots.push_back(std::make_unique<Slot>());
}

namespace {
// What was sent without waiting (the removal of a cancelled file's partial, of a record)
// is answered before a request sent after it: one round trip makes sure the server did it
// before the channel closes, which would drop what it has not read yet.
void drain_and_close(const std::shared_ptr<SftpSession>& session) {
    try {
        (void)session->realpath(QStringLiteral("/"));
    } catch (const SshError&) {
    }
    session->close();
}
} // namespace

FolderSessions::~FolderSessions() {
    const bool cancelled = m_cancel && m_cancel->is_cancelled();
    for (const auto& slot : m_slots) {
        if (!slot->session)
            continue;
        if (cancelled) // the server may be why: nothing waits for it here
            std::thread([session = std::move(slot->session)] { drain_and_close(session); }).detach();
        else
            drain_and_close(slot->session);
    }
}

std::shared_ptr<SftpSession> FolderSessions::open_one() const {
    SftpSession::OpenOptions open;
    open.max_in_flight = kInFlight;
    open.wait_for_slot = false; // at the server's limit the window's session does the work
    open.cancel = m_cancel;
    open.deadline = std::chrono::steady_clock::now() + m_base->timeout();
    try {
        auto session = SftpSession::open(m_base->transport(), open);
        session->set_timeout(m_base->timeout());
        return session;
    } catch (const SftpCancelledError&) {
        throw;
    } catch (const SshError& e) {
        log().debug(QStringLiteral("No extra SFTP session for a folder: %1").arg(QString::fromUtf8(e.what())));
        return nullptr;
    }
}

std::shared_ptr<SftpSession> FolderSessions::for_lane(int lane) {
    const std::size_t k = std::size_t(std::max(lane, 0)) % (m_slots.size() + 1);
    if (k == 0)
        return nullptr;
    Slot& slot = *m_slots[k - 1];
    std::lock_guard lock(slot.mutex);
    if (!slot.tried) {
        slot.tried = true;
        slot.session = open_one();
    }
    return slot.session;
}

} // namespace orben
