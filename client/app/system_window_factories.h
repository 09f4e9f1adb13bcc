#pragma once
// The system windows of this build and the login window's environment that opens them.
#include "client/widgets/login/login.h"
#include "client/widgets/system_window.h"

namespace orben {

// The windows this build opens after a login: the cluster windows for Pallix and Zorvin,
// the cloud window for Tessik. Also installs the real file transfer window as the system
// windows' default opener.
[[nodiscard]] SystemWindowFactories default_system_window_factories();

// LoginEnvironment::standard() with this build's system windows.
[[nodiscard]] LoginEnvironment standard_login_environment();

} // namespace orben
