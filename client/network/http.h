#pragma once
// A plain HTTP(S) GET with libcurl: a bound on connecting and on each wait for data, the
// body as bytes whatever the status. TLS peers are verified.
#include <QByteArray>
#include <QString>

namespace orben {

struct HttpGetResult {
    bool ok = false;   // a response was received (any status)
    long status = 0;
    QByteArray body;
    QString error;     // what went wrong when !ok
};

struct HttpGetOptions {
    int connect_timeout_ms = 2000;
    int data_timeout_ms = 2000; // the longest wait for the next bytes
    QString ca_file;            // empty: the system's trust store
    qsizetype max_body = 1 << 20;
};

HttpGetResult http_get(const QString& url, const HttpGetOptions& options);

} // namespace orben
