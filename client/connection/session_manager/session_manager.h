#pragma once
// Client of a cluster's session manager service: one signed text message per TCP
// connection to the local end of a tunnel, the reply being everything the service writes
// before it closes the connection.
//
// A service that fails (no answer in time, no connection, closed without a reply, a reply
// that cannot be read, "FAILED MAC") throws SessionManagerError: the caller's window says so,
// instead of showing an empty list as if it were the service's answer.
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

// An exchange with the session manager that failed. what() is the sentence for the log;
// reason() says what the service did, for a window's "The session manager of <system> ...".
class SessionManagerError : public std::runtime_error {
public:
    enum class Kind {
        NO_ANSWER,     // nothing, or no complete reply, within the deadline
        UNREACHABLE,   // the local end of the tunnel took no connection
        CLOSED,        // closed (or reset) the connection without a reply
        UNREADABLE,    // a reply that is not what the command gives
        SIGNATURE,     // "FAILED MAC": the service did not accept the message's MAC
        TOO_LARGE,     // a reply over SessionManager::MAX_REPLY_BYTES
        NO_SECRET,     // nothing to sign with (an empty ~/.sessionManager)
        UNDECRYPTABLE, // a one-time password whose key is not hexadecimal
    };
    SessionManagerError(Kind kind, const QString& what);
    [[nodiscard]] Kind kind() const { return m_kind; }
    // A phrase after "The session manager of Pallix": "did not answer", "refused the
    // connection", "sent a reply that could not be read", ...
    [[nodiscard]] QString reason() const;

private:
    Kind m_kind;
};

// The reply the service gives when it could not verify a message's MAC.
inline constexpr const char* FAILED_MAC = "FAILED MAC";

// An OTP reply split into its two words.
struct OtpReply {
    QByteArray nonce;
    QByteArray encrypted; // letters "A" to "P", one per password digit
};

// The two words of an OTP reply, or nothing when the reply is "FAILED MAC", has fewer than
// two words ("DENIED": the desktop is not shared with the user), or its second word is not
// made of the letters "A" to "P".
std::optional<OtpReply> parse_otp_reply(const QByteArray& reply);

// The reply itself; "FAILED MAC" throws SessionManagerError (SIGNATURE).
QByteArray accepted_reply(const QString& command, const QByteArray& reply);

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

    // The complete reply to one command, "FAILED MAC" included. Throws SessionManagerError
    // when the secret is empty, the connection cannot be made, the deadline passes before
    // the service closes, the service closes without a reply, or the reply is longer than
    // MAX_REPLY_BYTES.
    QByteArray sessionMessage(const QString& command, const QString& parameters) const;
    // 40 lowercase hexadecimal digits: SHA-1 over secret[0..31], message, secret[33..63].
    QString MAC(const QByteArray& message) const;
    // The one-time password a nonce/encrypted pair from OTP stands for. A key digit that is
    // not hexadecimal throws SessionManagerError instead of giving a wrong password.
    QString decryptOTP(const QByteArray& nonce, const QByteArray& encrypted) const;
    // The cluster's users. A failed exchange, "FAILED MAC" or a reply that is not a list
    // literal throws SessionManagerError.
    QList<UserInfo> getUserList(const QString& login_username) const;
    // Asks for the one-time password of another user's shared desktop and decrypts it;
    // nothing when the service gives none (see parse_otp_reply). A failed exchange or
    // "FAILED MAC" throws SessionManagerError.
    std::optional<QString> getOTP(const QString& display) const;

    // The bytes sessionMessage sends: "<MAC> <message>", UTF-8, timestamped now.
    QByteArray signedMessage(const QString& command, const QString& parameters) const;

    const QString& uid() const { return m_uid; }
    int localPort() const { return m_local_port; }

    // Changes the bound of sessionMessage; meant to be set before the object is shared.
    void setReplyTimeout(int milliseconds) { m_reply_timeout_ms = milliseconds; }
    int replyTimeout() const { return m_reply_timeout_ms; }

private:
    Configuration m_configuration;
    QString m_uid;
    int m_local_port;
    QByteArray m_secret;
    int m_reply_timeout_ms = DEFAULT_REPLY_TIMEOUT_MS;
};

} // namespace orben
