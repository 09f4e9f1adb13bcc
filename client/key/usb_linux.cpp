// The key over USB through ykpers, the key's own library.
#include "client/key/yubikey.h"

#include "client/logging.h"

#ifdef ORBEN_HAVE_YKPERS
#include <ykcore.h>
#include <ykdef.h>
#include <ykstatus.h>

#include <memory>
#include <mutex>

namespace orben {
namespace {

const Logger& logger() { return get_logger(QStringLiteral("yubikey")); }

// ykpers keeps its error number and its USB context in process-wide variables, so every
// use of the library is serialised here. A challenge-response waiting for a touch then
// delays the monitor's next serial read instead of failing it.
std::mutex& ykpers_mutex() {
    static std::mutex m;
    return m;
}

struct KeyCloser {
    void operator()(YK_KEY* key) const { yk_close_key(key); }
};
using KeyHandle = std::unique_ptr<YK_KEY, KeyCloser>;

std::string library_error() {
    const int err = yk_errno;
    std::string text = yk_strerror(err) ? yk_strerror(err) : "unknown error";
    if (err == YK_EUSBERR && yk_usb_strerror())
        text += std::string(": ") + yk_usb_strerror();
    return text;
}

[[noreturn]] void raise_library_error(const char* what) {
    const int err = yk_errno;
    const std::string text = std::string(what) + ": " + library_error();
    if (err == YK_ENOKEY)
        throw YubikeyError("No Yubikey Inserted");
    if (err == YK_EUSBERR || err == YK_EWRITEERR || err == YK_ENODATA || err == YK_ETIMEOUT)
        throw YubikeyUsbError(text);
    throw YubikeyError(text);
}

// Opens the first key on the bus; raises the key or USB error when there is none.
KeyHandle open_first_key() {
    static const bool initialised = yk_init() != 0;
    if (!initialised)
        raise_library_error("USB access could not be initialised");
    yk_errno = 0;
    KeyHandle key(yk_open_first_key());
    if (!key)
        raise_library_error("Yubikey could not be opened");
    return key;
}

QByteArray challenge_response(std::uint8_t command, const QByteArray& challenge, int response_size) {
    std::lock_guard lock(ykpers_mutex());
    const KeyHandle key = open_first_key();
    // The library reads whole 64-byte answers; the meaningful part comes first.
    unsigned char response[64] = {};
    yk_errno = 0;
    if (!yk_challenge_response(key.get(), command, 1, static_cast<unsigned int>(challenge.size()),
                               reinterpret_cast<const unsigned char*>(challenge.constData()), sizeof response,
                               response))
        raise_library_error("Yubikey challenge-response failed");
    return QByteArray(reinterpret_cast<const char*>(response), response_size);
}

class UsbKeyBackend : public YubikeyBackend {
public:
    qint64 find_serial() override {
        std::lock_guard lock(ykpers_mutex());
        try {
            const KeyHandle key = open_first_key();
            unsigned int serial = 0;
            yk_errno = 0;
            if (!yk_get_serial(key.get(), 0, 0, &serial))
                raise_library_error("serial number could not be read");
            return serial;
        } catch (const YubikeyUsbError& e) {
            logger().debug(QString::fromStdString(e.what()));
            logger().info(QStringLiteral("Yubikey was disconnected"));
        } catch (const YubikeyError& e) {
            logger().debug(QString::fromStdString(e.what()));
            logger().info(QStringLiteral("No Yubikey Inserted"));
        }
        return 0;
    }
    QByteArray chalRespYubico(const QByteArray& challenge) override {
        return challenge_response(SLOT_CHAL_OTP1, challenge, YubikeyInterface::OTP_RESPONSE_SIZE);
    }
    QByteArray chalRespHMAC(const QByteArray& challenge) override {
        return challenge_response(SLOT_CHAL_HMAC2, challenge, YubikeyInterface::HMAC_RESPONSE_SIZE);
    }
    QString name() const override { return QStringLiteral("usb"); }
};

} // namespace

std::shared_ptr<YubikeyBackend> make_usb_key_backend() { return std::make_shared<UsbKeyBackend>(); }

} // namespace orben

#else // built without ykpers

namespace orben {
namespace {
class NoUsbKeyBackend : public YubikeyBackend {
public:
    qint64 find_serial() override {
        get_logger(QStringLiteral("yubikey")).info(QStringLiteral("No Yubikey Inserted"));
        return 0;
    }
    QByteArray chalRespYubico(const QByteArray&) override { throw unavailable(); }
    QByteArray chalRespHMAC(const QByteArray&) override { throw unavailable(); }
    QString name() const override { return QStringLiteral("usb (unavailable)"); }

private:
    static YubikeyError unavailable() { return YubikeyError("this build has no USB key access (ykpers)"); }
};
} // namespace

std::shared_ptr<YubikeyBackend> make_usb_key_backend() { return std::make_shared<NoUsbKeyBackend>(); }

} // namespace orben
#endif
