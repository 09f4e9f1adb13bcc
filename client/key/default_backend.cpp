// The key backend of the installed program: the platform's own way to reach the key, or the
// ORBEN_KEY_BACKEND override. Builds with the test doors (ORBEN_TEST_DOORS, for tests, the
// site and the demo) use default_backend_test_doors.cpp instead, which also honours
// ORBEN_EMULATED_KEY; this file never looks at that variable, so the installed program
// cannot be pointed at a key file.
#include "client/key/yubikey.h"

namespace orben {

std::shared_ptr<YubikeyBackend> make_default_key_backend() { return make_native_key_backend(); }

} // namespace orben
