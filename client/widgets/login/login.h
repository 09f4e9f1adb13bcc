#pragma once
// The main window: network configuration, username and password, one login button per
// system. It follows the hardware key (no key, no input; a pulled key closes every system
// window), runs each login attempt on a ConnectThread and opens the system's window with
// the connection that comes back.
#include "client/widgets/system_window.h"
#include "client/config.h"
#include "client/connection/thread.h"
#include "client/widgets/common/report.h"
#include "client/widgets/dialogs/change_pwd.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QKeyEvent;
class QPushButton;

namespace Ui {
class Login;
}

namespace orben {

class CapsLockReader;
class LoadingAnimation;
class Settings;
class YubikeyMonitor;

// The open system windows, at most one per system; null where a system has none.
struct Connections {
    QPointer<SystemWindow> zorvin;
    QPointer<SystemWindow> pallix;
    QPointer<SystemWindow> tessik;

    QPointer<SystemWindow>& of(ClientSystem system);
    const QPointer<SystemWindow>& of(ClientSystem system) const;
};

// What the window reaches outside itself, replaceable so that tests can drive it without
// a network or a keyboard.
struct LoginEnvironment {
    SystemWindowFactories factories; // none by default: the application gives its own
    // The update notice text, or nothing (asked once, while the window is built).
    std::function<std::optional<QString>()> update_check;
    // Whether Caps Lock is on (asked at every refresh; must answer at once).
    std::function<bool()> capslock;
    // Where a later answer comes from when capslock() could only give the last one known;
    // the window refreshes on its `changed`. May be null.
    std::shared_ptr<CapsLockReader> capslock_reader;

    // The installation's update host and the real keyboard, without system windows
    // (standard_login_environment() in client/app/ adds those of this build).
    static LoginEnvironment standard();
};

// The system's name as the user reads it: "Pallix", "Tessik", "Zorvin".
[[nodiscard]] QString system_title(ClientSystem system);

// True for an IPv4 address in dotted-decimal form (four parts 0-255, no leading zeros) or
// an IPv6 address in any standard textual form.
[[nodiscard]] bool validate_ip(const QString& text);

class Login : public QDialog {
    Q_OBJECT
public:
    // The status line's resting texts, in English; shown through tr().
    static constexpr const char* STATUS_NO_KEY = QT_TR_NOOP("Please insert USB Authentication Key.");
    static constexpr const char* STATUS_CAPSLOCK = QT_TR_NOOP("WARNING: capslock is on");
    static constexpr const char* STATUS_IDLE = QT_TR_NOOP("Enter Username, Password, and select Login.");
    // The name of the configuration typed in by hand, as --config takes it; the list shows
    // it translated and keeps this name as the entry's data.
    static constexpr const char* CUSTOM = "Custom";

    // None of the pointers is owned; all outlive the window.
    Login(const LoginInfo& login_info, Settings* settings, const ConfigurationManager* manager, YubikeyMonitor* monitor,
          LoginEnvironment environment = LoginEnvironment::standard(), QWidget* parent = nullptr);
    ~Login() override;

    const Connections& connections() const { return m_connections; }
    void set_status(const QString& text);

    // Ends the current attempt and returns to the form.
    void close_connection();
    // Closes every open system window: Pallix, Tessik, Zorvin.
    void close_all_connections();
    // Animation running: stop it, show the form. Otherwise show the animation page and
    // start it in the system's colour when one is given.
    void toggle_animation(std::optional<ClientSystem> system = std::nullopt);

    // The custom values in force.
    const QString& customaddr() const { return m_customaddr; }
    std::optional<qint64> customport() const { return m_customport; }
    const QString& customext() const { return m_customext; }

    // The attempt under way, if any.
    ConnectThread* connection_thread() const { return m_thread; }
    LoadingAnimation* animation() const { return m_animation; }

    // Presses a login button's action directly (the button itself may be disabled).
    void login(ClientSystem system);
    // Abandons the attempt under way (its late result is dropped, a late connection closed)
    // and gives the form back with the password still in its field.
    void cancel_login();
    // The system Enter logs in to: the focused login button's, else the last one used, else
    // the first visible one that is enabled.
    std::optional<ClientSystem> enter_target() const;

