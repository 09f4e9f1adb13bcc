#pragma once
// What each test of a program starter runs inside: a log capture, a library path in the
// environment that the starter must not hand on to the program it starts, and PATH and that
// library path given back when the test ends (the tests point PATH at their stand-ins).
#include "tests/support/log_capture.h"

#include <QByteArray>
#include <QString>

namespace orben::test {

class ProgramStartFixture {
public:
    ProgramStartFixture();
    ~ProgramStartFixture();
    ProgramStartFixture(const ProgramStartFixture&) = delete;
    ProgramStartFixture& operator=(const ProgramStartFixture&) = delete;

    [[nodiscard]] const testlog::LogCapture& log() const { return m_log; }
    // Fails the running test at the first log line that shows secret.
    void verify_log_hides(const QString& secret) const;

private:
    QByteArray m_path;
    QByteArray m_library_path;
    bool m_had_library_path;
    testlog::LogCapture m_log;
};

} // namespace orben::test
