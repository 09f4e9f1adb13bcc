/*
 * Compares the SHA-256 of the two copies of a finished entry and records the outcome in the queue.
 * A request is checked on the window's thread, waits in m_waiting and moves to m_running when a
 * place is free; a detached thread then hashes both sides and posts the result back. finish()
 * takes it there, frees the place, tells the queue and the listeners, and starts the next check.
 * The worker touches neither container, so they have no lock; it shares only the cancel token and
 * the SSH session.
 */
#include "client/file_transfer/window/transfer_verifier.h"

#include "client/connection/sftp/sftp_cancel.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/connection/ssh/error.h"
#include "client/file_transfer/cancel_exception.h"
#include "client/file_transfer/checksum.h"
#include "client/file_transfer/transfer_queue.h"
#include "client/file_transfer/window/remote_checksum.h"
#include "client/logging.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <future>
#include <thread>

namespace orben {

namespace {
const Logger& log() { return get_logger(QStringLiteral("transfer_verify")); }

constexpr int kChecksAtOnce = 2;

QString hex(const QByteArray& digest) { return QString::fromLatin1(digest.toHex()); }
} // namespace

TransferVerifier::TransferVerifier(TransferQueue* queue, SessionSource session, QObject* parent)
    : QObject(parent), m_queue(queue), m_session(std::move(session)) {}

// Sets the tokens only and joins nothing; checks still in m_waiting are dropped with the object
// and never start.
TransferVerifier::~TransferVerifier() {
    // Nothing is reported any more: the entries go with the window.
    for (auto& [id, cancel] : m_running)
        cancel->cancel();
}

bool TransferVerifier::can_verify(int id) const {
    const TransferEntry* e = m_queue->entry(id);
    return e && e->state == EntryState::Done && e->verify != VerifyState::Running &&
           !QFileInfo(copies_of(*e).local).isDir();
}

void TransferVerifier::cancel_all() {
    // The queue is emptied before the first finish(), because finish() calls start_waiting(),
    // which would otherwise start the very checks being cancelled.
    for (const Check& c : std::exchange(m_waiting, {}))
        finish(c.id, VerifyState::None, {});
    // These stay in m_running until their threads report back, so their places are not free yet.
    for (auto& [id, cancel] : m_running)
        cancel->cancel();
}

// A waiting check already counts as Running in the queue, so asking twice for one entry adds no
// second check and m_running needs only one token per id.
void TransferVerifier::verify(int id) {
    const TransferEntry* e = m_queue->entry(id);
    if (!e || e->state != EntryState::Done || e->verify == VerifyState::Running)
        return;
    const EntryCopies copies = copies_of(*e);
    if (QFileInfo(copies.local).isDir()) {
        finish(id, VerifyState::NotOffered, tr("Only single files are verified."));
        return;
    }
    const std::shared_ptr<SftpSession> sftp = m_session ? m_session() : nullptr;
    if (!sftp || !sftp->is_open() || !sftp->transport()) {
        finish(id, VerifyState::Failed, tr("The connection to the system is closed."));
        return;
    }
    Check c;
    c.id = id;
    c.local = copies.local;
    // Queued before the remote directory was known: the session's own.
    c.remote = copies.remote.startsWith(QLatin1Char('/')) ? copies.remote : sftp->resolve(copies.remote);
    // Serves only to work out the time budget; the local file's size stands in when the entry has
    // none.
    c.size = e->size.value_or(std::uint64_t(QFileInfo(copies.local).size()));
    // Shared ownership keeps the SSH session object alive for the thread even if the window lets
    // go of it.
    c.ssh = sftp->transport();
    c.cancel = std::make_shared<SftpCancel>();
    m_queue->set_verify(id, VerifyState::Running);
    m_waiting.push_back(std::move(c));
    start_waiting();
}

// Called after each new request and each finish(). With three requests in a row, two start at once
// and the third waits until one of them is erased from m_running.
void TransferVerifier::start_waiting() {
    while (!m_waiting.empty() && int(m_running.size()) < kChecksAtOnce) {
        Check c = std::move(m_waiting.front());
        m_waiting.pop_front();
        // The token is copied before c is moved from, and is in the map before the thread starts,
        // so cancel_all() reaches the check from its first moment.
        m_running[c.id] = c.cancel;
        run(std::move(c));
    }
}

void TransferVerifier::run(Check c) {
    // The result comes back through the application object: the verifier may be gone by
    // then (the thread holds nothing of it), which the guard tells on the window's thread.
    std::thread([c = std::move(c), guard = QPointer<TransferVerifier>(this)] {
        VerifyState state = VerifyState::Failed;
        QString detail;
        try {
            // The server hashes its copy while this thread reads the local one.
            auto remote_digest = std::async(std::launch::async, [&c] {
                return remote_sha256(*c.ssh, c.remote, remote_checksum_budget(c.size), c.cancel.get());
            });
            // A future from std::async waits in its destructor, so leaving this block by an
            // exception still waits for the remote check, which uses c by reference. The cancel
            // below keeps that wait short.
            QByteArray local_digest;
            try {
                local_digest = local_sha256(c.local, c.cancel.get());
            } catch (...) {
                c.cancel->cancel(); // the remote check has nothing left to be compared with
                throw;
            }
            // Rethrows here whatever remote_sha256() threw, so both sides end in the same
            // handlers.
            const QByteArray theirs = remote_digest.get();
            state = local_digest == theirs ? VerifyState::Verified : VerifyState::Differs;
            detail = state == VerifyState::Verified
                         ? tr("SHA-256 of both copies: %1").arg(hex(theirs))
                         : tr("SHA-256 here: %1\nSHA-256 on the system: %2").arg(hex(local_digest), hex(theirs));
        } catch (const CancelException&) {
            // A cancelled check is no failure: the entry goes back to unverified with no detail
            // and no warning.
            state = VerifyState::None;
        } catch (const std::exception& ex) {
            detail = QString::fromUtf8(ex.what());
            log().warning(QStringLiteral("Unable to verify %1: %2").arg(c.remote, detail));
        }
        // Without an application object there is no event loop to deliver to, and the result is
        // dropped.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [guard, id = c.id, state, detail] {
                    if (guard)
                        guard->finish(id, state, detail);
                },
                Qt::QueuedConnection);
    }).detach();
}

// Also used for entries that never ran (folders, a closed connection, cancelled while waiting);
// the erase then finds nothing and does no harm.
void TransferVerifier::finish(int id, VerifyState state, const QString& detail) {
    m_running.erase(id);
    m_queue->set_verify(id, state, detail);
    emit verified(id, state, detail);
    start_waiting();
}

} // namespace orben
