#include "client/widgets/login/login.h"

#include "ui_login.h"

#include "client/counted_text.h"
#include "client/key/capslock.h"
#include "client/key/yubikey.h"
#include "client/key/monitor.h"
#include "client/installation.h"
#include "client/logging.h"
#include "client/update/update_check.h"
#include "client/version.h"
#include "client/widgets/dialogs/about.h"
#include "client/widgets/dialogs/change_pwd.h"
#include "client/widgets/common/icons.h"
#include "client/widgets/common/loading.h"
#include "client/widgets/common/message.h"
#include "client/widgets/common/running_transfers.h"
#include "client/widgets/common/screen_fit.h"
#include "client/widgets/common/settings.h"
#include "client/widgets/dialogs/terms.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <exception>
#include <iterator>

namespace orben {
namespace {

const Logger& log() {
    static const Logger& l = get_logger(QStringLiteral("login"));
    return l;
}

// The order in which windows are closed and in which on_key_signal() names them in its notice.
constexpr ClientSystem CLOSE_ORDER[] = {ClientSystem::PALLIX, ClientSystem::TESSIK, ClientSystem::ZORVIN};

// "Pallix and Zorvin", "Pallix, Tessik and Zorvin".
QString names_list(const QStringList& names) {
    if (names.size() < 2)
        return names.join(QString());
    return QCoreApplication::translate("orben::Login", "%1 and %2", "a list of system names")
        .arg(names.mid(0, names.size() - 1).join(QCoreApplication::translate("orben::Login", ", ")), names.last());
}

// The form's placeholder item, in the form's own translation context.
QString placeholder_text() { return QCoreApplication::translate("Login", "Select..."); }

// Works in two steps: the pattern settles the shape and bars leading zeros, the loop settles the
// size. A part 256 passes the pattern but fails the loop, while 01 already fails the pattern.
bool valid_ipv4(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}$"));
    if (!form.match(text).hasMatch())
        return false;
    // At most three digits per part get past the pattern, so toInt() cannot overflow here.
    for (const QString& part : text.split(QLatin1Char('.')))
        if (part.toInt() > 255)
            return false;
    return true;
}

} // namespace

QPointer<SystemWindow>& Connections::of(ClientSystem system) {
    switch (system) {
    case ClientSystem::PALLIX:
        return pallix;
    case ClientSystem::TESSIK:
        return tessik;
    case ClientSystem::ZORVIN:
        return zorvin;
    }
    // Reached only by a value outside the enumeration; a reference has to be returned, so the
    // Pallix slot stands in.
    return pallix;
}

const QPointer<SystemWindow>& Connections::of(ClientSystem system) const {
    // Borrows the non-const lookup, which merely picks a member, and hands the result out as const
    // again.
    return const_cast<Connections*>(this)->of(system);
}

LoginEnvironment LoginEnvironment::standard() {
    LoginEnvironment env;
    env.update_check = [] { return check_if_update_available(); };
    env.capslock_reader = std::make_shared<CapsLockReader>();
    // The lambda holds its own share of the reader, so the reader lives as long as the function
    // does. Both members refer to one reader, so its changed signal belongs to the state that
    // capslock() reports.
    env.capslock = [reader = env.capslock_reader] { return reader->current(); };
    return env;
}

bool validate_ip(const QString& text) {
    // A colon cannot occur in dotted-decimal text, so it decides the branch.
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
    if (m_env.capslock_reader)
        connect(m_env.capslock_reader.get(), &CapsLockReader::changed, this, &Login::update_widgets);

    m_ui->setupUi(this);
    fit_and_remember(this, QStringLiteral("login"));
    build_form();
    fill_configurations();
    restore_custom_fields();
    connect_widgets();
    preselect_configuration();
    m_ui->line_edit_usr_name->setText(login_info.username);
    m_ui->line_edit_usr_pswd->setText(login_info.passwd);
    update_widgets();
    focus_first_field();

    setWindowTitle(tr("ORBEN Client %1").arg(program_version()));
    m_ui->btn_login_pallix->setVisible(m_settings->cfg_toml().pallix_enable);
    m_ui->btn_login_tessik->setVisible(m_settings->cfg_toml().tessik_enable);
    log().debug(QStringLiteral("Login window for user '%1' on configuration '%2'")
                    .arg(login_info.username, configuration_name()));

    show_update_notice();
}

