#pragma once
// An emulated key for tests and the demo, selected with ORBEN_EMULATED_KEY=<key file>.
//
// The key file is TOML and must be private to its owner (no group or other access bits):
//   serial         = 5550001                              # 0 or a missing file: no key
//   otp_aes_key    = "<32 hex digits>"                     # slot 1: AES-128 key
//   otp_private_id = "<12 hex digits>"                     # slot 1: private id
//   hmac_secret    = "<40 hex digits>"                     # slot 2: HMAC-SHA1 secret
//   use_counter    = 1                                     # optional, slot 1's use counter
// The file is read again for every operation, so rewriting or removing it "pulls" or swaps
// the key while a client runs.
//
// Slot 1 answers like a key programmed for Yubico OTP challenge-response: a fresh OTP token
// (see yubikey_otp.h) encrypted with the AES key, where the 6-byte challenge takes the place
// of the private id (the key does the same: the private id never appears in a challenge
// response), with the use counter, an 8 Hz timestamp that starts at a random value, a session
// counter that grows with every answer, 16 random bits and the CRC. Two answers to the same
// challenge therefore differ. Slot 2 answers HMAC-SHA1(hmac_secret, challenge).
#include "client/key/yubikey.h"

#include <cstdint>
#include <optional>

namespace orben {

struct EmulatedKeyFile {
    qint64 serial = 0;
    QByteArray otp_aes_key;    // 16 bytes
    QByteArray otp_private_id; // 6 bytes
    QByteArray hmac_secret;    // 1..64 bytes (20 on a real key)
    std::uint16_t use_counter = 1;
};

// Parses the text of a key file; YubikeyError on a syntax error or a missing or bad field.
// Error texts name the field, never its value.
EmulatedKeyFile parse_emulated_key(const QByteArray& text);

// Reads path; nullopt when the file does not exist. YubikeyError when it is readable or
// writable by others or cannot be parsed.
std::optional<EmulatedKeyFile> read_emulated_key(const QString& path);

class EmulatedKeyBackend : public YubikeyBackend {
public:
    explicit EmulatedKeyBackend(QString key_file);

    qint64 find_serial() override;
    QByteArray chalRespYubico(const QByteArray& challenge) override;
    QByteArray chalRespHMAC(const QByteArray& challenge) override;
    QString name() const override { return QStringLiteral("emulated"); }

private:
    // The key file's content while a key is "inserted", nullopt otherwise; YubikeyError
    // for a file that is not private or cannot be read.
    std::optional<EmulatedKeyFile> present_key() const;
    // As present_key(), with "no key" raised as a key error.
    EmulatedKeyFile inserted_key() const;

    QString m_key_file;
};

} // namespace orben
