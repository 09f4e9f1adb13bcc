#pragma once
#include <exception>

namespace orben {

// Ends a worker's walk: its cancel mark was set, or the user answered Cancel.
class CancelException : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "canceled"; }
};

} // namespace orben
