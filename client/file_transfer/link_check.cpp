#include "client/file_transfer/link_check.h"

#include "client/connection/sftp/sftp_client.h"
#include "client/connection/sftp/sftp_errors.h"
#include "client/connection/sftp/sftp_protocol.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/connection/ssh/error.h"
#include "client/file_transfer/safe_path.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <filesystem>
#include <system_error>

namespace orben {

namespace {
// As many links as the kernel follows in one lookup (MAXSYMLINKS); a chain this long is a
// loop in all but name.
constexpr int kMaxHops = 40;

// A failure that says nothing about the link: the call was cancelled, the session closed
// or the server did not answer. Those end the caller's work as any other call's would.
void rethrow_if_not_about_the_link(const SftpError& e) {
    if (dynamic_cast<const SftpCancelledError*>(&e) || dynamic_cast<const SftpClosedError*>(&e) || e.is_timeout())
        throw;
}

QString broken_text(const QString& target, const QString& why) {
    return QStringLiteral("link to %1: %2").arg(target, why);
}

// Why the stat of the remote link at path failed: its chain of links followed by hand,
// one readlink per hop, until it repeats (a loop) or reaches a name that is no link. The
// status alone cannot tell: OpenSSH's server answers a loop (ELOOP) as "no such file".
QString remote_failure(SftpSession& sftp, const QString& path, const SftpError& error, const SftpCancel* cancel) {
    if (error.fx_status() == sftp::FX_PERMISSION_DENIED)
        return QStringLiteral("target not accessible (permission denied)");
    QSet<QString> seen{path};
    QString hop = path;
    for (int i = 0; i < kMaxHops; ++i) {
        QString next;
        try {
            next = sftp.client().readlink(hop, cancel);
        } catch (const SftpError& e) {
            rethrow_if_not_about_the_link(e);
            // The chain ends in a name that is no link: missing, or something else failed.
            return error.fx_status() == sftp::FX_NO_SUCH_FILE ? QStringLiteral("target missing")
                                                              : QString::fromUtf8(error.what());
        }
        hop = next.startsWith(QLatin1Char('/')) ? next : remote_join(remote_parent(hop), next);
        if (seen.contains(hop))
            return QStringLiteral("link loop");
        seen.insert(hop);
    }
    return QStringLiteral("link loop");
}
} // namespace

LinkNote remote_link_note(SftpSession& sftp, const QString& path, const SftpCancel* cancel) {
    const QString absolute = sftp.resolve(path);
    QString target;
    try {
        target = sftp.client().readlink(absolute, cancel);
    } catch (const SftpError& e) {
        rethrow_if_not_about_the_link(e);
        return {}; // no link after all, or not readable: nothing to tell
    }
    try {
        (void)sftp.stat(absolute, cancel);
        return {QStringLiteral("link to %1").arg(target), false};
    } catch (const SftpError& e) {
        rethrow_if_not_about_the_link(e);
        return {broken_text(target, remote_failure(sftp, absolute, e, cancel)), true};
    }
}

LinkNote local_link_note(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink())
        return {};
    std::error_code ec;
    const QString raw = QString::fromStdU16String(
        std::filesystem::read_symlink(std::filesystem::path(path.toStdU16String()), ec).u16string());
    if (info.exists())
        return {QStringLiteral("link to %1").arg(QDir::toNativeSeparators(raw)), false};
    // Dangling or a loop: follow the chain by hand, as the remote side does.
    QSet<QString> seen{QFileInfo(path).absoluteFilePath()};
    QString hop = QFileInfo(path).absoluteFilePath();
    for (int i = 0; i < kMaxHops; ++i) {
        const QFileInfo h(hop);
        if (!h.isSymLink())
            return {broken_text(QDir::toNativeSeparators(raw), QStringLiteral("target missing")), true};
        hop = h.symLinkTarget();
        if (seen.contains(hop))
            return {broken_text(QDir::toNativeSeparators(raw), QStringLiteral("link loop")), true};
        seen.insert(hop);
    }
    return {broken_text(QDir::toNativeSeparators(raw), QStringLiteral("link loop")), true};
}

namespace {
bool at_or_below(const QString& path, const QString& dir) {
    if (dir.isEmpty())
        return false;
    const QString root = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    return path == dir || path.startsWith(root);
}
} // namespace

QString outside_home_reason(const QString& target, const QString& home, const QString& transferred) {
    if (home.isEmpty() || at_or_below(target, home) || at_or_below(target, transferred))
        return {};
    return QStringLiteral("points outside your home folder: %1").arg(target);
}

QString link_skip_reason(const QString& name, const QString& why) { return QStringLiteral("%1: %2").arg(name, why); }

} // namespace orben
