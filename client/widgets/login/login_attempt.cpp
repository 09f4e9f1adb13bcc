// The login window's attempts: the checks before an attempt, starting and cancelling it,
// Enter, and what the window does with each result of the connect sequence.
#include "client/widgets/login/login.h"

#include "ui_login.h"

#include "client/key/monitor.h"
#include "client/logging.h"
#include "client/widgets/common/loading.h"
#include "client/widgets/common/message.h"
#include "client/widgets/common/settings.h"
#include "client/widgets/dialogs/change_pwd.h"
#include "client/widgets/dialogs/terms.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <thread>
#include <type_traits>
#include <variant>

namespace orben {
namespace {

const Logger& log() {
    static const Logger& l = get_logger(QStringLiteral("login"));
    return l;
}

// The order in which enter_target() searches the buttons, so Pallix comes first when several would
// do.
constexpr ClientSystem BUTTON_ORDER[] = {ClientSystem::PALLIX, ClientSystem::TESSIK, ClientSystem::ZORVIN};

// Gives the worker the code that stands for a successful login. on_result() turns the same codes
// back into a system, so a new system needs a case in both.
ConnectionEvent connected_code(ClientSystem system) {
    switch (system) {
    case ClientSystem::PALLIX:
        return ConnectionEvent::CONNECTED_PALLIX;
    case ClientSystem::TESSIK:
        return ConnectionEvent::CONNECTED_TESSIK;
    case ClientSystem::ZORVIN:
        return ConnectionEvent::CONNECTED_ZORVIN;
    }
    return ConnectionEvent::CONNECTED_PALLIX;
}

// The box that asks whether to trust a host key seen for the first time.
QString host_key_question_text(const HostKeyInfo& info) {
    const QString host = info.port == 22 ? info.host : QStringLiteral("[%1]:%2").arg(info.host).arg(info.port);
    return QCoreApplication::translate("orben::Login", "The authenticity of host %1 can't be established.\n"
                                                       "%2 key fingerprint is %3.\n"
                                                       "Are you sure you want to continue connecting?")
        .arg(host.toHtmlEscaped(), info.key_type.toUpper().toHtmlEscaped(), info.fingerprint.toHtmlEscaped());
}

} // namespace

QString system_title(ClientSystem system) {
    switch (system) {
    case ClientSystem::PALLIX:
        return QStringLiteral("Pallix");
    case ClientSystem::TESSIK:
        return QStringLiteral("Tessik");
    case ClientSystem::ZORVIN:
        return QStringLiteral("Zorvin");
    }
    return QString();
}

// Must agree with the button table in update_widgets(), as enter_login() relies on the enabled
// state set there.
QPushButton* Login::login_button(ClientSystem system) const {
    switch (system) {
    case ClientSystem::PALLIX:
        return m_ui->btn_login_pallix;
    case ClientSystem::TESSIK:
        return m_ui->btn_login_tessik;
    case ClientSystem::ZORVIN:
        return m_ui->btn_login_zorvin;
    }
    return m_ui->btn_login_pallix;
}

// --- Checks and start -------------------------------------------------------------------------

void Login::login(ClientSystem system) {
    m_last_system = system;
    const QString username = m_ui->line_edit_usr_name->text();
    const QString password = m_ui->line_edit_usr_pswd->text();
    if (username.isEmpty()) {
        warning_message(this, tr("Please enter a username."));
        m_ui->line_edit_usr_name->setFocus();
        return;
    }
    if (password.isEmpty()) {
        warning_message(this, tr("Please enter a password."));
        m_ui->line_edit_usr_pswd->setFocus();
        return;
    }
    m_settings->set_username(username);
    if (custom_current())
        m_settings->set_custom_fields({m_ui->customaddr->text(), m_ui->customport->text(), m_ui->customext->text()});
    const std::optional<Configuration> configuration = resolve(system);
    if (!configuration) {
        log().warning(QStringLiteral("Configuration not found for %1").arg(system_value(system)));
        show_status_failure(m_ui->label_status, tr("The configuration %1 has no entry for %2.")
                                                    .arg(m_ui->config_combobox->currentText(), system_title(system)));
        return;
    }
    // The fields first: agreeing to the notice and then learning of a typo helps nobody.
    if (QWidget* field = check_configuration(*configuration)) {
        field->setFocus();
        return;
    }
    if (!agreed_to_terms())
        return;
    start_attempt({system, *configuration, LoginInfo{username, password}});
}

bool Login::agreed_to_terms() {
    if (m_settings->terms_conds())
        return true;
    FedTermsDialog terms(this);
    terms.exec();
    if (!terms.was_accepted())
        return false;
    // Reached only after acceptance, so ticking the box and then cancelling stores nothing.
    // Without the tick the notice comes up again at the next login.
    m_settings->set_terms_conds(terms.remember());
    return true;
}

QWidget* Login::check_configuration(const Configuration& configuration) {
    const bool custom = custom_current();
    // A site entry cannot be edited here: the configuration choice is what the user can change.
    auto field = [&](QWidget* custom_field) { return custom ? custom_field : m_ui->config_combobox; };
    if (!validate_ip(configuration.serverAddressTxt)) {
        warning_message(this, tr("Address field not a valid IP address."));
        return field(m_ui->customaddr);
    }
    if (!configuration.serverPort) {
        warning_message(this, tr("Port field is not a valid port."));
        return field(m_ui->customport);
    }
    if (*configuration.serverPort < 1 || *configuration.serverPort > 65535) {
        warning_message(this, tr("Port field is out of range."));
        return field(m_ui->customport);
    }
    if (!validate_ip(configuration.externalAddress)) {
        warning_message(this, tr("External IP field not a valid IP address."));
        return field(m_ui->customext);
    }
    return nullptr;
}

void Login::start_attempt(const Attempt& attempt) {
    // The password must not reach a log line, even inside a server's or library's text.
    mask_in_log(attempt.info.passwd);
    m_notice.reset();
    m_attempt = attempt;
    m_ui->line_edit_usr_pswd->clear();
    set_status(tr("Logging on..."));
    start_thread(attempt.system, attempt.configuration, attempt.info);
    if (m_animation->is_running())
        toggle_animation();
    toggle_animation(attempt.system);
}

// The results of an attempt go through this line. On the attempt's thread, under the mutex,
// a result is either queued for the window (still listening) or closed right there (cut).
// Nothing is posted to a window being destroyed, and what was on its way when the line was
// cut is taken back and closed off the GUI thread, so no connection is left open.
struct Login::AttemptLine {
    std::mutex mutex;
    Login* window = nullptr; // null once cut
    std::vector<ConnectResult> on_the_way;

