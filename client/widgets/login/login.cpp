#include "client/widgets/login/login.h"

#include "ui_login.h"

#include "client/connection/key/yubikey.h"
#include "client/connection/key/monitor.h"
#include "client/installation.h"
#include "client/logging.h"
#include "client/platform/open_url.h"
#include "client/update/update_check.h"
#include "client/version.h"
#include "client/widgets/dialogs/about.h"
#include "client/widgets/dialogs/change_pwd.h"
#include "client/widgets/common/icons.h"
#include "client/widgets/common/loading.h"
#include "client/widgets/common/message.h"
#include "client/widgets/common/settings.h"
#include "client/widgets/dialogs/terms.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <exception>

namespace orben {
namespace {

const Logger& log() {
    static const Logger& l = get_logger(QStringLiteral("login"));
    return l;
}

constexpr ClientSystem CLOSE_ORDER[] = {ClientSystem::PALLIX, ClientSystem::TESSIK, ClientSystem::ZORVIN};

ConnectionEvent connected_code(ClientSystem system) {
    switch (system) {
    case ClientSystem::PALLIX: return ConnectionEvent::CONNECTED_PALLIX;
    case ClientSystem::TESSIK: return ConnectionEvent::CONNECTED_TESSIK;
    case ClientSystem::ZORVIN: return ConnectionEvent::CONNECTED_ZORVIN;
    }
    return ConnectionEvent::CONNECTED_PALLIX;
}

bool valid_ipv4(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}$"));
    if (!form.match(text).hasMatch())
        return false;
    for (const QString& part : text.split(QLatin1Char('.')))
        if (part.toInt() > 255)
            return false;
    return true;
}

// The box that asks whether to trust a host key seen for the first time.
QString host_key_question_text(const HostKeyInfo& info) {
    const QString host = info.port == 22 ? info.host : QStringLiteral("[%1]:%2").arg(info.host).arg(info.port);
    return QStringLiteral("The authenticity of host %1 can't be established.\n"
                          "%2 key fingerprint is %3.\n"
                          "Are you sure you want to continue connecting?")
        .arg(host.toHtmlEscaped(), info.key_type.toUpper().toHtmlEscaped(), info.fingerprint.toHtmlEscaped());
}

} // namespace

QPointer<SystemWindow>& Connections::of(ClientSystem system) {
    switch (system) {
    case ClientSystem::PALLIX: return pallix;
    case ClientSystem::TESSIK: return tessik;
    case ClientSystem::ZORVIN: return zorvin;
    }
    return pallix;
}

const QPointer<SystemWindow>& Connections::of(ClientSystem system) const {
    return const_cast<Connections*>(this)->of(system);
}

LoginEnvironment LoginEnvironment::standard() {
    LoginEnvironment env;
    env.update_check = [] { return check_if_update_available(); };
    env.capslock = [] { return check_capslock(); };
    return env;
}

bool validate_ip(const QString& text) {
    if (text.contains(QLatin1Char(':'))) {
        QHostAddress address;
        return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
    }
    return valid_ipv4(text);
}

Login::Login(const LoginInfo& login_info, Settings* settings, const ConfigurationManager* manager,
             YubikeyMonitor* monitor, LoginEnvironment environment, QWidget* parent)
    : QDialog(parent), m_ui(new Ui::Login), m_settings(settings), m_manager(manager), m_monitor(monitor),
      m_env(std::move(environment)) {
    register_connect_types();
    connect(m_monitor, &YubikeyMonitor::yk_signal, this, &Login::on_key_signal);

    m_ui->setupUi(this);
    build_form();
    fill_configurations();
    connect_widgets();
    preselect_configuration();
    m_ui->line_edit_usr_name->setText(login_info.username);
    m_ui->line_edit_usr_pswd->setText(login_info.passwd);
    update_widgets();
    focus_first_field();

    setWindowTitle(QStringLiteral("ORBEN Client ") + program_version());
    m_ui->btn_login_pallix->setVisible(m_settings->cfg_toml().pallix_enable);
    m_ui->btn_login_tessik->setVisible(m_settings->cfg_toml().tessik_enable);
    log().debug(QStringLiteral("Login window for user '%1' on configuration '%2'")
                    .arg(login_info.username, m_ui->config_combobox->currentText()));

    show_update_notice();
}

