/*
 * Sets a cancel mark and wakes the waits registered on it.
 */
#include "client/connection/sftp/sftp_cancel.h"

#include <algorithm>

namespace orben {

void SftpCancel::cancel() {
    // Set before the hooks run, so a woken wait finds the mark; a wait that registers later must
    // check is_cancelled() itself.
    m_cancelled.store(true);
    std::lock_guard lock(m_mutex);
    for (Hook* h : m_hooks)
        h->m_wake();
}

SftpCancel::Hook::Hook(const SftpCancel* cancel, std::function<void()> wake)
    : m_cancel(cancel), m_wake(std::move(wake)) {
    if (!m_cancel)
        return;
    std::lock_guard lock(m_cancel->m_mutex);
    m_cancel->m_hooks.push_back(this);
}

SftpCancel::Hook::~Hook() {
    if (!m_cancel)
        return;
    std::lock_guard lock(m_cancel->m_mutex);
    auto& hooks = m_cancel->m_hooks;
    hooks.erase(std::remove(hooks.begin(), hooks.end(), this), hooks.end());
}

} // namespace orben
