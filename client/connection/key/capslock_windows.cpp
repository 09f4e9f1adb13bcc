#include "client/connection/key/yubikey.h"

#include <windows.h>

namespace orben {

bool check_capslock() { return GetKeyState(VK_CAPITAL) != 0; }

} // namespace orben
