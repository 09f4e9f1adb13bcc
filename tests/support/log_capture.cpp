/*
 * Formatted log lines pass from a Qt message handler into one process-wide store behind a mutex,
 * and captures read from that store instead of holding lines themselves. Starting a capture
 * empties the current lines, while the full list only grows.
 */
#include "tests/support/log_capture.h"

#include "client/logging.h"

#include <QMutex>

namespace testlog {
namespace {

struct Store {
    QMutex mutex;
    QStringList lines; // since the active capture started or was cleared
    QStringList all;   // every captured line of the process
    bool active = false;
};

Store& store() {
    static Store s;
    return s;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    const QString line = qFormatLogMessage(type, context, msg);
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    if (!s.active)
        return;
    s.lines << line;
    s.all << line;
}

} // namespace

LogCapture::LogCapture() {
    orben::install_log_format();
    orben::set_loglevel(orben::LogLevel::DEBUG);
    {
        QMutexLocker lock(&store().mutex);
        store().lines.clear();
        store().active = true;
    }
    // Installed after the store is active, so the first message to reach the handler is already
    // kept.
    m_previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&store().mutex);
    // When captures nest, the previous handler is this same one and the store stays active for the
    // outer capture; otherwise handler() drops late messages.
    store().active = m_previous == handler;
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&store().mutex);
    return store().lines;
}

int LogCapture::count(const QString& part) const {
    int n = 0;
    for (const QString& line : lines())
        n += line.contains(part) ? 1 : 0;
    return n;
}

void LogCapture::clear() {
    QMutexLocker lock(&store().mutex);
    store().lines.clear();
}

QStringList all_lines() {
    QMutexLocker lock(&store().mutex);
    return store().all;
}

} // namespace testlog
