#pragma once
// The SPICE viewer: where it is looked for on each platform, the command line it is started
// with, and the hint shown when it is missing. Every decision is a plain function taking the
// platform as a value, so that the tests on one platform cover all of them.
#include "client/platform/platform.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace orben {

// Raised for a platform without a viewer lookup: "Unsupported platform: <name>".
class UnsupportedPlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The registry key whose default value names the Windows viewer.
inline constexpr const char* VIRTVIEWER_REGISTRY_KEY = "SOFTWARE\\Classes\\VirtViewer.vvfile\\shell\\open\\command";

// The viewer's path from the key's default value ("\"C:\\path\\remote-viewer.exe\" \"%1\""):
// the text before the first quote-blank-quote with every quote removed. Nothing when the
// value is empty or names no path.
std::optional<QString> parse_virtviewer_command(const QString& value);

// remote-viewer on the executable search path given as directories.
std::optional<QString> find_spiceexec_linux(const QStringList& search_path);
// The search path of this process's PATH.
QStringList process_search_path();

// RemoteViewer.app/Contents/MacOS/RemoteViewer below "/Applications", then below the home
// folder's "Applications"; is_file tells whether a path is a regular file.
std::optional<QString> find_spiceexec_mac(const QString& home, const std::function<bool(const QString&)>& is_file);

// How each platform's viewer is found; each returns the viewer's path or nothing.
struct ViewerLookups {
    std::function<std::optional<QString>()> on_windows;
    std::function<std::optional<QString>()> on_linux;
    std::function<std::optional<QString>()> on_macos;
};

// The viewer command for the local console port as a list of arguments (the viewer's path
// is one argument, blanks and all); nothing when the platform's lookup finds no viewer.
// On Linux the viewer is started through "env -u LD_LIBRARY_PATH" so that it never sees
// the packaged client's library path. Raises UnsupportedPlatformError for Other.
std::optional<QStringList> spice_command(Platform platform, int local_port, const ViewerLookups& lookups);

// A message box that tells how to install the viewer.
struct InstallHint {
    QString title;
    QString text;        // rich text
    QStringList buttons; // in order; the first is the default
    // Windows only: the installer address opened on "yes", and the box shown after it.
    QString installer_url;
    QString followup_title;
    QString followup_text;
};

// The platform's install hint with the download addresses of the installation settings
// (cloud.virtviewer_site_url, cloud.virtviewer_download_url, cloud.virtviewer_msi_url,
// cloud.remoteviewer_mac_url). Raises UnsupportedPlatformError for Other.
InstallHint install_hint(Platform platform);

} // namespace orben
