#include "client/version.h"

namespace orben {
// Placeholder until the version sources are read; replaced by the start-up work.
const QString& program_version() {
    static const QString v = QStringLiteral("unknown");
    return v;
}
} // namespace orben
