#include "client/widgets/common/exceptions.h"

namespace orben {

VirtViewerNotFoundException::VirtViewerNotFoundException(const QString& message)
    : std::runtime_error(message.toStdString()) {}

// Out of line so the type's vtable and type information live in one object file.
VirtViewerNotFoundException::~VirtViewerNotFoundException() = default;

} // namespace orben
