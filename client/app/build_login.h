#pragma once
// The start-up steps that build the user interface: the hardware key monitor and the login
// window (which shows the update notice while it is built). This is the one place where
// start-up reaches them; until the login window is part of the tree it builds no window.
#include "client/config.h"

#include <QWidget>

#include <memory>

namespace orben {

class Settings;
class YubikeyMonitor;

// Builds the login window for the initial login values; nullptr while the client has no
// login window yet.
std::unique_ptr<QWidget> build_login_window(const LoginInfo& login, Settings& settings,
                                            const ConfigurationManager& manager, YubikeyMonitor& monitor);

// The box that refuses a second running client, parented to the login window.
void show_already_running(QWidget* login);

} // namespace orben
