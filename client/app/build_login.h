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
// For a run that only informs (--info, --clear, --init) the update check still runs and
// logs what it found, but no notice box waits for a user who will see no window.
std::unique_ptr<QWidget> build_login_window(const LoginInfo& login, Settings& settings,
                                            const ConfigurationManager& manager, YubikeyMonitor& monitor,
                                            bool informational = false);

// The box that refuses a second running client, parented to the login window.
void show_already_running(QWidget* login);

} // namespace orben
