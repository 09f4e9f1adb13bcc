#pragma once
// A key whose answers are given in advance: the serial numbers of successive readings and
// fixed slot answers (or a key error). Tests and demos of the monitor and the packet use
// it where a real or emulated key cannot show the case (a blip of one failed read, a pull
// between two operations).
#include "client/key/yubikey.h"

#include <QList>
#include <QMutex>

#include <functional>

namespace orben {

class ScriptedKeyBackend : public YubikeyBackend {
public:
    // Successive find_serial() calls answer serials in order, then the last one for good
    // (0 when the list is empty).
    explicit ScriptedKeyBackend(QList<qint64> serials = {});

    void set_serials(QList<qint64> serials);
    // Slot answers; an empty answer is returned as it is (the tools' "printed nothing").
    void set_answers(QByteArray otp, QByteArray hmac);
    // When set, both challenge-responses raise what fail() throws.
    void set_failure(std::function<void()> fail);

    int serial_reads() const;
    int challenge_calls() const;
    QList<QByteArray> challenges() const; // every challenge received, in order

    qint64 find_serial() override;
    QByteArray chalRespYubico(const QByteArray& challenge) override;
    QByteArray chalRespHMAC(const QByteArray& challenge) override;
    QString name() const override { return QStringLiteral("scripted"); }

private:
    QByteArray answer(const QByteArray& challenge, const QByteArray& response);

    mutable QMutex m_mutex;
    QList<qint64> m_serials;
    qsizetype m_next = 0;
    int m_reads = 0;
    QByteArray m_otp;
    QByteArray m_hmac;
    std::function<void()> m_fail;
    QList<QByteArray> m_challenges;
};

} // namespace orben
