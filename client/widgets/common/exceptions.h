#pragma once
// Error types that cross from a widget's helper to the window that reports them.
#include <QString>

#include <stdexcept>

namespace orben {

// No SPICE viewer was found on the workstation. The message is rich text and may hold a
// link; callers show an install hint instead of it.
class VirtViewerNotFoundException : public std::runtime_error {
public:
    explicit VirtViewerNotFoundException(const QString& message);
    ~VirtViewerNotFoundException() override;
    // The message as it was given (what() holds its UTF-8 form).
    QString text() const { return QString::fromUtf8(what()); }
};

} // namespace orben
