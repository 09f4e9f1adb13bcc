#pragma once
#include <QString>

namespace orben {
// The program version, determined once on first call and then unchanged.
const QString& program_version();
} // namespace orben
