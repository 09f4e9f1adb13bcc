#pragma once
// The application's image files (client_directory()/images) and the icons made from them.
#include <QIcon>
#include <QMap>
#include <QString>

#include <utility>

namespace orben {

// (image file name, resample flag) -> icon. Filled on first use and never emptied: the
// client uses a dozen icons. GUI thread only.
using IconCache = QMap<std::pair<QString, bool>, QIcon>;
extern IconCache ICON_CACHE;

// The square sizes a resampled icon carries ready-made pixmaps for: the windows draw icons
// at 16 to 32 pixels, so up to three times that on a dense screen. Every pixmap stays in
// memory as long as the icon does (a 512-pixel one takes 1 MiB), so no larger ones.
inline constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 96};

// The path of the file name in the images directory, with forward slashes.
QString get_image_path(const QString& name);

// The icon of an image file. With resample, the image is rendered once at each of
// ICON_SIZES, so scalable images have pixmaps ready at the usual sizes. A missing file gives
// an empty icon.
QIcon get_icon(const QString& name, bool resample = true);

} // namespace orben
