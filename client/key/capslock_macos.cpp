#include "client/key/capslock.h"

namespace orben {

// The client does not read the keyboard state on macOS: never on.
std::optional<bool> read_capslock_in_process() { return false; }

} // namespace orben
