#pragma once
// The tests' one log capture: every log line written while a LogCapture lives, in the
// client's own line format ("2026-12-18 13:42:46,123 - name - LEVEL - message"), kept in
// memory and safe to write from any thread. Starting one sets the DEBUG level, so that
// secret scans see everything the client could log.
//
// Only one capture is active at a time (a new one replaces the previous handler and gives
// it back when it ends). Besides the lines since the last clear(), every line of the
// process's captures is kept for scans at the end of a run (all_lines()).
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testlog {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines since this capture started or was last cleared.
    [[nodiscard]] QStringList lines() const;
    [[nodiscard]] QString joined() const { return lines().join(u'\n'); }
    // How many of those lines contain part; whether any does.
    [[nodiscard]] int count(const QString& part) const;
    [[nodiscard]] bool contains(const QString& part) const { return count(part) > 0; }
    void clear();

private:
    QtMessageHandler m_previous = nullptr;
};

// Every line captured in this process so far, by any capture.
[[nodiscard]] QStringList all_lines();

} // namespace testlog
