#include "client/connection/key/yubikey.h"

namespace orben {

// The client does not read the keyboard state on macOS.
bool check_capslock() { return false; }

} // namespace orben
