#include "client/connection/session_manager/session_manager.h"

#include "client/connection/session_manager/hex_digit.h"
#include "client/connection/session_manager/reply_literal.h"
#include "client/crypto/digest.h"
#include "client/installation.h"
#include "client/logging.h"

#include <QNetworkProxy>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

namespace orben {
namespace {

const Logger& logger() { return get_logger(QStringLiteral("session_manager")); }

// SHA-1 over the concatenation of parts, as lowercase hexadecimal.
QString sha1_hex(std::initializer_list<QByteArrayView> parts) {
    return QString::fromLatin1(crypto::sha1(parts).toHex());
}

// An OTP reply carries a password that anyone holding the session manager secret can
// decrypt, so its content stays out of the log; every other reply is shown in part.
QString loggable_reply(const QString& command, const QByteArray& reply) {
    // FAILED MAC holds no password, so it is shown for OTP too, where it explains the missing
    // result.
    if (command == QLatin1String("OTP") && reply.trimmed() != FAILED_MAC)
        return QStringLiteral("<OTP reply of %1 bytes withheld>").arg(reply.size());
    return QString::fromUtf8(reply.left(100));
}

// Appends what the socket holds to reply, in blocks. Past MAX_REPLY_BYTES the connection
// is dropped and the reply refused; its content stays out of the log, since it may be
// anything at all.
void read_available(QTcpSocket& socket, const QString& command, QByteArray& reply) {
    char block[SessionManager::REPLY_BLOCK_SIZE];
    qint64 n;
    while ((n = socket.read(block, sizeof block)) > 0) {
        if (reply.size() + n > SessionManager::MAX_REPLY_BYTES) {
            socket.abort();
            logger().warning(QStringLiteral("The session manager's reply to %1 exceeded %2 bytes; refused")
                                 .arg(command)
                                 .arg(SessionManager::MAX_REPLY_BYTES));
            throw SessionManagerError(
                SessionManagerError::Kind::TOO_LARGE,
                QStringLiteral("The session manager sent a reply to %1 larger than %2 MiB, which was refused.")
                    .arg(command)
                    .arg(SessionManager::MAX_REPLY_BYTES / (1024 * 1024)));
        }
        reply.append(block, n);
    }
}

bool is_bare_word(const QString& text) {
    static const QRegularExpression word(QStringLiteral("^\\w+$"), QRegularExpression::UseUnicodePropertiesOption);
    return word.match(text).hasMatch();
}

// Logs the failure as a warning and throws it.
[[noreturn]] void fail(SessionManagerError::Kind kind, const QString& text) {
    logger().warning(text);
    throw SessionManagerError(kind, text);
}

} // namespace

SessionManagerError::SessionManagerError(Kind kind, const QString& what)
    : std::runtime_error(what.toStdString()), m_kind(kind) {}

QString SessionManagerError::reason() const {
    switch (m_kind) {
    case Kind::NO_ANSWER:
        return QStringLiteral("did not answer");
    case Kind::UNREACHABLE:
        return QStringLiteral("could not be reached (its tunnel took no connection)");
    case Kind::CLOSED:
        return QStringLiteral("closed the connection without a reply");
    case Kind::UNREADABLE:
        return QStringLiteral("sent a reply that could not be read");
    case Kind::SIGNATURE:
        return QStringLiteral("did not accept the signature of the request (FAILED MAC)");
    case Kind::TOO_LARGE:
        return QStringLiteral("sent a reply larger than %1 MiB").arg(SessionManager::MAX_REPLY_BYTES / (1024 * 1024));
    case Kind::NO_SECRET:
        return QStringLiteral("cannot be asked: the secret to sign with (~/.sessionManager) is empty");
    case Kind::UNDECRYPTABLE:
        return QStringLiteral("gave a one-time password that could not be decrypted");
    }
    return QStringLiteral("failed");
}

QByteArray accepted_reply(const QString& command, const QByteArray& reply) {
    if (reply.trimmed() == FAILED_MAC)
        fail(SessionManagerError::Kind::SIGNATURE,
             QStringLiteral("The session manager did not accept the MAC of %1 (FAILED MAC)").arg(command));
    return reply;
}

std::optional<OtpReply> parse_otp_reply(const QByteArray& reply) {
    // Trims the ends and turns each run of white space into one space, so the split below finds no
    // empty word between two others. Words after the second are ignored.
    const QByteArray text = reply.simplified();
    // The letter check below would not catch this reply: M, A and C all lie between A and P, so it
    // would pass as the nonce FAILED with the encrypted word MAC.
    if (text == FAILED_MAC)
        return std::nullopt;
    const QList<QByteArray> words = text.split(' ');
    if (words.size() < 2 || words[0].isEmpty() || words[1].isEmpty())
        return std::nullopt;
    const bool letters = std::all_of(words[1].begin(), words[1].end(), [](char c) { return c >= 'A' && c <= 'P'; });
    if (!letters)
        return std::nullopt;
    return OtpReply{words[0], words[1]};
}

QString session_message_text(qint64 timestamp, const QString& command, const QString& uid, const QString& parameters) {
    QString text = QString::number(timestamp) + u' ' + command + u' ' + uid;
    // No space is left at the end when there are no parameters: 1700000000, USERLIST and 1001 give
    // "1700000000 USERLIST 1001".
    if (!parameters.isEmpty())
        text += u' ' + parameters;
    return text;
}

// With a one-byte secret, MAC() hashes that byte followed by the message, and its tail part is
// empty.
QByteArray shared_session_manager_secret() {
    const QByteArray secret = installation::hex_bytes("session_manager.shared_secret");
    if (secret.size() != 1)
        throw InstallationError("installation setting session_manager.shared_secret must be one byte");
    return secret;
}

SessionManager::SessionManager(Configuration configuration, QString uid, int local_port, QByteArray secret)
    : m_configuration(std::move(configuration)), m_uid(std::move(uid)), m_local_port(local_port),
      m_secret(std::move(secret)) {}

QString SessionManager::MAC(const QByteArray& message) const {
    // Bytes 0..31 and 33..63 of the secret: byte 32 and anything past 63 (the line feed of
    // a secret file) are left out, as the service does.
    const QByteArrayView secret(m_secret);
    // A secret of 65 bytes gives a head of 32 and a tail of 31. Shorter secrets are allowed: up to
    // 33 bytes the tail is empty, and the size test keeps sliced() from starting past the end.
    const QByteArrayView head = secret.first(std::min<qsizetype>(secret.size(), 32));
    const QByteArrayView tail =
        secret.size() > 33 ? secret.sliced(33, std::min<qsizetype>(secret.size(), 64) - 33) : QByteArrayView();
    return sha1_hex({head, QByteArrayView(message), tail});
}

QByteArray SessionManager::signedMessage(const QString& command, const QString& parameters) const {
    // timeOffset is added in seconds to the local clock.
    const qint64 timestamp = QDateTime::currentSecsSinceEpoch() + m_configuration.timeOffset;
    // Converted to UTF-8 once, so the MAC covers exactly the bytes that are sent.
    const QByteArray message = session_message_text(timestamp, command, m_uid, parameters).toUtf8();
    return MAC(message).toLatin1() + ' ' + message;
}

QByteArray SessionManager::sessionMessage(const QString& command, const QString& parameters) const {
    // An empty secret file signs nothing the service could check: no message is sent.
    if (m_secret.isEmpty())
        fail(SessionManagerError::Kind::NO_SECRET,
             QStringLiteral("No session manager secret to sign %1 with: the secret is empty").arg(command));
    const QByteArray signed_message = signedMessage(command, parameters);
    logger().debug(QStringLiteral("signed message: %1").arg(QString::fromUtf8(signed_message)));

    QDeadlineTimer deadline(m_reply_timeout_ms);
    QTcpSocket socket;
    // Bounds what the socket takes from the kernel ahead of the reads below.
    socket.setReadBufferSize(64 * 1024);
    // The tunnel's local end: never through a proxy.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(m_local_port));
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        const bool late = socket.error() == QAbstractSocket::SocketTimeoutError || deadline.hasExpired();
        fail(late ? SessionManagerError::Kind::NO_ANSWER : SessionManagerError::Kind::UNREACHABLE,
             QStringLiteral("Cannot reach the session manager at 127.0.0.1:%1: %2")
                 .arg(m_local_port)
                 .arg(socket.errorString()));
    }
    // One write, nothing after it: the service reads until the message is complete.
    socket.write(signed_message);
    socket.flush();

