/*
 * Plays a hardware key from a TOML file that holds a serial number and secrets. Each operation
 * reads the file again through present_key(), so removing the file acts like pulling the key out.
 * Parsing checks each field before use, and the two challenge methods compute their answers from
 * the result. The counters and the clock are not in the backend object but in one KeyClock for the
 * whole process, so several backends continue one sequence.
 */
#include "client/key/emulated.h"

#include "client/key/otp.h"
#include "client/crypto/digest.h"
#include "client/crypto/random.h"
#include "client/logging.h"
#include "client/platform/find_exe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cctype>
#include <mutex>
#include <toml++/toml.h>

namespace orben {
namespace {

const Logger& logger() { return get_logger(QStringLiteral("yubikey")); }

// Sizes are in bytes and both limits are allowed. Errors name the field but never its value, which
// may be a secret.
QByteArray hex_field(const toml::table& t, const char* key, int min_size, int max_size) {
    const auto value = t[key].value<std::string>();
    if (!value)
        throw YubikeyError(std::string("emulated key file: field ") + key + " is missing or not a text");
    const QByteArray digits = QByteArray::fromStdString(*value);
    // Must come before fromHex(), which skips characters that are no digits and would give a
    // shorter value without a word.
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw YubikeyError(std::string("emulated key file: field ") + key + " is not hexadecimal");
    const QByteArray bytes = QByteArray::fromHex(digits);
    // The odd count is tested on the digits because the bytes no longer show it: 31 digits also
    // decode to 16 bytes.
    if (digits.size() % 2 || bytes.size() < min_size || bytes.size() > max_size)
        throw YubikeyError(std::string("emulated key file: field ") + key + " has the wrong length");
    return bytes;
}

// The part of the key's state that lives between answers: its clock since "power-up" and
// the number of OTPs it has produced. Shared by every emulated key of the process.
struct KeyClock {
    std::once_flag started;
    QElapsedTimer since_power_up;
    std::uint32_t timestamp_start = 0;
    // Atomic, so that answers asked for from several threads each get a number of their own.
    std::atomic<std::uint32_t> answers{0};
};

KeyClock& key_clock() {
    static KeyClock clock;
    // Concurrent first callers wait here until the timer runs and the start value is set.
    std::call_once(clock.started, [] {
        clock.since_power_up.start();
        const QByteArray r = crypto::random_bytes(3);
        // Lowest byte first: 01 02 03 gives 0x030201, a start below 2^24. Going through uint8_t
        // keeps a byte such as 0xff from being extended as a negative number.
        clock.timestamp_start = static_cast<std::uint8_t>(r[0]) | static_cast<std::uint8_t>(r[1]) << 8 |
                                static_cast<std::uint32_t>(static_cast<std::uint8_t>(r[2])) << 16;
    });
    return clock;
}

} // namespace

EmulatedKeyFile parse_emulated_key(const QByteArray& text) {
    toml::table t;
    try {
        t = toml::parse(std::string_view(text.constData(), static_cast<size_t>(text.size())));
    } catch (const toml::parse_error& e) {
        // The description may quote the file, which holds secrets: give the place only.
        throw YubikeyError("emulated key file: syntax error at line " + std::to_string(e.source().begin.line));
    }
    EmulatedKeyFile key;
    const auto serial = t["serial"].value<std::int64_t>();
    // TOML integers are signed and 64 bits wide, so -1 and 4294967296 have to be refused here.
    // Zero passes, but present_key() takes it as no key.
    if (!serial || *serial < 0 || *serial > 0xffffffffLL)
        throw YubikeyError("emulated key file: field serial is missing or out of range");
    key.serial = *serial;
    key.otp_aes_key = hex_field(t, "otp_aes_key", 16, 16);
    key.otp_private_id = hex_field(t, "otp_private_id", 6, 6);
    key.hmac_secret = hex_field(t, "hmac_secret", 1, 64);
    // The field may be left out, which keeps the default of the struct; present with a wrong type
    // or range, it is an error.
    if (t.contains("use_counter")) {
        const auto counter = t["use_counter"].value<std::int64_t>();
        if (!counter || *counter < 0 || *counter > 0xffff)
            throw YubikeyError("emulated key file: field use_counter is not a number from 0 to 65535");
        key.use_counter = static_cast<std::uint16_t>(*counter);
    }
    return key;
}

// Nothing is returned only when the file does not exist; a file that is there but shared,
// unreadable or malformed throws.
std::optional<EmulatedKeyFile> read_emulated_key(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    // Group and other mode bits exist on POSIX only: on Windows Qt derives every class of a
    // file's permissions from its read-only flag (access is the ACL's, which the user's
    // profile folder keeps private), so a writable file would always look shared.
    const auto others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // One of these bits is enough to refuse the file: mode 640 fails, 600 passes.
    if (current_platform() != Platform::WINDOWS && (file.permissions() & others))
        throw YubikeyError("emulated key file " + path.toStdString() +
                           " is accessible to other users; make it private (chmod 600)");
    if (!file.open(QIODevice::ReadOnly))
        throw YubikeyError("emulated key file " + path.toStdString() +
                           " cannot be read: " + file.errorString().toStdString());
    return parse_emulated_key(file.readAll());
}

EmulatedKeyBackend::EmulatedKeyBackend(QString key_file) : m_key_file(std::move(key_file)) {}

std::optional<EmulatedKeyFile> EmulatedKeyBackend::present_key() const {
    std::optional<EmulatedKeyFile> key = read_emulated_key(m_key_file);
    if (key && key->serial == 0)
        key.reset();
    return key;
}

// For the operations that cannot go on without a key: absence becomes an exception here, where
// find_serial() reports it as 0.
EmulatedKeyFile EmulatedKeyBackend::inserted_key() const {
    std::optional<EmulatedKeyFile> key = present_key();
    if (!key)
        throw YubikeyError("No Yubikey Inserted");
    return *key;
}

// Never lets a YubikeyError out. A faulty file and a missing key both give 0, and only the log
// tells them apart.
qint64 EmulatedKeyBackend::find_serial() {
    try {
        if (const auto key = present_key())
            return key->serial;
        logger().info(QStringLiteral("No Yubikey Inserted"));
    } catch (const YubikeyError& e) {
        logger().warning(QString::fromStdString(e.what()));
    }
    return 0;
}

QByteArray EmulatedKeyBackend::chalRespYubico(const QByteArray& challenge) {
    // Read before the counter moves, so a call without a key uses up no number.
    const EmulatedKeyFile key = inserted_key();
    KeyClock& clock = key_clock();
    const std::uint32_t n = clock.answers.fetch_add(1);
    const QByteArray r = crypto::random_bytes(2);
    YubicoOtpFields f;
    f.uid = challenge;
    // The count is split in two: its low 8 bits are the session counter and the rest is added to
    // the file's use counter. Answer 255 has session 255 and adds 0; answer 256 has session 0 and
    // adds 1, so the pair does not repeat when the small counter wraps.
    f.use_counter = static_cast<std::uint16_t>(key.use_counter + (n >> 8));
    // The clock makes 8 ticks a second, multiplied before dividing so that 125 ms already count as
    // one tick. The mask lets it wrap within 24 bits.
    f.timestamp =
        (clock.timestamp_start + static_cast<std::uint32_t>(clock.since_power_up.elapsed() * 8 / 1000)) & 0xffffff;
    f.session_counter = static_cast<std::uint8_t>(n & 0xff);
    f.random = static_cast<std::uint16_t>(static_cast<std::uint8_t>(r[0]) | static_cast<std::uint8_t>(r[1]) << 8);
    return yubico_otp_encrypt(yubico_otp_token(f), key.otp_aes_key);
}

// Uses neither counter nor clock: one secret and one challenge always give the same 20 bytes.
// Throws when no key is present.
QByteArray EmulatedKeyBackend::chalRespHMAC(const QByteArray& challenge) {
    return crypto::hmac_sha1(inserted_key().hmac_secret, challenge);
}

} // namespace orben
