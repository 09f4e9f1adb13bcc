#pragma once
// The workstation's clock offset against an NTP server: one SNTP exchange at start-up.
#include <QByteArray>
#include <QString>

#include <functional>

namespace orben {

struct NtpResult {
    qint64 offset = 0; // NTP time minus local time, whole seconds
    bool success = true;
};

// Decodes a reply against the local Unix time (whole seconds): a reply that is not 48 bytes
// or an offset beyond 1000 seconds gives offset 0 and failure.
NtpResult decode_ntp_reply(const QByteArray& reply, qint64 local_unix_seconds);

// The 48-byte client request (version 3, mode 3).
QByteArray ntp_request();

// One exchange with host:port. A send or receive failure (no name, network error, no answer
// within timeout_ms) gives offset 0 and success. local_now returns the local Unix time.
NtpResult query_ntp_offset(const QString& host, quint16 port, int timeout_ms, const std::function<qint64()>& local_now);

// The exchange with the installation's NTP server (ntp.host, ntp.port), 3 s receive timeout;
// logs "Unable to get NTP offset!" on failure and returns the offset in every case.
qint64 find_ntp_offset();

} // namespace orben
