#pragma once
// Client of a cluster's session manager service: one signed text message per TCP
// connection to the local end of a tunnel, the reply being everything the service writes
// before it closes the connection.
#include "client/config.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace orben {

struct UserInfo {
    QString user;     // account name ("Username")
    QString username; // the person's name ("Name"); may be empty
    QString uid;      // numeric user id as decimal text

    bool operator==(const UserInfo&) const = default;
};

// A reply the client refuses to take (one larger than SessionManager::MAX_REPLY_BYTES), or a
// one-time password it cannot decrypt.
class SessionManagerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reply the service gives when it could not verify a message's MAC.
inline constexpr const char* FAILED_MAC = "FAILED MAC";

// An OTP reply split into its two words.
struct OtpReply {
    QByteArray nonce;
    QByteArray encrypted; // letters "A" to "P", one per password digit
};

// The two words of an OTP reply, or nothing when the reply is "FAILED MAC", has fewer than
// two words, or its second word is not made of the letters "A" to "P".
std::optional<OtpReply> parse_otp_reply(const QByteArray& reply);

// The unsigned message text: "<timestamp> <command> <uid>[ <parameters>]".
QString session_message_text(qint64 timestamp, const QString& command, const QString& uid, const QString& parameters);

// The one-byte secret shared with the session managers of every system but Pallix
// (installation setting session_manager.shared_secret).
QByteArray shared_session_manager_secret();

class SessionManager {
public:
    // How long sessionMessage waits, in all, for the connection and the service's close.
    static constexpr int DEFAULT_REPLY_TIMEOUT_MS = 10000;
    // The size of the blocks the reply is read in.
    static constexpr int REPLY_BLOCK_SIZE = 1024;
    // The largest reply taken: far above any real user or desktop list, and small enough
    // that a service that never stops writing cannot make the client grow.
    static constexpr qsizetype MAX_REPLY_BYTES = 1024 * 1024;

    SessionManager(Configuration configuration, QString uid, int local_port, QByteArray secret);

    // The complete reply to one command. A connection failure reads as an empty reply;
    // the wait for the service to close is bounded. A reply longer than MAX_REPLY_BYTES
    // throws SessionManagerError.
    QByteArray sessionMessage(const QString& command, const QString& parameters) const;
    // 40 lowercase hexadecimal digits: SHA-1 over secret[0..31], message, secret[33..63].
    QString MAC(const QByteArray& message) const;
    // The one-time password a nonce/encrypted pair from OTP stands for. A key digit that is
    // not hexadecimal throws SessionManagerError instead of giving a wrong password.
    QString decryptOTP(const QByteArray& nonce, const QByteArray& encrypted) const;
    // The cluster's users; falls back to the caller alone on an empty or FAILED MAC reply.
    QList<UserInfo> getUserList(const QString& login_username) const;
    // Asks for the one-time password of another user's shared desktop and decrypts it;
    // nothing when the service gives none (see parse_otp_reply).
    std::optional<QString> getOTP(const QString& display) const;

    // The bytes sessionMessage sends: "<MAC> <message>", UTF-8, timestamped now.
    QByteArray signedMessage(const QString& command, const QString& parameters) const;

    const QString& uid() const { return m_uid; }
    int localPort() const { return m_local_port; }

    // Changes the bound of sessionMessage; meant to be set before the object is shared.
    void setReplyTimeout(int milliseconds) { m_reply_timeout_ms = milliseconds; }
    int replyTimeout() const { return m_reply_timeout_ms; }

private:
    QList<UserInfo> fallbackUserList(const QString& login_username, const char* why) const;

    Configuration m_configuration;
    QString m_uid;
    int m_local_port;
    QByteArray m_secret;
    int m_reply_timeout_ms = DEFAULT_REPLY_TIMEOUT_MS;
};

} // namespace orben