Login::~Login() {
    // An attempt still running is allowed to finish; its result is discarded.
    for (ConnectThread* thread : findChildren<ConnectThread*>()) {
        disconnect(thread, nullptr, this, nullptr);
        thread->requestInterruption();
        thread->answer_host_key(false);
        thread->wait();
    }
}

void Login::build_form() {
    m_ui->toolButton_about->setIcon(get_icon(QStringLiteral("infooutline.svg")));
    m_ui->toolButton_orben_web->setIcon(get_icon(QStringLiteral("world.svg")));
    m_ui->toolButton_close->setIcon(get_icon(QStringLiteral("close.svg")));
    m_ui->btn_login_pallix->setIcon(get_icon(QStringLiteral("pallix_logo.png")));
    m_ui->btn_login_tessik->setIcon(get_icon(QStringLiteral("tessik_logo.png")));
}

void Login::fill_configurations() {
    QComboBox* combo = m_ui->config_combobox;
    for (const auto& entry : get_config_files(ClientSystem::PALLIX))
        combo->addItem(entry.first);
    combo->addItem(QString::fromLatin1(CUSTOM));
    connect(combo, &QComboBox::currentTextChanged, this, &Login::update_widgets);
    connect(combo, &QComboBox::activated, this, &Login::remove_placeholder);
    connect(m_ui->toolButton_orben_web, &QToolButton::clicked, this, &Login::open_website);
    m_ui->toolButton_orben_web->setToolTip(QStringLiteral("Go to Tessik website"));
    remove_placeholder();
    m_ui->stackedWidget_logon_info->setCurrentIndex(0);
    m_animation = new LoadingAnimation(m_ui->stackedWidget_logon_info);
    m_animation->setObjectName(QStringLiteral("loading_animation"));
    m_ui->stackedWidget_logon_info->addWidget(m_animation);
}

void Login::connect_widgets() {
    for (QLineEdit* edit : {m_ui->line_edit_usr_name, static_cast<QLineEdit*>(m_ui->line_edit_usr_pswd),
                            m_ui->customaddr, m_ui->customport, m_ui->customext})
        connect(edit, &QLineEdit::textChanged, this, &Login::update_widgets);
    connect(m_ui->btn_login_pallix, &QPushButton::clicked, this, [this] { login(ClientSystem::PALLIX); });
    connect(m_ui->btn_login_tessik, &QPushButton::clicked, this, [this] { login(ClientSystem::TESSIK); });
    connect(m_ui->btn_login_zorvin, &QPushButton::clicked, this, [this] { login(ClientSystem::ZORVIN); });
    connect(m_ui->toolButton_about, &QToolButton::clicked, this, [this] { AboutDialog(this).exec(); });
    connect(m_ui->toolButton_close, &QToolButton::clicked, this, &QWidget::close);
    connect(this, &Login::status_signal, this, &Login::set_status);
    connect(this, &Login::result_signal, this, &Login::on_result);
}

void Login::preselect_configuration() {
    const std::optional<Configuration> initial = m_manager->get_configuration();
    if (!initial)
        return;
    const int index = m_ui->config_combobox->findText(initial->display_name);
    if (index >= 0)
        m_ui->config_combobox->setCurrentIndex(index);
}

void Login::show_update_notice() {
    if (!m_env.update_check)
        return;
    if (const std::optional<QString> notice = m_env.update_check())
        message(this, QStringLiteral("New version available"), QStringLiteral("info"), *notice, {}, true);
}

void Login::set_status(const QString& text) { m_ui->label_status->setText(text); }