Login::~Login() {
    // An attempt still running finishes on its own deadlines and deletes itself; nothing
    // waits for it here. Its result is closed on its own thread (the lines are cut).
    forget_every_attempt();
    for (ConnectThread* thread : findChildren<ConnectThread*>(Qt::FindDirectChildrenOnly)) {
        disconnect(thread, nullptr, this, nullptr);
        thread->requestInterruption();
        thread->answer_host_key(false);
        thread->setParent(nullptr);
    }
}

void Login::build_form() {
    m_ui->toolButton_about->setIcon(get_icon(QStringLiteral("infooutline.svg")));
    m_ui->toolButton_orben_web->setIcon(get_icon(QStringLiteral("world.svg")));
    m_ui->toolButton_close->setIcon(get_icon(QStringLiteral("close.svg")));
    m_ui->btn_login_pallix->setIcon(get_icon(QStringLiteral("pallix_logo.png")));
    m_ui->btn_login_tessik->setIcon(get_icon(QStringLiteral("tessik_logo.png")));
    // A port is a number: the field takes digits only.
    m_ui->customport->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), m_ui->customport));
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("pushButton_cancel_login"));
    m_cancel->setToolTip(tr("Stop this login"));
    m_cancel->setAutoDefault(false);
    m_cancel->hide();
    m_ui->verticalLayout_main->insertWidget(1, m_cancel, 0, Qt::AlignHCenter);
    setTabOrder(m_ui->btn_login_zorvin, m_cancel); // read where it stands: under the form
}

// The custom fields as they were at the last login with them, so that a custom network
// need not be typed again after a restart. They count once "Custom" is current.
void Login::restore_custom_fields() {
    const Settings::CustomFields fields = m_settings->custom_fields();
    m_ui->customaddr->setText(fields.address);
    m_ui->customport->setText(fields.port);
    m_ui->customext->setText(fields.external);
}

void Login::fill_configurations() {
    QComboBox* combo = m_ui->config_combobox;
    for (const auto& entry : get_config_files(ClientSystem::PALLIX))
        combo->addItem(entry.first, entry.first);
    combo->addItem(tr("Custom"), QString::fromLatin1(CUSTOM));
    connect(combo, &QComboBox::currentTextChanged, this, &Login::update_widgets);
    connect(combo, &QComboBox::activated, this, &Login::remove_placeholder);
    connect(m_ui->toolButton_orben_web, &QToolButton::clicked, this, &Login::open_website);
    m_ui->toolButton_orben_web->setToolTip(tr("Go to Tessik website"));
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
    // Closing a visible QDialog goes through reject(), so this button closes the system windows as
    // well.
    connect(m_ui->toolButton_close, &QToolButton::clicked, this, &QWidget::close);
    connect(m_cancel, &QPushButton::clicked, this, &Login::cancel_login);
    // Worker messages arrive through the window's own signals, after start_thread() has sorted out
    // those of abandoned workers.
    connect(this, &Login::status_signal, this, &Login::set_status);
    connect(this, &Login::result_signal, this, &Login::on_result);
}

void Login::preselect_configuration() {
    const std::optional<Configuration> initial = m_manager->get_configuration();
    if (!initial)
        return;
    const int index = m_ui->config_combobox->findData(initial->display_name);
    if (index >= 0)
        m_ui->config_combobox->setCurrentIndex(index);
}

void Login::show_update_notice() {
    if (!m_env.update_check)
        return;
    if (const std::optional<QString> notice = m_env.update_check())
        message(this, tr("New version available"), QStringLiteral("info"), *notice, {}, true);
}

void Login::set_status(const QString& text) { show_status(m_ui->label_status, text); }

// --- Refresh --------------------------------------------------------------------------------

void Login::remove_placeholder() {
    QComboBox* combo = m_ui->config_combobox;
    if (combo->count() > 0 && combo->itemText(0) == placeholder_text())
        combo->removeItem(0);
}

bool Login::configuration_selected() const {
    const QComboBox* combo = m_ui->config_combobox;
    return combo->count() > 0 && combo->itemText(0) != placeholder_text();
}

