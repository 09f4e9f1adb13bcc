#pragma once
// Client of a cluster's session manager service: one signed text message per TCP
// connection to the local end of a tunnel, the reply being everything the service writes
// before it closes the connection.
#include "client/config.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace orben {

struct UserInfo {
    QString user;     // account name ("Username")
    QString username; // the person's name ("Name"); may be empty
    QString uid;      // numeric user id as decimal text
};

class SessionManager {
public:
    SessionManager(Configuration configuration, QString uid, int local_port, QByteArray secret);

    // The complete reply to one command. A connection failure reads as an empty reply;
    // the wait for the service to close is bounded.
    QByteArray sessionMessage(const QString& command, const QString& parameters) const;
    // 40 lowercase hexadecimal digits: SHA-1 over secret[0..31], message, secret[33..63].
    QString MAC(const QByteArray& message) const;
    // The one-time password a nonce/encrypted pair from OTP stands for.
    QString decryptOTP(const QByteArray& nonce, const QByteArray& encrypted) const;
    // The cluster's users; falls back to the caller alone on an empty or FAILED MAC reply.
    QList<UserInfo> getUserList(const QString& login_username) const;

    const QString& uid() const { return m_uid; }
    int localPort() const { return m_local_port; }

private:
    Configuration m_configuration;
    QString m_uid;
    int m_local_port;
    QByteArray m_secret;
};

} // namespace orben
