#pragma once
// Every window and dialog of the client, built without a network: a cluster that lists
// nothing, a cloud that is never asked, a connection that goes nowhere, a key that is
// present. For tests that walk what the windows show (names for a screen reader, texts
// for a translator).
#include "client/key/monitor.h"
#include "client/key/scripted.h"
#include "client/widgets/common/settings.h"
#include "client/widgets/login/login.h"

#include <QMap>
#include <QString>

#include <functional>
#include <memory>

class QTemporaryDir;
class QWidget;

namespace orben::test {

// Lays out the client directory the windows read (a site file per system with the
// configuration "office", the images, the installation file) in dir, points the client
// and the settings store at it. Call once before building windows.
void prepare_client_directory(const QTemporaryDir& dir);

// The login window with a key present and the site files of the client directory.
struct LoginFixture {
    LoginFixture();
    TomlCfg toml;
    std::shared_ptr<ScriptedKeyBackend> key;
    std::unique_ptr<YubikeyMonitor> monitor;
    std::unique_ptr<ConfigurationManager> manager;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Login> login;
};

// A window made for one case, with whatever has to outlive it.
struct Built {
    std::shared_ptr<void> keep; // owns the window (and its surroundings)
    QWidget* window = nullptr;
};
using Builder = std::function<Built()>;

// By name: "login", "about", "notice", "change password", "share", "forward port",
// "pallix", "zorvin", "tessik", "properties".
QMap<QString, Builder> window_builders();

} // namespace orben::test
