#include "client/key/otp.h"

#include "client/key/yubikey.h"

#include "client/crypto/aes.h"

namespace orben {

std::uint16_t yubico_crc16(const QByteArray& data) {
    std::uint16_t crc = 0xffff;
    for (char byte : data) {
        crc ^= static_cast<std::uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            const bool low = crc & 1;
            crc >>= 1;
            if (low)
                crc ^= 0x8408;
        }
    }
    return crc;
}

QByteArray yubico_otp_token(const YubicoOtpFields& f) {
    if (f.uid.size() != 6)
        throw YubikeyError("a Yubico OTP uid is 6 bytes");
    QByteArray t = f.uid;
    auto put = [&t](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            t.append(static_cast<char>(value >> (8 * i) & 0xff));
    };
    put(f.use_counter, 2);
    put(f.timestamp & 0xffffff, 3);
    put(f.session_counter, 1);
    put(f.random, 2);
    put(static_cast<std::uint16_t>(~yubico_crc16(t)), 2);
    return t;
}

QByteArray yubico_otp_encrypt(const QByteArray& token, const QByteArray& aes_key) {
    if (token.size() != 16 || aes_key.size() != 16)
        throw YubikeyError("Yubico OTP encryption needs a 16-byte token and a 16-byte key");
    return crypto::aes128_ecb_encrypt(aes_key, token);
}

} // namespace orben