// --- Refresh --------------------------------------------------------------------------------

void Login::remove_placeholder() {
    QComboBox* combo = m_ui->config_combobox;
    if (combo->count() > 0 && combo->itemText(0) == QLatin1String("Select..."))
        combo->removeItem(0);
}

bool Login::configuration_selected() const {
    const QComboBox* combo = m_ui->config_combobox;
    return combo->count() > 0 && combo->itemText(0) != QLatin1String("Select...");
}

std::optional<Configuration> Login::resolve(ClientSystem system) const {
    const QString name = m_ui->config_combobox->currentText();
    if (name == QLatin1String(CUSTOM))
        return m_manager->get_configuration(system, name, m_customaddr, m_customport, m_customext);
    return m_manager->get_configuration(system, name);
}

void Login::take_custom_values() {
    m_customaddr = m_ui->customaddr->text();
    m_customext = m_ui->customext->text();
    bool whole = false;
    const qint64 port = m_ui->customport->text().toLongLong(&whole);
    if (whole)
        m_customport = port;
    else
        log().debug(QStringLiteral("invalid character, not setting"));
}

void Login::update_widgets() {
    const bool key = m_monitor->yk_inserted();
    const bool selected = configuration_selected();
    m_ui->config_combobox->setEnabled(key);
    m_ui->line_edit_usr_name->setEnabled(key && selected);
    m_ui->line_edit_usr_pswd->setEnabled(key && selected);
    const bool possible = key && selected && !m_ui->line_edit_usr_name->text().isEmpty() &&
                          !m_ui->line_edit_usr_pswd->text().isEmpty();

    const bool custom = m_ui->config_combobox->currentText() == QLatin1String(CUSTOM);
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui->address, m_ui->customaddr, m_ui->port, m_ui->customport,
                                                      m_ui->externalip, m_ui->customext})
        w->setVisible(custom);
    if (custom)
        take_custom_values();

    const std::pair<ClientSystem, QPushButton*> buttons[] = {{ClientSystem::PALLIX, m_ui->btn_login_pallix},
                                                             {ClientSystem::TESSIK, m_ui->btn_login_tessik},
                                                             {ClientSystem::ZORVIN, m_ui->btn_login_zorvin}};
    for (const auto& [system, button] : buttons)
        button->setEnabled(possible && !m_connections.of(system) && resolve(system).has_value());

    if (!key)
        set_status(QString::fromLatin1(STATUS_NO_KEY));
    else if (m_env.capslock && m_env.capslock())
        set_status(QString::fromLatin1(STATUS_CAPSLOCK));
    else
        set_status(QString::fromLatin1(STATUS_IDLE));
}

void Login::on_key_signal(bool) {
    if (!m_monitor->yk_inserted())
        close_all_connections();
    const bool was_enabled = m_ui->line_edit_usr_name->isEnabled();
    update_widgets();
    // Fields disabled until now could not take the focus: give it as at start.
    if (!was_enabled && m_ui->line_edit_usr_name->isEnabled())
        focus_first_field();
}

void Login::focus_first_field() {
    QLineEdit* user = m_ui->line_edit_usr_name;
    (user->text().isEmpty() ? user : static_cast<QLineEdit*>(m_ui->line_edit_usr_pswd))->setFocus();
}

// --- Login ----------------------------------------------------------------------------------

void Login::login(ClientSystem system) {
    const QString username = m_ui->line_edit_usr_name->text();
    const QString password = m_ui->line_edit_usr_pswd->text();
    if (username.isEmpty()) {
        warning_message(this, QStringLiteral("Please enter a username."));
        return;
    }
    if (password.isEmpty()) {
        warning_message(this, QStringLiteral("Please enter a password."));
        return;
    }
    const LoginInfo info{username, password};
    m_settings->set_username(username);
    m_ui->line_edit_usr_pswd->clear();
    if (!agreed_to_terms())
        return;
    set_status(QStringLiteral("Logging on..."));
    const std::optional<Configuration> configuration = resolve(system);
    if (!configuration) {
        log().warning(QStringLiteral("Configuration not found for %1").arg(system_value(system)));
        return;
    }
    if (!check_configuration(*configuration))
        return;
    start_thread(system, *configuration, info);
    toggle_animation(system);
}

