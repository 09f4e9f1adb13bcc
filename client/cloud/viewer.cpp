/*
 * Finds the SPICE viewer, builds the command that starts it, and words the message shown when it
 * is missing. spice_command picks one of the lookups handed to it by platform and joins the path
 * it returns with the console's address. The finders for Linux and macOS and the parser for the
 * Windows registry value are separate functions that such lookups can be built from. An absent
 * viewer is an ordinary empty result, for which install_hint has the text; an unsupported platform
 * is an exception in both.
 */
#include "client/cloud/viewer.h"

#include "client/installation.h"
#include "client/logging.h"
#include "client/cloud/lists.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("spice")); }

// The one escaped text fills both the href attribute and the visible label. Escaping covers quotes
// as well, so an address such as "a?x=1&y=2" cannot end the attribute early and shows as typed.
QString link(const QString& url) {
    const QString escaped = url.toHtmlEscaped();
    return QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped);
}

} // namespace

std::optional<QString> parse_virtviewer_command(const QString& value) {
    if (value.isEmpty())
        return std::nullopt;
    // For "C:\V\remote-viewer.exe" "%1", both parts quoted, the cut falls on the quote that closes
    // the path; the opening quote is removed below. Without a second quoted part the whole value
    // counts as the path.
    const qsizetype cut = value.indexOf(QStringLiteral("\" \""));
    QString path = cut < 0 ? value : value.left(cut);
    path.remove(u'"');
    // Blanks are trimmed for this test alone; the path itself is returned with any it has.
    if (path.trimmed().isEmpty())
        return std::nullopt;
    return path;
}

QStringList process_search_path() {
    return qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

std::optional<QString> find_spiceexec_linux(const QStringList& search_path) {
    log().info(QStringLiteral("Looking for remote-viewer in PATH"));
    // findExecutable searches the process's own PATH when given an empty list, so an empty search
    // path has to end here to mean "nowhere".
    if (search_path.isEmpty())
        return std::nullopt;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("remote-viewer"), search_path);
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

std::optional<QString> find_spiceexec_mac(const QString& home, const std::function<bool(const QString&)>& is_file) {
    const QStringList roots{QStringLiteral("/Applications"), home + QStringLiteral("/Applications")};
    for (const QString& root : roots) {
        log().info(QStringLiteral("Looking for RemoteViewer.app in %1").arg(root));
        // The path leads to the program inside the bundle, since the result is used as a command
        // and a bundle is a directory.
        const QString path = root + QStringLiteral("/RemoteViewer.app/Contents/MacOS/RemoteViewer");
        if (is_file(path)) {
            log().info(QStringLiteral("Found RemoteViewer.app "));
            return path;
        }
    }
    return std::nullopt;
}

std::optional<QStringList> spice_command(Platform platform, int local_port, const ViewerLookups& lookups) {
    const QString uri = spice_uri(local_port);
    std::optional<QString> viewer;
    switch (platform) {
    case Platform::WINDOWS:
        viewer = lookups.on_windows();
        break;
    case Platform::LINUX:
        viewer = lookups.on_linux();
        break;
    case Platform::MACOS:
        viewer = lookups.on_macos();
        break;
    case Platform::OTHER:
        throw UnsupportedPlatformError(
            QStringLiteral("Unsupported platform: %1").arg(platform_name(platform)).toStdString());
    }
    if (!viewer)
        return std::nullopt;
    // The viewer stands fourth in this list and first in the one below, so a caller must not take
    // the first element for its path.
    if (platform == Platform::LINUX)
        return QStringList{QStringLiteral("env"), QStringLiteral("-u"), QStringLiteral("LD_LIBRARY_PATH"), *viewer,
                           uri};
    return QStringList{*viewer, uri};
}

InstallHint install_hint(Platform platform) {
    InstallHint hint;
    switch (platform) {
    case Platform::WINDOWS:
        hint.title = QStringLiteral("Install Virt Viewer?");
        hint.text = QStringLiteral("Virt Viewer not found.  Download installer for Virt Viewer?");
        hint.buttons = QStringList{QStringLiteral("yes"), QStringLiteral("no")};
        // This is the one branch that sets an installer address and a follow-up; on the other
        // platforms these fields stay empty.
        hint.installer_url = installation::text("cloud.virtviewer_msi_url");
        hint.followup_title = QStringLiteral("Installer downloading");
        hint.followup_text = QStringLiteral("Virt-Viewer MSI installer is being downloaded from:<br>") +
                             link(installation::text("cloud.virtviewer_site_url")) +
                             QStringLiteral("  <br><br>After running the installer, try to Connect again.");
        return hint;
    case Platform::LINUX:
        hint.title = QStringLiteral("Install Virt-Manager");
        hint.text = QStringLiteral("Could not find remote-viewer in PATH.You can download the installer here:"
                                   "<br><br><br> ") +
                    link(installation::text("cloud.virtviewer_download_url")) +
                    QStringLiteral("<br><br>Or from your system package manager:<br><br>"
                                   "apt install virt-manager<br>yum install virt-manager");
        hint.buttons = QStringList{QStringLiteral("ok")};
        return hint;
    case Platform::MACOS:
        hint.title = QStringLiteral("RemoteViewer.app not installed");
        hint.text = QStringLiteral("Could not find RemoteViewer.app under /Applications or ~/Applications "
                                   "folder.<br>You can download the bundle from: ") +
                    installation::text("cloud.remoteviewer_mac_url").toHtmlEscaped();
        hint.buttons = QStringList{QStringLiteral("ok")};
        return hint;
    // The break leads to the throw below the switch. Having no default label lets a compiler warn
    // when a new platform is added without a case.
    case Platform::OTHER:
        break;
    }
    throw UnsupportedPlatformError(
        QStringLiteral("Unsupported platform: %1").arg(platform_name(platform)).toStdString());
}

} // namespace orben
