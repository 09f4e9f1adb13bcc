// This platform reaches the key through the command-line tools only, so a request for the
// USB backend is served by the tools as well (choose_key_backend never asks for it here).
#include "client/key/yubikey.h"

#include "client/key/tools.h"

namespace orben {

std::shared_ptr<YubikeyBackend> make_usb_key_backend() { return std::make_shared<ToolsKeyBackend>(); }

} // namespace orben
