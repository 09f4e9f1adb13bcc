/*
 * Builds the drive list: drive_list() copies the mounted volumes into plain records and
 * select_drives() filters them, so the filter itself depends on nothing but its arguments.
 */
#include "client/file_transfer/drives.h"

#include <QStorageInfo>

namespace orben {

QStringList select_drives(const QList<MountedVolume>& volumes, Platform platform) {
    QStringList out;
    for (const MountedVolume& v : volumes) {
        // "/dev/sda1" passes, while "tmpfs" and "/dev/loop0" do not.
        const bool physical =
            v.device.startsWith(QLatin1String("/dev/")) && !v.device.startsWith(QLatin1String("/dev/loop"));
        if (platform == Platform::WINDOWS || physical)
            out << v.root;
    }
    return out;
}

QStringList drive_list() {
    QList<MountedVolume> volumes;
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes())
        volumes.append({s.rootPath(), QString::fromLocal8Bit(s.device()), QString::fromLocal8Bit(s.fileSystemType())});
    return select_drives(volumes, current_platform());
}

} // namespace orben