    // Stops listening; returns the results posted but not yet taken.
    std::vector<ConnectResult> cut() {
        std::lock_guard lock(mutex);
        window = nullptr;
        return std::exchange(on_the_way, {});
    }
    // On the attempt's thread.
    void deliver(ConnectThread* thread, const ConnectResult& result) {
        {
            std::lock_guard lock(mutex);
            if (window) {
                on_the_way.push_back(result);
                QMetaObject::invokeMethod(
                    window, [w = window, thread] { w->take_results(thread); }, Qt::QueuedConnection);
                return;
            }
        }
        discard_result(result);
    }
    // On the GUI thread: the results on their way, oldest first.
    std::vector<ConnectResult> take() {
        std::lock_guard lock(mutex);
        return std::exchange(on_the_way, {});
    }
};

void Login::take_results(ConnectThread* thread) {
    const auto it = m_lines.find(thread);
    if (it == m_lines.end())
        return;
    // One post per result; the first post to arrive takes them all, the others find none.
    for (const ConnectResult& result : it->second->take()) {
        if (thread == m_thread)
            emit result_signal(result);
        else
            discard_result_elsewhere(result); // forgotten after the result was on its way
    }
}

void Login::forget_every_attempt() {
    abandon_attempt();
    for (const auto& [thread, line] : m_lines)
        for (const ConnectResult& result : line->cut())
            discard_result_elsewhere(result);
    m_lines.clear();
}

void Login::start_thread(ClientSystem system, const Configuration& configuration, const LoginInfo& info) {
    auto* thread = new ConnectThread(m_monitor->yk_interface(), configuration, info, connected_code(system), this);
    auto line = std::make_shared<AttemptLine>();
    line->window = this;
    m_lines[thread] = line;
    // Only the attempt under way speaks to the window; a forgotten one is heard no more.
    connect(thread, &ConnectThread::status_signal, this, [this, thread](const QString& text) {
        if (thread == m_thread)
            emit status_signal(text);
    });
    connect(
        thread, &ConnectThread::result_signal, thread,
        [line, thread](const ConnectResult& result) { line->deliver(thread, result); }, Qt::DirectConnection);
    connect(thread, &QThread::finished, this, [this, thread] { forget_line(thread); });
    connect(thread, &ConnectThread::host_key_question, this, [this, thread](const HostKeyInfo& key) {
        if (thread == m_thread)
            on_host_key_question(key);
        else
            thread->answer_host_key(false);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_thread = thread;
    thread->start();
}

void Login::forget_line(ConnectThread* thread) {
    const auto it = m_lines.find(thread);
    if (it == m_lines.end())
        return;
    // Results still on their way (posted before the thread ended) stay deliverable until
    // taken; a forgotten thread's are closed now.
    for (const ConnectResult& result : it->second->cut())
        if (thread == m_thread)
            emit result_signal(result);
        else
            discard_result_elsewhere(result);
    m_lines.erase(it);
}

void Login::forget_thread() {
    if (m_thread)
        if (const auto it = m_lines.find(m_thread); it != m_lines.end())
            for (const ConnectResult& result : it->second->cut()) // later ones close on its thread
                discard_result_elsewhere(result);
    m_thread = nullptr;
}

void Login::abandon_attempt() {
    if (m_thread) {
        // The worker ends on its own deadlines; from now on nothing it says is heard.
        m_thread->requestInterruption();
        m_thread->answer_host_key(false);
    }
    forget_thread();
    m_attempt.reset();
}

void Login::discard_result_elsewhere(const ConnectResult& result) {
    const bool holds_connection = std::visit(
        [](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, QString>)
                return false;
            else
                return bool(payload);
        },
        result.payload);
    if (holds_connection) {
        auto kept = std::make_shared<const ConnectResult>(result);
        std::thread([kept] { discard_result(*kept); }).detach();
    }
}

void Login::discard_result(const ConnectResult& result) {
    if (const auto* connection = std::get_if<std::shared_ptr<HpcConnection>>(&result.payload);
        connection && *connection) {
        log().info(QStringLiteral("Closing the connection of an abandoned login"));
        (*connection)->close();
    }
    // An unused password checker is closed too, since no change dialog will be run for it. Other
    // payloads, such as texts, match neither test and need no closing.
    if (const auto* checker = std::get_if<std::shared_ptr<PasswordChecker>>(&result.payload); checker && *checker)
        (*checker)->close();
}

void Login::cancel_login() {
    if (!m_thread)
        return;
    log().info(QStringLiteral("Login canceled by the user"));
    const std::optional<Attempt> attempt = m_attempt;
    abandon_attempt();
    close_connection();
    if (attempt && m_ui->line_edit_usr_pswd->text().isEmpty())
        m_ui->line_edit_usr_pswd->setText(attempt->info.passwd);
    set_status(tr("Login canceled."));
    m_ui->line_edit_usr_pswd->setFocus();
}

void Login::on_host_key_question(const HostKeyInfo& info) {
    QPointer<ConnectThread> thread = m_thread;
    const std::optional<QString> answer =
        message(this, tr("Unknown host key"), QStringLiteral("question"), host_key_question_text(info),
                ButtonInfo{QStringLiteral("no"),
                           {QStringLiteral("yes"), QStringLiteral("no")},
                           {{QStringLiteral("yes"), tr("Trust and connect")}, {QStringLiteral("no"), tr("Cancel")}}},
                true);
    const bool accept = answer == QStringLiteral("yes");
    log().info(QStringLiteral("Host key of %1 %2 by the user").arg(info.host, accept ? "accepted" : "declined"));
    if (thread)
        thread->answer_host_key(accept);
}

// --- Enter ----------------------------------------------------------------------------------

std::optional<ClientSystem> Login::enter_target() const {
    for (ClientSystem system : BUTTON_ORDER)
        if (focusWidget() == login_button(system))
            return system;
    // Taken even when its button is disabled: if Tessik was used last and is still open, Enter
    // reports that instead of logging in to Pallix. isHidden() asks about the button itself, so a
    // button on a page that is not showing still counts.
    if (m_last_system && !login_button(*m_last_system)->isHidden())
        return m_last_system;
    for (ClientSystem system : BUTTON_ORDER)
        if (!login_button(system)->isHidden() && login_button(system)->isEnabled())
            return system;
    // No visible button is enabled, yet one is still returned, so that enter_login() can give a
    // warning or a reason.
    for (ClientSystem system : BUTTON_ORDER)
        if (!login_button(system)->isHidden())
            return system;
    return std::nullopt;
}

QString Login::unavailable_reason(ClientSystem system) const {
    if (m_connections.of(system) && !m_lost.count(system))
        return tr("%1 is already open.").arg(system_title(system));
    return tr("The configuration %1 has no entry for %2.")
        .arg(m_ui->config_combobox->currentText(), system_title(system));
}

// Without a key nothing is started, since the resting status already asks for it.
void Login::enter_login(ClientSystem system) {
    if (!m_monitor->yk_inserted())
        return;
    if (login_button(system)->isEnabled() || m_ui->line_edit_usr_name->text().isEmpty() ||
        m_ui->line_edit_usr_pswd->text().isEmpty()) {
        login(system); // an empty field gets its warning from the login itself
        return;
    }
    // The button is disabled although both fields are filled, so the user is told the reason
    // instead of seeing no reaction.
    set_status(unavailable_reason(system));
}

void Login::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (event->key() == Qt::Key_Escape && m_thread) {
        cancel_login();
        return;
    }
    if (event->matches(QKeySequence::Cancel) && !escape_may_close())
        return;
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier)) {
        QDialog::keyPressEvent(event);
        return;
    }
    if (m_thread)
        return; // an attempt is under way: Enter does not start another
    // On another button (About, Close, Cancel) Enter keeps its ordinary meaning.
    if (QWidget* focus = focusWidget(); focus && focus->inherits("QAbstractButton")) {
        const bool login_focus = std::any_of(std::begin(BUTTON_ORDER), std::end(BUTTON_ORDER),
                                             [&](ClientSystem s) { return focus == login_button(s); });
        if (!login_focus) {
            QDialog::keyPressEvent(event);
            return;
        }
    }
    if (const std::optional<ClientSystem> system = enter_target())
        enter_login(*system);
}

