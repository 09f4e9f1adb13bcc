#pragma once
// Blocking work nobody may wait for, such as a name lookup (the resolver has no deadline of
// its own). It runs on a thread of its own that nothing joins; its result comes back to the
// owner's thread by a queued call, unless the owner dropped it first (drop(), a newer
// start(), or the DetachedCall destroyed). Work must not touch the owner or any widget: it
// gets copies of what it needs.
#include <QObject>

#include <functional>
#include <memory>

namespace orben {

class DetachedCall {
public:
    // Runs on the owner's thread with what the work computed.
    using Finish = std::function<void()>;
    // Runs on the detached thread; an exception becomes failed(its text).
    using Work = std::function<Finish()>;
    using Failed = std::function<void(const QString& reason)>;

    // owner: the object on whose thread finish and failed run.
    explicit DetachedCall(QObject* owner);
    // Drops a result still to come; waits for nothing.
    ~DetachedCall();
    DetachedCall(const DetachedCall&) = delete;
    DetachedCall& operator=(const DetachedCall&) = delete;

    // Starts work, dropping the result of the one before. Exactly one of finish and failed
    // runs later on the owner's thread, unless the call is dropped first.
    void start(Work work, Failed failed);
    // The running call's result will not be heard.
    void drop();
    [[nodiscard]] bool running() const { return m_running; }

private:
    struct Mailbox;
    std::shared_ptr<Mailbox> m_mailbox;
    bool m_running = false;
};

} // namespace orben
