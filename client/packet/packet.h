#pragma once
// The ORBEN packet: one 248-byte UDP datagram that proves to a site's packet listener that
// the user holds the hardware key, sent before every SSH connection attempt.
//
//   0   4  timestamp       int32 LE: Unix time in whole seconds + the configuration's offset
//   4   4  serial          int32 LE: the key's serial number
//   8  16  IV              SHA-256(entropy | OTP)[0..16)
//  24  32  challenge       SHA-256(HMAC challenge label | OTP | entropy)
//  56 160  encrypted block AES-256-CBC(packet key, IV) of the plaintext block, no padding
// 216  32  MAC             SHA-256(header secret | bytes 0..216 | footer secret)
//
// Plaintext block: checksum block (128 bytes) | SHA-256(checksum block).
// Checksum block: auth address, ssh address, server address (16 bytes each: 12 zero bytes
// and the IPv4 address in network order), OTP (16, zero-filled), username (32, UTF-8,
// zero-filled or cut), entropy (32 random bytes).
// OTP challenge = SHA-256(OTP challenge label | entropy)[0..6); packet key =
// SHA-256(HMAC response | challenge).
//
// The labels, the seed tables and the secret generators' constants are values shared with
// the listener; they come from the installation settings ([packet] section).
#include "client/config.h"
#include "client/key/yubikey.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>

namespace orben {

class PacketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The datagram could not be sent (no route, network down...).
class PacketNetworkError : public PacketError {
public:
    using PacketError::PacketError;
};
// An address that is not dotted IPv4 text, or a missing or bad port. Raised before anything
// is sent; a network error for callers that do not tell the two apart.
class PacketAddressError : public PacketNetworkError {
public:
    using PacketNetworkError::PacketNetworkError;
};
// A timestamp or serial number that does not fit a signed 32-bit field.
class PacketRangeError : public PacketError {
public:
    using PacketError::PacketError;
};

// SHA-256 over the parts in order.
QByteArray make_sha_digest(std::initializer_list<QByteArrayView> parts);

// The two 32-byte MAC secrets, derived from their seed tables (see packet_secrets.cpp).
QByteArray getHeaderSecret();
QByteArray getFooterSecret();

// The fixed challenge labels of the installation (10 and 18 ASCII bytes).
QByteArray otp_challenge_label();
QByteArray hmac_challenge_label();

class Addresses {
public:
    static constexpr int PACKED_SIZE = 16;

    // Raises PacketAddressError when any of the texts is not dotted IPv4.
    Addresses(const QString& server_address, const QString& auth_address, const QString& ssh_address);

    // Twelve zero bytes and the four address bytes in network order.
    static QByteArray pack(const QString& address);

    const QByteArray& server() const { return m_server; }
    const QByteArray& auth() const { return m_auth; }
    const QByteArray& ssh() const { return m_ssh; }

private:
    QByteArray m_server;
    QByteArray m_auth;
    QByteArray m_ssh;
};

// Strict dotted-quad IPv4 text ("a.b.c.d", each 0..255 in decimal) as four bytes in network
// order; nullopt for anything else (IPv6, host names, short forms, blanks).
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(QByteArrayView text);

class ChecksumBlock {
public:
    static constexpr int SIZE = 128;
    static constexpr int PLAIN_SIZE = 160;
    static constexpr int OTP_SIZE = 16;
    static constexpr int USERNAME_SIZE = 32;
    static constexpr int ENTROPY_SIZE = 32;

    ChecksumBlock(Addresses addresses, QByteArray otp, QString username, QByteArray entropy);

    QByteArray chksumBlock() const;
    QByteArray plainBlock() const;

private:
    Addresses m_addresses;
    QByteArray m_otp;
    QString m_username;
    QByteArray m_entropy;
};

class PacketFactory {
public:
    static constexpr int SIZE = 248;
    static constexpr int MAC_BLOCK_SIZE = 216;
    static constexpr int IV_SIZE = 16;
    static constexpr int CHALLENGE_SIZE = 32;

    // Raises PacketRangeError for a serial outside the signed 32-bit range.
    PacketFactory(qint64 serial, QByteArray iv, QByteArray challenge, QByteArray response);

    // The datagram for a 160-byte plaintext block; PacketRangeError for a timestamp outside
    // the signed 32-bit range.
    QByteArray packet(const QByteArray& plain_block, qint64 timestamp) const;
    QByteArray encrypted_block(const QByteArray& plain_block) const;
    QByteArray _aes256key() const;

private:
    qint32 m_serial;
    QByteArray m_iv;
    QByteArray m_challenge;
    QByteArray m_response;
};

class PacketSender {
public:
    // Pause before the serial read and before each key operation.
    static constexpr std::chrono::milliseconds KEY_PAUSE{100};

    PacketSender(Configuration configuration, LoginInfo login_info, YubikeyInterface key);

    // Builds and sends one packet. Raises the key's errors (YubikeyError), PacketAddressError,
    // PacketRangeError or PacketNetworkError; nothing is sent when it raises.
    void send();

    QByteArray get_otp(const QByteArray& entropy) const;
    // The challenge and the key's HMAC response to it.
    std::pair<QByteArray, QByteArray> get_challenge_response(const QByteArray& otp, const QByteArray& entropy) const;

private:
    Configuration m_configuration;
    LoginInfo m_login_info;
    YubikeyInterface m_key;
};

} // namespace orben
