#include "client/connection/password_checker.h"

#include "client/connection/ssh/channel.h"
#include "client/connection/ssh/error.h"
#include "client/logging.h"

#include <thread>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("password_checker")); }

const QString kMask = QStringLiteral("********");

} // namespace

PasswordChecker::PasswordChecker(std::shared_ptr<SshSession> ssh, QString password)
    : m_ssh(std::move(ssh)), m_password(std::move(password)) {}

PasswordChecker::~PasswordChecker() = default;

void PasswordChecker::set_pacing(std::chrono::milliseconds wait, int max_waits) {
    m_wait = wait;
    m_max_waits = max_waits;
}

bool PasswordChecker::is_pw_expired() {
    // A plain command, not clean execution: the expiry report is what sshd/PAM print
    // around the command, and that must not be cut away.
    if (!m_ssh)
        throw SshClosedError("The SSH connection is closed");
    auto channel = m_ssh->exec("echo");
    const QString err = QString::fromUtf8(channel->read_all(SshChannel::Stream::STDERR));
    const QString out = QString::fromUtf8(channel->read_all(SshChannel::Stream::STDOUT));
    channel->close();
    log().debug(QStringLiteral("errTxt=%1").arg(err));
    log().debug(QStringLiteral("outTxt=%1").arg(out));
    return err.contains(QStringLiteral("expired"), Qt::CaseInsensitive);
}

std::optional<QString> PasswordChecker::change_password(const QString& old_password, const QString& new_password) {
    m_new_password = new_password;
    std::optional<QString> failure;
    try {
        log().debug(QStringLiteral("Opening shell to existing connection"));
        if (!m_ssh)
            throw SshClosedError("The SSH connection is closed");
        auto shell = m_ssh->shell();
        // The dialogue asks exactly three questions in this order; prompts are not parsed,
        // the waits keep each answer from going out before its prompt.
        exchange(*shell, QStringLiteral("Prompt LDAP old passwd"), old_password);
        exchange(*shell, QStringLiteral("Prompt Enter new passwd "), new_password);
        exchange(*shell, QStringLiteral("Prompt Reenter new passwd "), new_password);
        const QString response = exchange(*shell, QStringLiteral("response"), std::nullopt);
        if (!response.contains(QStringLiteral("updated")))
            failure = masked(response);
    } catch (const PasswordDialogueTimeout& e) {
        log().error(QString::fromStdString(e.what()));
        failure = QString::fromStdString(e.what());
    } catch (const std::exception& e) {
        // Transport texts never hold a password.
        log().error(QStringLiteral("Password change failed: %1").arg(QString::fromStdString(e.what())));
        failure = QStringLiteral("The password could not be changed: %1").arg(QString::fromStdString(e.what()));
    }
    close();
    m_new_password.clear();
    return failure;
}

QString PasswordChecker::exchange(SshChannel& shell, const QString& label, const std::optional<QString>& send) {
    std::this_thread::sleep_for(m_wait);
    int waits = 0;
    while (!shell.data_ready()) {
        if (++waits > m_max_waits)
            throw PasswordDialogueTimeout(
                QStringLiteral("The server did not answer the password change (waiting for: %1).")
                    .arg(label.trimmed())
                    .toStdString());
        log().debug(QStringLiteral("Waiting for: %1").arg(label));
        std::this_thread::sleep_for(m_wait);
    }
    QByteArray received(READ_LIMIT, Qt::Uninitialized);
    const qint64 n = shell.read(received.data(), received.size());
    received.truncate(qMax<qint64>(n, 0));
    const QString text = QString::fromUtf8(received);
    // What the server sent; its terminal does not echo passwords, and should it ever do
    // so the passwords are masked here all the same.
    log().debug(QStringLiteral(">>>>>>>>>>>>>>>>>>>>>:  %1").arg(masked(text)));
    if (send) {
        shell.write((*send + QLatin1Char('\n')).toUtf8());
        std::this_thread::sleep_for(m_wait);
    }
    return text.trimmed();
}

QString PasswordChecker::masked(QString text) const {
    for (const QString* secret : {&m_password, &m_new_password})
        if (!secret->isEmpty())
            text.replace(*secret, kMask);
    return text;
}

void PasswordChecker::close() {
    if (m_ssh)
        m_ssh->close();
}

} // namespace orben
