/*
 * Builds image paths and hands out icons through one process-wide map, so each name and flag pair
 * is loaded from disk once.
 */
#include "client/widgets/common/icons.h"

#include "client/constants.h"

#include <QDir>
#include <QPixmap>

namespace orben {

IconCache ICON_CACHE;

QString get_image_path(const QString& name) {
    return QDir::fromNativeSeparators(client_directory() + QStringLiteral("/images/") + name);
}

QIcon get_icon(const QString& name, bool resample) {
    // The flag is part of the key, so the plain and the resampled icon of one file are cached side
    // by side.
    const std::pair<QString, bool> key{name, resample};
    if (const auto found = ICON_CACHE.constFind(key); found != ICON_CACHE.constEnd())
        return *found;
    QIcon icon(get_image_path(name));
    if (resample) {
        QIcon sampled;
        for (const int size : ICON_SIZES) {
            // Device pixel ratio 1: the pixmap is exactly size x size (or fits in it).
            const QPixmap pixmap = icon.pixmap(QSize(size, size), 1.0);
            if (!pixmap.isNull())
                sampled.addPixmap(pixmap);
        }
        icon = sampled;
    }
    // Empty icons are stored too, so a file that was missing at first use is not looked for again.
    ICON_CACHE.insert(key, icon);
    return icon;
}

} // namespace orben
