#include "client/widgets/common/detached_call.h"

#include <QMetaObject>

#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace orben {

// Shared by the owner and every thread it started. The mutex makes "the owner still
// listens" and the post of the result one step, so a result is never posted to an owner that
// is being destroyed.
struct DetachedCall::Mailbox {
    std::mutex mutex;
    QObject* owner = nullptr; // null once the DetachedCall is gone
    std::uint64_t generation = 0;
};

DetachedCall::DetachedCall(QObject* owner) : m_mailbox(std::make_shared<Mailbox>()) { m_mailbox->owner = owner; }

DetachedCall::~DetachedCall() {
    std::lock_guard lock(m_mailbox->mutex);
    m_mailbox->owner = nullptr;
}

void DetachedCall::start(Work work, Failed failed) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mailbox->mutex);
        generation = ++m_mailbox->generation;
    }
    m_running = true;
    // The completion runs on the owner's thread: it checks again that nobody dropped the call
    // between the post and now, and only then clears `running` and hands over the result.
    auto deliver = [this, mailbox = m_mailbox, generation, failed = std::move(failed)](const Finish& finish,
                                                                                       const QString& error, bool ok) {
        {
            std::lock_guard lock(mailbox->mutex);
            if (!mailbox->owner || mailbox->generation != generation)
                return;
        }
        m_running = false;
        if (ok) {
            if (finish)
                finish();
        } else if (failed) {
            failed(error);
        }
    };
    std::thread([work = std::move(work), deliver = std::move(deliver), mailbox = m_mailbox, generation] {
        Finish finish;
        QString error;
        bool ok = true;
        try {
            finish = work();
        } catch (const std::exception& e) {
            ok = false;
            error = QString::fromUtf8(e.what());
        }
        std::lock_guard lock(mailbox->mutex);
        if (!mailbox->owner || mailbox->generation != generation)
            return; // dropped: the late result goes nowhere
        QMetaObject::invokeMethod(
            mailbox->owner, [deliver, finish, error, ok] { deliver(finish, error, ok); }, Qt::QueuedConnection);
    }).detach();
}

void DetachedCall::drop() {
    std::lock_guard lock(m_mailbox->mutex);
    ++m_mailbox->generation;
    m_running = false;
}

} // namespace orben
