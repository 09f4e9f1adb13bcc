#pragma once
// The Yubico OTP token: the 16-byte block a YubiKey encrypts with the slot's AES-128 key.
//   0  6  uid            private id; in challenge-response mode the 6-byte challenge
//   6  2  use counter    little-endian
//   8  3  timestamp      8 Hz ticks since power-up, little-endian 24 bits
//  11  1  session counter
//  12  2  random         little-endian
//  14  2  CRC            ~CRC-16 (ISO 13239) of bytes 0..13, little-endian, so that the
//                        CRC over all 16 bytes leaves the residue 0xf0b8
#include <QByteArray>

#include <cstdint>

namespace orben {

struct YubicoOtpFields {
    QByteArray uid; // 6 bytes
    std::uint16_t use_counter = 0;
    std::uint32_t timestamp = 0; // 24 bits
    std::uint8_t session_counter = 0;
    std::uint16_t random = 0;
};

constexpr std::uint16_t YUBICO_CRC_RESIDUE = 0xf0b8;

// CRC-16 as the key computes it: initial 0xffff, reflected polynomial 0x8408, no final xor.
std::uint16_t yubico_crc16(const QByteArray& data);

// The plaintext token with its CRC (16 bytes).
QByteArray yubico_otp_token(const YubicoOtpFields& fields);
// The token encrypted with AES-128 (a single block, ECB) under key (16 bytes).
QByteArray yubico_otp_encrypt(const QByteArray& token, const QByteArray& aes_key);

} // namespace orben
