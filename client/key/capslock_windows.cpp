/*
 * Answers at once, from the key state the calling thread sees.
 */
#include "client/key/capslock.h"

#include <windows.h>

namespace orben {

std::optional<bool> read_capslock_in_process() { return GetKeyState(VK_CAPITAL) != 0; }

} // namespace orben
