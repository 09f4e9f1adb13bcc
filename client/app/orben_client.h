#pragma once
// The application object and the start-up sequence that builds it.
#include "client/config.h"
#include "client/startup_options.h"

#include <QApplication>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

namespace orben {

class Settings;

// Holds the login window, the options and the settings store for the whole run. Its
// constructor acts on the first informational option set (--info, --clear, --init, in this
// order); start() then returns that option's exit status without showing anything.
class OrbenClient {
public:
    OrbenClient(std::unique_ptr<QWidget> login, Options options, Settings* settings);
    ~OrbenClient();

    // Shows the login window, refuses a second client, runs the event loop; the exit status.
    int start(QApplication& app);

    const Options& options() const { return m_options; }
    Settings* settings() const { return m_settings; }
    QWidget* login() const { return m_login.get(); }
    // Set when an informational option ended the run.
    std::optional<int> exit_status() const { return m_exit_status; }

    // Objects start-up built that must live as long as the client (the local configuration,
    // the configuration manager, the settings store, the key monitor).
    struct Keep;
    std::unique_ptr<Keep> keep;

private:
    std::unique_ptr<QWidget> m_login;
    Options m_options;
    Settings* m_settings;
    std::optional<int> m_exit_status;
};

// The initial username: --username when given, else the stored one (which may be absent).
std::optional<QString> find_initial_username(const Options& options, const Settings& settings);

// Start-up steps 4 to 14 on the program's arguments (argv[0] first). Throws StartupExit for
// the options that end the process early and lets every other failure through.
std::unique_ptr<OrbenClient> start_client(const QStringList& args, QApplication& app);

} // namespace orben