QString Login::configuration_name() const {
    const QVariant name = m_ui->config_combobox->currentData();
    return name.isValid() ? name.toString() : m_ui->config_combobox->currentText();
}

bool Login::custom_current() const { return configuration_name() == QLatin1String(CUSTOM); }

std::optional<Configuration> Login::resolve(ClientSystem system) const {
    const QString name = configuration_name();
    if (custom_current())
        return m_manager->get_configuration(system, name, m_customaddr, m_customport, m_customext);
    return m_manager->get_configuration(system, name);
}

void Login::take_custom_values() {
    m_customaddr = m_ui->customaddr->text();
    m_customext = m_ui->customext->text();
    bool whole = false;
    // Takes the number without a range check: the validator lets 99999 through, and
    // check_configuration() refuses it later because it exceeds 65535.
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
    const bool possible =
        key && selected && !m_ui->line_edit_usr_name->text().isEmpty() && !m_ui->line_edit_usr_pswd->text().isEmpty();

    const bool custom = custom_current();
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui->address, m_ui->customaddr, m_ui->port, m_ui->customport,
                                                      m_ui->externalip, m_ui->customext})
        w->setVisible(custom);
    if (custom)
        take_custom_values();

    const std::pair<ClientSystem, QPushButton*> buttons[] = {{ClientSystem::PALLIX, m_ui->btn_login_pallix},
                                                             {ClientSystem::TESSIK, m_ui->btn_login_tessik},
                                                             {ClientSystem::ZORVIN, m_ui->btn_login_zorvin}};
    for (const auto& [system, button] : buttons) {
        // A window whose connection is lost does not stand in the way of a new login.
        const bool window_free = !m_connections.of(system) || m_lost.count(system);
        button->setEnabled(possible && window_free && resolve(system).has_value());
    }
    show_resting_status(key);
}

void Login::show_resting_status(bool key) {
    if (!key)
        set_status(m_key_notice.isEmpty() ? tr(STATUS_NO_KEY) : m_key_notice + QLatin1Char(' ') + tr(STATUS_NO_KEY));
    else if (m_env.capslock && m_env.capslock())
        set_status(tr(STATUS_CAPSLOCK));
    else if (m_notice)
        show_status_failure(m_ui->label_status, *m_notice);
    else
        set_status(tr(STATUS_IDLE));
}

