#pragma once
// A cancel mark for SFTP calls. The caller hands a pointer to a call (or to a whole
// transfer); cancel(), from any thread, wakes that call at once and makes it throw
// SftpCancelledError. A mark stays set: use a fresh one for the next operation.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace orben {

class SftpCancel {
public:
    SftpCancel() = default;
    SftpCancel(const SftpCancel&) = delete;
    SftpCancel& operator=(const SftpCancel&) = delete;

    void cancel();
    [[nodiscard]] bool is_cancelled() const { return m_cancelled.load(); }

    // Runs wake on cancel() while it is registered (used by the waits of SftpClient).
    class Hook {
    public:
        Hook(const SftpCancel* cancel, std::function<void()> wake);
        ~Hook();
        Hook(const Hook&) = delete;
        Hook& operator=(const Hook&) = delete;

    private:
        const SftpCancel* m_cancel;
        std::function<void()> m_wake;
        friend class SftpCancel;
    };

private:
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_mutex; // the hooks; held while a hook runs, so none is removed mid-call
    mutable std::vector<Hook*> m_hooks;
};

} // namespace orben
