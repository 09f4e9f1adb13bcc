#pragma once
// Opening a web address in the user's default browser.
#include "client/platform/platform.h"

#include <QString>

#include <optional>

namespace orben {

// Opens url in the default browser, on the caller's thread. On Linux a launcher program
// (xdg-open) gets the URL as its only argument, so no character of it can change what runs;
// a missing launcher or one that fails is logged, not raised, and its reason returned in
// plain words (nothing when the browser was started) so that the caller can tell the user.
std::optional<QString> open_url(const QString& url);

} // namespace orben