void Login::on_key_signal(bool) {
    if (m_monitor->yk_inserted()) {
        m_key_notice.clear();
    } else {
        // Say why the windows went: they close without a word of their own.
        QStringList closed;
        for (ClientSystem system : CLOSE_ORDER)
            if (m_connections.of(system))
                closed << system_title(system);
        close_all_connections();
        if (!closed.isEmpty()) {
            m_key_notice =
                counted("orben::Login",
                        QT_TRANSLATE_N_NOOP("orben::Login", "The key was removed, so the %1 window(s) closed."),
                        int(closed.size()))
                    .arg(names_list(closed));
            log().info(QStringLiteral("The key was removed; closed: %1").arg(closed.join(QStringLiteral(", "))));
            raise();
        }
    }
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

void Login::open_system_window(ClientSystem system, const std::shared_ptr<HpcConnection>& connection) {
    forget_thread();
    m_attempt.reset();
    m_cancel->hide();
    if (m_animation->is_running())
        toggle_animation();
    m_ui->stackedWidget_logon_info->setCurrentIndex(0);
    if (!m_monitor->yk_inserted()) {
        // The key was pulled while the attempt ran: a window now would outlive the rule
        // that a pulled key closes every system window.
        log().warning(
            QStringLiteral("Key removed during the %1 login; closing the new connection").arg(system_value(system)));
        connection->close();
        close_connection();
        return;
    }
    if (m_connections.of(system) && m_lost.count(system)) {
        // The old window's connection is gone: the new one takes its place.
        m_connections.of(system)->close();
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
        log().error(
            QStringLiteral("Could not open the %1 window: %2").arg(system_value(system), QString::fromUtf8(e.what())));
        connection->close();
        error_message(this,
                      tr("Unable to open the %1 window: %2").arg(system_title(system), QString::fromUtf8(e.what())));
        close_connection();
        return;
    }
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_connections.of(system) = window;
    connect(window, &SystemWindow::close_signal, this, [this, system, window] { forget_window(system, window); });
    connect(connection.get(), &HpcConnection::connection_lost, this,
            [this, system, window = QPointer<SystemWindow>(window),
             username = connection->login_info().username](const QString& reason) {
                if (window && m_connections.of(system) == window)
                    on_connection_lost(system, username, reason);
            });
    if (const std::optional<QString> reason = connection->lost_reason()) // lost on its way here
        QMetaObject::invokeMethod(
            this,
            [this, system, window = QPointer<SystemWindow>(window), username = connection->login_info().username,
             reason = *reason] {
                if (window && m_connections.of(system) == window)
                    on_connection_lost(system, username, reason);
            },
            Qt::QueuedConnection);
    update_widgets();
}

void Login::forget_window(ClientSystem system, SystemWindow* window) {
    // A window that was already replaced must not clear the slot of its successor.
    if (m_connections.of(system) == window) {
        m_connections.of(system) = nullptr;
        m_lost.erase(system);
    }
    update_widgets();
}

void Login::on_connection_lost(ClientSystem system, const QString& username, const QString& reason) {
    log().info(QStringLiteral("Connection to %1 lost: %2").arg(system_title(system), reason));
    m_lost[system] = reason;
    m_last_system = system;
    m_notice = FailureDetails::capture(
        windowTitle(), tr("Connection to %1 lost: %2. Enter your password and press Enter to log in again.")
                           .arg(system_title(system), reason));
    // The same user logs in again: the name is kept, only the password is asked for.
    m_ui->line_edit_usr_name->setText(username);
    update_widgets();
    raise();
    activateWindow();
    if (m_ui->line_edit_usr_pswd->isEnabled())
        m_ui->line_edit_usr_pswd->setFocus();
}

// Works as a switch, so a caller that wants a definite state tests is_running() first, as
// close_connection() does.
void Login::toggle_animation(std::optional<ClientSystem> system) {
    if (m_animation->is_running()) {
        m_animation->stop();
        m_ui->stackedWidget_logon_info->setCurrentIndex(0);
        m_cancel->hide();
        return;
    }
    // Cancel is offered when there is a worker to cancel, so m_thread has to be set before this
    // call.
    m_cancel->setVisible(m_thread != nullptr);
    m_ui->stackedWidget_logon_info->setCurrentIndex(1);
    if (system)
        m_animation->start(system);
}

// --- Closing and tools ----------------------------------------------------------------------

void Login::close_all_connections() {
    // The pointer is copied before close(), because closing can lead to forget_window(), which
    // clears the slot.
    for (ClientSystem system : CLOSE_ORDER)
        if (QPointer<SystemWindow> window = m_connections.of(system))
            window->close();
}

bool Login::any_system_window() const {
    return std::any_of(std::begin(CLOSE_ORDER), std::end(CLOSE_ORDER),
                       [this](ClientSystem system) { return !m_connections.of(system).isNull(); });
}

bool Login::escape_may_close() {
    // Transfers running: closing asks about them anyway, one question is enough.
    if (!any_system_window() || !windows_with_running_transfers().isEmpty())
        return true;
    QStringList open;
    for (ClientSystem system : CLOSE_ORDER)
        if (m_connections.of(system))
            open << system_title(system);
    const std::optional<QString> answer =
        message(this, tr("Quit ORBEN Client"), QStringLiteral("question"),
                counted("orben::Login",
                        QT_TRANSLATE_N_NOOP("orben::Login", "Close the %1 window(s) and quit the ORBEN Client?"),
                        int(open.size()))
                    .arg(names_list(open)),
                ButtonInfo{QStringLiteral("no"),
                           {QStringLiteral("yes"), QStringLiteral("no")},
                           {{QStringLiteral("yes"), tr("Close and quit")}, {QStringLiteral("no"), tr("Cancel")}}},
                true);
    return answer == QStringLiteral("yes");
}

void Login::reject() {
    // No keeps every window and every transfer as it was.
    if (!end_running_transfers(this))
        return;
    close_all_connections();
    if (any_system_window())
        return; // a window refused to close: the client stays
    // The window is going away: the attempt may finish, but nothing it returns is used.
    abandon_attempt();
    QDialog::reject();
}

void Login::open_website() { open_url_or_report(this, installation::text("web.operator_site")); }

} // namespace orben