// --- Results --------------------------------------------------------------------------------

void Login::on_result(const ConnectResult& result) {
    // get_if() gives null when the payload is of another kind. The cases that need a payload test
    // for this, so a result with an unfitting one has no effect.
    const auto* text = std::get_if<QString>(&result.payload);
    const auto* connection = std::get_if<std::shared_ptr<HpcConnection>>(&result.payload);
    switch (static_cast<ConnectionEvent>(result.code)) {
    case ConnectionEvent::GET_NEW_PASSWORD:
        if (const auto* checker = std::get_if<std::shared_ptr<PasswordChecker>>(&result.payload); checker && *checker)
            on_new_password(*checker);
        return;
    case ConnectionEvent::BAD_PASSWORD:
        if (text) {
            // The focus is set after close_connection(), which would otherwise move it to the
            // username.
            error_message(this, *text);
            close_connection();
            // The username was right often enough; the password is what to type again.
            m_ui->line_edit_usr_pswd->setFocus();
        }
        return;
    // INFO, WARNING and ERROR show their text and leave the attempt as it is; it ends with another
    // result, such as CLOSE.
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

void Login::on_new_password(const std::shared_ptr<PasswordChecker>& checker) {
    auto* run = new PasswordChangeRun(this, checker);
    connect(run, &PasswordChangeRun::finished, this, &Login::after_password_change);
}

void Login::after_password_change(PasswordChange change) {
    const std::optional<Attempt> attempt = m_attempt;
    if (change.outcome == PasswordChange::FAILED)
        error_message(this, change.failure);
    if (change.outcome != PasswordChange::CHANGED || !attempt || !m_monitor->yk_inserted()) {
        close_connection();
        return;
    }
    mask_in_log(change.new_password);
    info_message(this, tr("Your password has been changed.\nLogging in to %1 with the new password.")
                           .arg(system_title(attempt->system)));
    start_attempt({attempt->system, attempt->configuration, LoginInfo{attempt->info.username, change.new_password}});
    change.new_password.fill(QChar(0));
}

void Login::close_connection() {
    forget_thread();
    m_attempt.reset();
    update_widgets();
    if (m_animation->is_running())
        toggle_animation();
    m_ui->stackedWidget_logon_info->setCurrentIndex(0);
    m_cancel->hide();
    m_ui->line_edit_usr_name->setFocus();
    // Without a key the refresh's "insert the key" text stays: the form cannot be used.
    if (m_monitor->yk_inserted())
        show_resting_status(true);
}

} // namespace orben