    QByteArray reply;
    for (;;) {
        read_available(socket, command, reply);
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        if (socket.waitForReadyRead(int(deadline.remainingTime())))
            continue;
        if (socket.error() == QAbstractSocket::RemoteHostClosedError) {
            read_available(socket, command, reply);
            break;
        }
        if (socket.error() == QAbstractSocket::SocketTimeoutError || deadline.hasExpired())
            fail(SessionManagerError::Kind::NO_ANSWER,
                 QStringLiteral("The session manager did not finish its reply to %1 within %2 ms")
                     .arg(command)
                     .arg(m_reply_timeout_ms));
        fail(SessionManagerError::Kind::CLOSED,
             QStringLiteral("Session manager connection failed during %1: %2").arg(command, socket.errorString()));
    }
    logger().debug(
        QStringLiteral("session message response (first 100 chars): %1").arg(loggable_reply(command, reply)));
    // Every command has an answer ("OK" to SHARE); nothing at all is a service that closed
    // or reset the connection, or a tunnel whose channel to it could not be opened.
    if (reply.isEmpty())
        fail(SessionManagerError::Kind::CLOSED,
             QStringLiteral("The session manager closed the connection without a reply to %1").arg(command));
    return reply;
}

QString SessionManager::decryptOTP(const QByteArray& nonce, const QByteArray& encrypted) const {
    const QString key = MAC(nonce);
    const qsizetype n = std::min<qsizetype>(key.size(), encrypted.size());
    QString password;
    for (qsizetype i = 0; i < n; ++i) {
        const std::optional<int> k = hex_digit_value(key[i]);
        if (!k) // MAC() gives hexadecimal only; any other key would decrypt to a wrong password
            throw SessionManagerError(SessionManagerError::Kind::UNDECRYPTABLE,
                                      QStringLiteral("The key for the one-time password is not hexadecimal."));
        const int e = int(static_cast<unsigned char>(encrypted[i])) - 65;
        password += QString::number(((e - *k) % 16 + 16) % 16);
    }
    return password;
}

