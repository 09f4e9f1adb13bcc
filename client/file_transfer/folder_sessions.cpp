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

FolderSessions::FolderSessions(const std::shared_ptr<SftpSession>& base, int sessions, const SftpCancel* cancel)
    : m_transport(base->transport()), m_timeout(base->timeout()), m_cancel(cancel), m_slots([&] {
          std::vector<std::shared_ptr<Slot>> made;
          for (int i = 1; i < sessions; ++i)
              made.push_back(std::make_shared<Slot>());
          return made;
      }()),
      m_on_cancel(cancel, [this] {
          for (const auto& slot : m_slots)
              slot->halt.cancel();
      }) {
    if (cancel && cancel->is_cancelled())
        for (const auto& slot : m_slots)
            slot->halt.cancel();
}

FolderSessions::~FolderSessions() {
    const bool cancelled = m_cancel && m_cancel->is_cancelled();
    for (const auto& slot : m_slots) {
        std::shared_ptr<SftpSession> session;
        {
            std::lock_guard lock(slot->mutex);
            slot->abandoned = true;
            session = std::move(slot->session);
        }
        slot->halt.cancel(); // an opening under way ends, and closes what it got
        if (!session)
            continue;
        if (cancelled) // the server may be why: nothing waits for it here
            std::thread([session = std::move(session)] { drain_and_close(session); }).detach();
        else
            drain_and_close(session);
    }
}

void FolderSessions::open_into(const std::shared_ptr<Slot>& slot, std::shared_ptr<SshSession> transport,
                               std::chrono::milliseconds timeout) {
    SftpSession::OpenOptions open;
    open.max_in_flight = kInFlight;
    open.wait_for_slot = false; // at the server's limit the window's session does the work
    open.cancel = &slot->halt;
    open.deadline = std::chrono::steady_clock::now() + timeout;
    std::shared_ptr<SftpSession> session;
    try {
        session = SftpSession::open(std::move(transport), open);
        session->set_timeout(timeout);
    } catch (const SshError& e) {
        log().debug(QStringLiteral("No extra SFTP session for a folder: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    std::unique_lock lock(slot->mutex);
    if (!slot->abandoned) {
        slot->session = std::move(session);
        return;
    }
    lock.unlock();
    session->close(); // the folder ended first: nothing was sent on it
}

std::shared_ptr<SftpSession> FolderSessions::for_lane(int lane) {
    const std::size_t k = std::size_t(std::max(lane, 0)) % (m_slots.size() + 1);
    if (k == 0)
        return nullptr;
    const std::shared_ptr<Slot>& slot = m_slots[k - 1];
    std::lock_guard lock(slot->mutex);
    if (!slot->started && !slot->halt.is_cancelled()) {
        slot->started = true;
        std::thread(open_into, slot, m_transport, m_timeout).detach();
    }
    return slot->session;
}

} // namespace orben
