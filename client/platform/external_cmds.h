#pragma once
// The local VNC viewer, started against a local tunnel with a desktop's one-time password.
#include "client/platform/platform.h"

#include <QString>

#include <stop_token>

namespace orben {

class Launchers;

// Locates the viewer for this platform (its error reaches the caller) and starts it on a
// thread of the owner's for 127.0.0.1 at port; returns at once. The password goes to the
// viewer's standard input exactly once, followed by a line feed; it never appears on a
// command line or in the log.
void vncviewer(Launchers& owner, const QString& otp, int port);

// What that thread does, for a given platform and viewer path: starts the viewer and, on
// Windows, waits for it to exit or for stop. Nothing is started on a platform without a
// viewer.
void start_vncviewer(Platform platform, const QString& viewer, const QString& otp, int port, std::stop_token stop = {});

} // namespace orben
