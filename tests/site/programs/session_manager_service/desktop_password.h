#pragma once
// Makes the owner's running desktop accept a one-time password the service issued, as the
// site's vncserver stand-in keeps it: ~owner/.vnc/<display>.passwd, the file Xvnc reads at
// every authentication. Only an existing regular file of the owner is replaced.
#include "store.h"

#include <string>
#include <vector>

namespace smservice {

// The owner of the desktop of display that uid may view; empty when there is none.
std::string desktop_owner(const std::vector<Desktop>& desktops, const std::string& uid, const std::string& display);

// Replaces the desktop's password file with password (obfuscated by TigerVNC's vncpasswd -f,
// the password on its standard input). False when there is no such desktop file or the
// write failed; nothing is created for a desktop that is not running.
bool install_desktop_password(const std::string& owner_uid, const std::string& display, const std::string& password);

} // namespace smservice
