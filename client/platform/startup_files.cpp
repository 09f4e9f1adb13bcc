#include "client/platform/startup_files.h"

#include "client/logging.h"

#include <QFile>
#include <QFileInfo>

#include <thread>

namespace orben {

namespace {
// True when the file is gone afterwards (also when it was gone before).
bool remove_file(const QString& path) {
    QFile::remove(path);
    const QFileInfo info(path);
    return !info.exists() && !info.isSymLink();
}
} // namespace

StartupCleanup remove_after_startup(const QStringList& files,
                                    const std::function<StartupWait(std::chrono::milliseconds)>& wait,
                                    std::chrono::milliseconds limit, std::chrono::milliseconds retry_for) {
    StartupCleanup result;
    if (files.isEmpty())
        return result;
    result.wait = wait(limit);
    const auto deadline = std::chrono::steady_clock::now() + retry_for;
    result.left = files;
    for (;;) {
        result.left.removeIf(remove_file);
        if (result.left.isEmpty() || std::chrono::steady_clock::now() >= deadline)
            return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void remove_files_read_at_start(const QStringList& files,
                                const std::function<StartupWait(std::chrono::milliseconds)>& wait) {
    const StartupCleanup cleanup = remove_after_startup(files, wait);
    if (!cleanup.left.isEmpty())
        get_logger(QStringLiteral("process_launch"))
            .warning(QStringLiteral("Could not remove %1 after the program started").arg(cleanup.left.join(", ")));
}

} // namespace orben
