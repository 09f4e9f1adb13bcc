#include "client/key/scripted.h"

#include <QMutexLocker>

namespace orben {

ScriptedKeyBackend::ScriptedKeyBackend(QList<qint64> serials)
    : m_serials(std::move(serials)), m_otp(16, '\x5a'), m_hmac(20, '\xa5') {}

void ScriptedKeyBackend::set_serials(QList<qint64> serials) {
    QMutexLocker lock(&m_mutex);
    m_serials = std::move(serials);
    m_next = 0;
}

void ScriptedKeyBackend::set_answers(QByteArray otp, QByteArray hmac) {
    QMutexLocker lock(&m_mutex);
    m_otp = std::move(otp);
    m_hmac = std::move(hmac);
}

void ScriptedKeyBackend::set_failure(std::function<void()> fail) {
    QMutexLocker lock(&m_mutex);
    m_fail = std::move(fail);
}

int ScriptedKeyBackend::serial_reads() const {
    QMutexLocker lock(&m_mutex);
    return m_reads;
}

int ScriptedKeyBackend::challenge_calls() const {
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_challenges.size());
}

QList<QByteArray> ScriptedKeyBackend::challenges() const {
    QMutexLocker lock(&m_mutex);
    return m_challenges;
}

qint64 ScriptedKeyBackend::find_serial() {
    QMutexLocker lock(&m_mutex);
    ++m_reads;
    if (m_serials.isEmpty())
        return 0;
    const qint64 serial = m_serials[std::min(m_next, m_serials.size() - 1)];
    if (m_next < m_serials.size())
        ++m_next;
    return serial;
}

QByteArray ScriptedKeyBackend::answer(const QByteArray& challenge, const QByteArray& response) {
    m_challenges.append(challenge);
    if (m_fail)
        m_fail();
    return response;
}

QByteArray ScriptedKeyBackend::chalRespYubico(const QByteArray& challenge) {
    QMutexLocker lock(&m_mutex);
    return answer(challenge, m_otp);
}

QByteArray ScriptedKeyBackend::chalRespHMAC(const QByteArray& challenge) {
    QMutexLocker lock(&m_mutex);
    return answer(challenge, m_hmac);
}

} // namespace orben