// The login username was the user list's fall-back on an empty or FAILED MAC reply; those are
// failures now, which the window reports instead of listing the user alone.
QList<UserInfo> SessionManager::getUserList(const QString& /*login_username*/) const {
    const QString command = QStringLiteral("USERLIST");
    const QString reply = QString::fromUtf8(accepted_reply(command, sessionMessage(command, QString()))).trimmed();
    QList<LiteralEntry> entries;
    try {
        entries = parse_reply_literal(reply);
    } catch (const ReplyLiteralError& e) {
        if (is_bare_word(reply))
            logger().warning(QStringLiteral("Bad response from USERLIST: %1").arg(reply));
        else
            logger().error(QStringLiteral("Error parsing response from USERLIST: %1 in %2")
                               .arg(QString::fromUtf8(e.what()), reply.left(100)));
        throw SessionManagerError(SessionManagerError::Kind::UNREADABLE,
                                  QStringLiteral("The session manager's reply to USERLIST is not a list of users"));
    }
    QList<UserInfo> users;
    for (const LiteralEntry& entry : entries) {
        if (entry.size() < 3)
            continue;
        users.append({entry[0].toText(), entry[1].toText(), entry[2].toText()});
    }
    return users;
}

std::optional<QString> SessionManager::getOTP(const QString& display) const {
    const QString command = QStringLiteral("OTP");
    const std::optional<OtpReply> otp = parse_otp_reply(accepted_reply(command, sessionMessage(command, display)));
    if (!otp) {
        logger().warning(QStringLiteral("No one-time password from the session manager for %1").arg(display));
        return std::nullopt;
    }
    return decryptOTP(otp->nonce, otp->encrypted);
}

} // namespace orben
