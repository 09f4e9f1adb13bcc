#pragma once
// Values of the simulated site for site tests: host keys from the site's known_hosts file and
// account passwords from its account table.
#include <QFile>
#include <QString>
#include <QStringList>

namespace site_lookup {

// The key of a site host from the site's known_hosts file ("<address> <type> <base64>").
inline QString host_key(const QString& address) {
    QFile file(qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QStringList f = QString::fromUtf8(line).split(' ', Qt::SkipEmptyParts);
        if (f.size() >= 3 && f[0] == address && f[1] == "ssh-ed25519")
            return f[1] + ' ' + f[2];
    }
    return {};
}

// The password of the site's account of that name, from tests/site/etc/accounts.
inline QString password(const QString& name) {
    QFile file(QStringLiteral(ORBEN_SOURCE_DIR "/tests/site/etc/accounts"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString l = QString::fromUtf8(line);
        if (l.startsWith(name + ':'))
            return l.section(':', 1).section(':', 0, -2);
    }
    return {};
}

} // namespace site_lookup
