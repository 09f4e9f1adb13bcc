#pragma once
// The start-up steps that build the user interface: the login window (which shows the
// update notice while it is built) and the refusal of a second running client.
#include "client/config.h"

#include <QWidget>

#include <memory>

namespace orben {

class Settings;
class YubikeyMonitor;

// Builds the login window for the initial login values, with this build's system windows.
std::unique_ptr<QWidget> build_login_window(const LoginInfo& login, Settings& settings,
                                            const ConfigurationManager& manager, YubikeyMonitor& monitor);

// The box that refuses a second running client, parented to the login window.
void show_already_running(QWidget* login);

} // namespace orben
