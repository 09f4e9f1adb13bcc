#include "tests/support/program_start_fixture.h"

#include <QTest>

namespace orben::test {
namespace {
// Stands for the client's own library path (a packaged client runs with one), which the
// programs it starts must not inherit.
constexpr const char* kLibraryPath = "/opt/orben/lib";
} // namespace

ProgramStartFixture::ProgramStartFixture()
    : m_path(qgetenv("PATH")), m_library_path(qgetenv("LD_LIBRARY_PATH")),
      m_had_library_path(qEnvironmentVariableIsSet("LD_LIBRARY_PATH")) {
    qputenv("LD_LIBRARY_PATH", kLibraryPath);
}

ProgramStartFixture::~ProgramStartFixture() {
    qputenv("PATH", m_path);
    if (m_had_library_path)
        qputenv("LD_LIBRARY_PATH", m_library_path);
    else
        qunsetenv("LD_LIBRARY_PATH");
}

void ProgramStartFixture::verify_log_hides(const QString& secret) const {
    for (const QString& line : m_log.lines())
        QVERIFY2(!line.contains(secret), qPrintable(line));
}

} // namespace orben::test
