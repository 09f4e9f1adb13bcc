#pragma once
// The hardware key (YubiKey) as the rest of the client sees it: its serial number, the
// Yubico OTP challenge-response of slot 1 and the HMAC-SHA1 challenge-response of slot 2.
//
// YubikeyInterface is a small front over one YubikeyBackend, picked once from the platform
// and the environment, so that callers never need to know how the key is reached:
//   - "usb":      the key itself over USB through ykpers (Linux),
//   - "tools":    the YubiKey command-line tools ykinfo/ykchalresp (Windows, macOS; on
//                 Linux when ORBEN_KEY_BACKEND=tools),
//   - "emulated": a key file named by ORBEN_EMULATED_KEY, only in builds with the test
//                 doors (tests, the site and the demo; never the installed program).
// The interface keeps no state of its own: every operation opens the key, works and lets it
// go, so any thread may call it. Backends are required to be thread-safe.
#include "client/platform/find_exe.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace orben {

// A key error: no key, a key that refused or an answer that cannot be read.
class YubikeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The USB transfer failed (key pulled during the transfer, or busy in another thread).
// Callers may retry after this one.
class YubikeyUsbError : public YubikeyError {
public:
    using YubikeyError::YubikeyError;
};

class YubikeyBackend {
public:
    virtual ~YubikeyBackend() = default;
    // 0 when no key can be read; never throws.
    virtual qint64 find_serial() = 0;
    virtual QByteArray chalRespYubico(const QByteArray& challenge) = 0;
    virtual QByteArray chalRespHMAC(const QByteArray& challenge) = 0;
    virtual QString name() const = 0;
};

class YubikeyInterface {
public:
    static constexpr int OTP_CHALLENGE_SIZE = 6;
    static constexpr int OTP_RESPONSE_SIZE = 16;
    static constexpr int HMAC_CHALLENGE_SIZE = 32;
    static constexpr int HMAC_RESPONSE_SIZE = 20;

    // The backend this process should use (see make_default_key_backend()).
    YubikeyInterface();
    explicit YubikeyInterface(std::shared_ptr<YubikeyBackend> backend);

    // The serial number of the inserted key; 0 means no key.
    qint64 find_serial() const;
    // Slot 1, Yubico OTP mode; the challenge must be 6 bytes. 16 bytes back from a key,
    // possibly fewer from the tools (an empty answer when the tool printed nothing).
    QByteArray chalRespYubico(const QByteArray& challenge) const;
    // Slot 2, HMAC-SHA1 mode; the challenge must be 32 bytes. 20 bytes back from a key.
    QByteArray chalRespHMAC(const QByteArray& challenge) const;

    QString backend_name() const { return m_backend->name(); }

private:
    std::shared_ptr<YubikeyBackend> m_backend;
};

enum class KeyBackendKind { Usb, Tools, Emulated };

// Which backend a process uses: an emulated key file wins; then an explicit override
// ("usb" or "tools"; "usb" only exists on Linux); then the platform's own way.
// An unknown override is ignored; *override_rejected tells the caller to warn about it.
KeyBackendKind choose_key_backend(Platform platform, const QString& emulated_key_file, const QString& backend_override,
                                  bool* override_rejected = nullptr);

// The backend for this process: the native one below, or in builds with the test doors an
// emulated key named by ORBEN_EMULATED_KEY (default_backend*.cpp; the installed program has
// no test doors).
std::shared_ptr<YubikeyBackend> make_default_key_backend();
// The platform's own backend, or the one ORBEN_KEY_BACKEND names.
std::shared_ptr<YubikeyBackend> make_native_key_backend();
// The USB backend (Linux with ykpers); elsewhere one whose operations fail with a key error.
std::shared_ptr<YubikeyBackend> make_usb_key_backend();

// ModHex: the YubiKey's alphabet "cbdefghijklnrtuv" for the hex digits 0..f. Characters
// outside the alphabet are skipped; the digits found are read two per byte. An odd number
// of digits cannot be read as bytes and raises YubikeyError.
QByteArray modhexDecode(const QString& text);
QByteArray modhexDecode(const QByteArray& text);

// True when Caps Lock is on: the window system asked in the process (capslock.h), `xset q`
// where that cannot be done; macOS: false. The login window uses CapsLockReader instead,
// which never waits for xset.
bool check_capslock();
// The Caps Lock state in the output of `xset q`; nullopt when it holds no "Caps Lock:" field.
std::optional<bool> parse_xset_capslock(const QByteArray& output);

} // namespace orben
