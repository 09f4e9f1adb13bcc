/*
 * Keeps one process-wide file transfer opener, set and read under a mutex.
 */
#include "client/widgets/system_window.h"

#include <mutex>

namespace orben {
namespace {

std::mutex g_opener_mutex;

FileTransferOpener& installed_opener() {
    // Empty until one is set; calling it then throws std::bad_function_call.
    static FileTransferOpener opener;
    return opener;
}

} // namespace

void set_default_file_transfer_opener(FileTransferOpener opener) {
    std::lock_guard lock(g_opener_mutex);
    installed_opener() = std::move(opener);
}

FileTransferOpener default_file_transfer_opener() {
    std::lock_guard lock(g_opener_mutex);
    // Copied under the lock, so callers run it unlocked.
    return installed_opener();
}

} // namespace orben
