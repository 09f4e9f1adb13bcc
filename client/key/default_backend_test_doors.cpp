// The key backend of builds with the test doors (ORBEN_TEST_DOORS): an emulated key file
// named by ORBEN_EMULATED_KEY wins, so that tests, the site and the demo run without a
// hardware key. The installed program is linked with default_backend.cpp instead (see the
// top-level CMakeLists.txt), and so carries neither this choice nor the emulated key.
#include "client/key/emulated.h"
#include "client/key/yubikey.h"
#include "client/logging.h"

namespace orben {

std::shared_ptr<YubikeyBackend> make_default_key_backend() {
    const QString emulated = qEnvironmentVariable("ORBEN_EMULATED_KEY");
    if (choose_key_backend(current_platform(), emulated, QString()) != KeyBackendKind::Emulated)
        return make_native_key_backend();
    get_logger(QStringLiteral("yubikey")).info(QStringLiteral("Using the emulated key %1").arg(emulated));
    return std::make_shared<EmulatedKeyBackend>(emulated);
}

} // namespace orben