bool Login::agreed_to_terms() {
    if (m_settings->terms_conds())
        return true;
    FedTermsDialog terms(this);
    terms.exec();
    if (!terms.was_accepted())
        return false;
    m_settings->set_terms_conds(terms.remember());
    return true;
}

bool Login::check_configuration(const Configuration& configuration) {
    if (!validate_ip(configuration.serverAddressTxt)) {
        warning_message(this, QStringLiteral("Address field not a valid IP address."));
        return false;
    }
    if (!configuration.serverPort) {
        warning_message(this, QStringLiteral("Port field is not a valid port."));
        return false;
    }
    if (*configuration.serverPort < 1 || *configuration.serverPort > 65535) {
        warning_message(this, QStringLiteral("Port field is out of range."));
        return false;
    }
    if (!validate_ip(configuration.externalAddress)) {
        warning_message(this, QStringLiteral("External IP field not a valid IP address."));
        return false;
    }
    return true;
}

void Login::start_thread(ClientSystem system, const Configuration& configuration, const LoginInfo& info) {
    auto* thread = new ConnectThread(m_monitor->yk_interface(), configuration, info, connected_code(system), this);
    // Only the attempt under way speaks to the window; a forgotten one is heard no more.
    connect(thread, &ConnectThread::status_signal, this, [this, thread](const QString& text) {
        if (thread == m_thread)
            emit status_signal(text);
    });
    connect(thread, &ConnectThread::result_signal, this, [this, thread](const ConnectResult& result) {
        if (thread == m_thread)
            emit result_signal(result);
    });
    connect(thread, &ConnectThread::host_key_question, this, &Login::on_host_key_question);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_thread = thread;
    thread->start();
}

void Login::on_host_key_question(const HostKeyInfo& info) {
    QPointer<ConnectThread> thread = qobject_cast<ConnectThread*>(sender());
    const std::optional<QString> answer =
        message(this, QStringLiteral("Unknown host key"), QStringLiteral("question"), host_key_question_text(info),
                ButtonInfo{QStringLiteral("no"), {QStringLiteral("yes"), QStringLiteral("no")}}, true);
    const bool accept = answer == QStringLiteral("yes");
    log().info(QStringLiteral("Host key of %1 %2 by the user").arg(info.host, accept ? "accepted" : "declined"));
    if (thread)
        thread->answer_host_key(accept);
}

// --- Results --------------------------------------------------------------------------------

void Login::on_result(const ConnectResult& result) {
    const auto* text = std::get_if<QString>(&result.payload);
    const auto* connection = std::get_if<std::shared_ptr<HpcConnection>>(&result.payload);
    switch (static_cast<ConnectionEvent>(result.code)) {
    case ConnectionEvent::GET_NEW_PASSWORD:
        if (const auto* checker = std::get_if<std::shared_ptr<PasswordChecker>>(&result.payload); checker && *checker) {
            if (const std::optional<QString> failure = show_change_password_dialog(this, *checker))
                error_message(this, *failure);
            close_connection();
        }
        return;
    case ConnectionEvent::BAD_PASSWORD:
        if (text) {
            error_message(this, *text);
            close_connection();
        }
        return;
    case ConnectionEvent::INFO:
        if (text)
            info_message(this, *text);
        return;
    case ConnectionEvent::WARNING:
        if (text)
            warning_message(this, *text);
        return;
    case ConnectionEvent::ERROR:
        if (text)
            error_message(this, *text);
        return;
    case ConnectionEvent::CONNECTED_PALLIX:
        if (connection && *connection)
            open_system_window(ClientSystem::PALLIX, *connection);
        return;
    case ConnectionEvent::CONNECTED_TESSIK:
        if (connection && *connection)
            open_system_window(ClientSystem::TESSIK, *connection);
        return;
    case ConnectionEvent::CONNECTED_ZORVIN:
        if (connection && *connection)
            open_system_window(ClientSystem::ZORVIN, *connection);
        return;
    case ConnectionEvent::CLOSE:
        close_connection();
        return;
    default:
        log().debug(QStringLiteral("ignored connection result %1").arg(result.code));
        return;
    }
}

