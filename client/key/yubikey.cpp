#include "client/key/yubikey.h"

#include "client/key/tools.h"
#include "client/logging.h"

namespace orben {
namespace {

const Logger& logger() { return get_logger(QStringLiteral("yubikey")); }

void require_size(const QByteArray& challenge, int size, const char* what) {
    if (challenge.size() != size)
        throw YubikeyError(std::string(what) + " challenge must be " + std::to_string(size) + " bytes, not " +
                           std::to_string(challenge.size()));
}

} // namespace

YubikeyInterface::YubikeyInterface() : m_backend(make_default_key_backend()) {}

YubikeyInterface::YubikeyInterface(std::shared_ptr<YubikeyBackend> backend) : m_backend(std::move(backend)) {
    if (!m_backend)
        throw std::invalid_argument("YubikeyInterface needs a backend");
}

qint64 YubikeyInterface::find_serial() const { return m_backend->find_serial(); }

QByteArray YubikeyInterface::chalRespYubico(const QByteArray& challenge) const {
    require_size(challenge, OTP_CHALLENGE_SIZE, "Yubico OTP");
    return m_backend->chalRespYubico(challenge);
}

QByteArray YubikeyInterface::chalRespHMAC(const QByteArray& challenge) const {
    require_size(challenge, HMAC_CHALLENGE_SIZE, "HMAC");
    return m_backend->chalRespHMAC(challenge);
}

KeyBackendKind choose_key_backend(Platform platform, const QString& emulated_key_file, const QString& backend_override,
                                  bool* override_rejected) {
    if (override_rejected)
        *override_rejected = false;
    if (!emulated_key_file.isEmpty())
        return KeyBackendKind::Emulated;
    const KeyBackendKind native = platform == Platform::LINUX ? KeyBackendKind::Usb : KeyBackendKind::Tools;
    if (backend_override.isEmpty())
        return native;
    if (backend_override == QLatin1String("tools"))
        return KeyBackendKind::Tools;
    if (backend_override == QLatin1String("usb") && platform == Platform::LINUX)
        return KeyBackendKind::Usb;
    if (override_rejected)
        *override_rejected = true;
    return native;
}

std::shared_ptr<YubikeyBackend> make_native_key_backend() {
    const QString override_name = qEnvironmentVariable("ORBEN_KEY_BACKEND");
    bool rejected = false;
    const KeyBackendKind kind = choose_key_backend(current_platform(), QString(), override_name, &rejected);
    if (rejected)
        logger().warning(QStringLiteral("Ignoring ORBEN_KEY_BACKEND=%1 (not available here)").arg(override_name));
    std::shared_ptr<YubikeyBackend> backend =
        kind == KeyBackendKind::Tools ? std::make_shared<ToolsKeyBackend>() : make_usb_key_backend();
    logger().debug(QStringLiteral("Key backend: %1").arg(backend->name()));
    return backend;
}

} // namespace orben