    // Closing by any way (Close, the window manager, Escape) closes the system windows first.
    // When transfers really run it asks first; No keeps every window and transfer.
    void reject() override;

protected:
    // Enter logs in (enter_target); Escape cancels an attempt under way, else closes (asking
    // first while system windows are open).
    void keyPressEvent(QKeyEvent* event) override;

Q_SIGNALS:
    void status_signal(const QString& text);
    void result_signal(const orben::ConnectResult& result);

private:
    void build_form();
    void fill_configurations();
    void restore_custom_fields();
    void connect_widgets();
    void preselect_configuration();
    void show_update_notice();

    void remove_placeholder();
    bool configuration_selected() const;
    // The name of the current configuration ("Custom" for the one typed in by hand), which
    // the list may show translated.
    QString configuration_name() const;
    bool custom_current() const;
    std::optional<Configuration> resolve(ClientSystem system) const;
    void take_custom_values();
    void update_widgets();

    // What the status line shows when nothing else is to be said.
    void show_resting_status(bool key);
    void on_key_signal(bool inserted);
    // The username field when it is empty, the password field otherwise.
    void focus_first_field();
    void on_result(const ConnectResult& result);
    // Opens the password change; after_password_change goes on with how it ended.
    void on_new_password(const std::shared_ptr<PasswordChecker>& checker);
    void after_password_change(PasswordChange change);
    void on_host_key_question(const HostKeyInfo& info);
    void open_system_window(ClientSystem system, const std::shared_ptr<HpcConnection>& connection);
    void forget_window(ClientSystem system, SystemWindow* window);
    void on_connection_lost(ClientSystem system, const QString& username, const QString& reason);
    // The field to fix when the configuration fails a check (after its warning box), or
    // null when it passes.
    QWidget* check_configuration(const Configuration& configuration);
    bool agreed_to_terms();
    // Why Enter cannot log in to system although the fields are filled in.
    QString unavailable_reason(ClientSystem system) const;
    void enter_login(ClientSystem system);
    QPushButton* login_button(ClientSystem system) const;
    [[nodiscard]] bool any_system_window() const;
    // Escape is easily pressed: with system windows open it ends the client only after a Yes.
    [[nodiscard]] bool escape_may_close();

    // One attempt: what it was started with, so that a password change can go on with it.
    struct Attempt {
        ClientSystem system;
        Configuration configuration;
        LoginInfo info;
    };
    void start_attempt(const Attempt& attempt);
    void start_thread(ClientSystem system, const Configuration& configuration, const LoginInfo& info);
    // The window stops hearing the attempt under way (cancelled, or the window goes).
    void abandon_attempt();
    // The attempt under way has ended for the window: later results of its thread are
    // closed on that thread.
    void forget_thread();
    // A result of thread is on its way: hands it to the window, or closes it when the
    // thread was forgotten meanwhile.
    void take_results(ConnectThread* thread);
    // thread has finished: its line goes.
    void forget_line(ConnectThread* thread);
    // The window goes: every attempt's later results are closed on their own threads.
    void forget_every_attempt();
    // The result of an attempt nobody listens to any more: a connection in it is closed.
    static void discard_result(const ConnectResult& result);
    // The same from the GUI thread: closing waits for the transport's thread, so it runs on
    // a thread of its own.
    static void discard_result_elsewhere(const ConnectResult& result);
    void open_website();

    std::unique_ptr<Ui::Login> m_ui;
    Settings* m_settings;
    const ConfigurationManager* m_manager;
    YubikeyMonitor* m_monitor;
    LoginEnvironment m_env;

    QString m_customaddr;
    std::optional<qint64> m_customport;
    QString m_customext;

    // Between an attempt's thread and this window: a result crosses only while it listens.
    struct AttemptLine;
    QPointer<ConnectThread> m_thread;
    std::map<ConnectThread*, std::shared_ptr<AttemptLine>> m_lines; // of every attempt still running
    std::optional<Attempt> m_attempt;
    std::optional<ClientSystem> m_last_system;
    Connections m_connections;
    // Systems whose window is still open but whose connection was lost.
    std::map<ClientSystem, QString> m_lost;
    // Said on the status line while no key is present (why the windows closed).
    QString m_key_notice;
    // Said on the status line instead of the idle text (a lost connection), until the next attempt.
    std::optional<FailureDetails> m_notice;
    LoadingAnimation* m_animation = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace orben