void Login::close_connection() {
    m_thread = nullptr;
    update_widgets();
    if (m_animation->is_running())
        toggle_animation();
    m_ui->stackedWidget_logon_info->setCurrentIndex(0);
    m_ui->line_edit_usr_name->setFocus();
    // Without a key the refresh's "insert the key" text stays: the form cannot be used.
    if (m_monitor->yk_inserted())
        set_status(QString::fromLatin1(STATUS_IDLE));
}

void Login::open_system_window(ClientSystem system, const std::shared_ptr<HpcConnection>& connection) {
    m_thread = nullptr;
    if (m_animation->is_running())
        toggle_animation();
    m_ui->stackedWidget_logon_info->setCurrentIndex(0);
    if (!m_monitor->yk_inserted()) {
        // The key was pulled while the attempt ran: a window now would outlive the rule
        // that a pulled key closes every system window.
        log().warning(QStringLiteral("Key removed during the %1 login; closing the new connection").arg(system_value(system)));
        connection->close();
        close_connection();
        return;
    }
    if (m_connections.of(system)) {
        // One window per system: a second connection has nowhere to go.
        log().warning(QStringLiteral("%1 already has a window; closing the new connection").arg(system_value(system)));
        connection->close();
        update_widgets();
        return;
    }
    SystemWindow* window = nullptr;
    try {
        if (system == ClientSystem::TESSIK)
            window = m_env.factories.tessik(this, connection, m_settings);
        else if (system == ClientSystem::PALLIX)
            window = m_env.factories.pallix(connection, m_settings);
        else
            window = m_env.factories.zorvin(connection, m_settings);
    } catch (const std::exception& e) {
        log().error(QStringLiteral("Could not open the %1 window: %2").arg(system_value(system), QString::fromUtf8(e.what())));
        connection->close();
        error_message(this, QStringLiteral("Could not open the window: ") + QString::fromUtf8(e.what()));
        close_connection();
        return;
    }
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_connections.of(system) = window;
    connect(window, &SystemWindow::close_signal, this, [this, system, window] { forget_window(system, window); });
    update_widgets();
}

void Login::forget_window(ClientSystem system, SystemWindow* window) {
    if (m_connections.of(system) == window)
        m_connections.of(system) = nullptr;
    update_widgets();
}

void Login::toggle_animation(std::optional<ClientSystem> system) {
    if (m_animation->is_running()) {
        m_animation->stop();
        m_ui->stackedWidget_logon_info->setCurrentIndex(0);
        return;
    }
    m_ui->stackedWidget_logon_info->setCurrentIndex(1);
    if (system)
        m_animation->start(system);
}

// --- Closing and tools ----------------------------------------------------------------------

void Login::close_all_connections() {
    for (ClientSystem system : CLOSE_ORDER)
        if (QPointer<SystemWindow> window = m_connections.of(system))
            window->close();
}

void Login::reject() {
    close_all_connections();
    if (m_thread) {
        // The window is going away: the attempt may finish, but nothing it returns is used.
        disconnect(m_thread, nullptr, this, nullptr);
        m_thread->requestInterruption();
        m_thread->answer_host_key(false);
        m_thread = nullptr;
    }
    QDialog::reject();
}

void Login::open_website() { open_url(installation::text("web.operator_site")); }

} // namespace orben
