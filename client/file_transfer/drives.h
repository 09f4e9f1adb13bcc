#pragma once
// The drive list of the transfer window: mount points of the workstation's partitions.
#include "client/platform/platform.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace orben {

struct MountedVolume {
    QString root;   // mount point
    QString device; // e.g. /dev/sda1, tmpfs, \\?\Volume{...}
    QString fs_type;
};

// Windows: every drive the system reports (network drives included). Elsewhere only
// partitions of physical devices (the device is a /dev/ node other than a loop device).
// The order is the system's.
[[nodiscard]] QStringList select_drives(const QList<MountedVolume>& volumes, Platform platform);

// select_drives() of the volumes mounted now.
[[nodiscard]] QStringList drive_list();

} // namespace orben
