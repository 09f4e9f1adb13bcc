#pragma once
// Verify for finished queue entries: the SHA-256 of the local copy (read here, off the
// window's thread) against that of the remote copy (sha256sum on the system, over the
// window's SSH connection), recorded in the queue as Verified or Differs. Folders are not
// verified: an entry is one file or it is not offered. A check runs on a thread of its own
// (a few at once, the rest wait their turn), so a long one never holds up the transfers,
// and the window never waits for one: a check still running when the verifier goes is
// cancelled and ends by itself.
#include "client/file_transfer/transfer_entry.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace orben {

class SftpCancel;
class SftpSession;
class SshSession;
class TransferQueue;

class TransferVerifier : public QObject {
    Q_OBJECT
public:
    // session: the window's SFTP session now (its transport runs sha256sum).
    using SessionSource = std::function<std::shared_ptr<SftpSession>()>;
    TransferVerifier(TransferQueue* queue, SessionSource session, QObject* parent = nullptr);
    // Cancels what runs (each check then ends at its next block or at once) without
    // waiting for it.
    ~TransferVerifier() override;

    // Done, one file, and not being verified now.
    [[nodiscard]] bool can_verify(int id) const;
    // Starts checking the entry (Verifying); a folder is marked Not offered instead. The
    // result arrives in the queue and as verified().
    void verify(int id);
    // Ends every check that runs; their entries go back to unverified.
    void cancel_all();

signals:
    void verified(int id, orben::VerifyState state, const QString& detail);

private:
    struct Check {
        int id = 0;
        QString local, remote;
        std::uint64_t size = 0;
        std::shared_ptr<SshSession> ssh;
        std::shared_ptr<SftpCancel> cancel;
    };
    void start_waiting();
    void run(Check check);
    void finish(int id, VerifyState state, const QString& detail);

    TransferQueue* m_queue;
    SessionSource m_session;
    std::deque<Check> m_waiting;
    std::map<int, std::shared_ptr<SftpCancel>> m_running; // the checks that run, by entry
};

} // namespace orben
