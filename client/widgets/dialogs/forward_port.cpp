/*
 * Collects a local port, a remote host and a remote port, and asks the HpcConnection for the
 * forward. handle_forward checks the ports, makes the request, and then looks for the local port
 * among the connection's active forwards before it records success in m_forwarded. Failures reach
 * the user as a message, after which the dialog closes; only refused ports leave it open.
 */
#include "client/widgets/dialogs/forward_port.h"

#include "ui_forward_port.h"

#include "client/connection/hpcclient.h"
#include "client/logging.h"
#include "client/widgets/common/message.h"
#include "client/widgets/common/settings.h"

#include <QIntValidator>

#include <algorithm>

#include <system_error>

namespace orben {
namespace {
const Logger& log() { return get_logger("forward_port"); }
} // namespace

QString forward_text(const ActiveForward& forward) {
    const QString local = forward.listen_all ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1");
    return QStringLiteral("Forward %1:%2 \u2192 %3:%4 active")
        .arg(local)
        .arg(forward.local_port)
        .arg(forward.remote_host)
        .arg(forward.remote_port);
}

std::optional<int> tcp_port_from_text(const QString& text) {
    bool ok = false;
    const int port = text.toInt(&ok);
    // toInt clears ok for empty or non-numeric text and for numbers too big for an int. "70000"
    // converts but fails the range check, and so does "0".
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

ForwardPortDialog::ForwardPortDialog(QWidget* parent, std::shared_ptr<HpcConnection> connection,
                                     const Settings* settings)
    : QDialog(parent), m_ui(std::make_unique<Ui::ForwardPortDialog>()), m_connection(std::move(connection)) {
    m_ui->setupUi(this);
    if (settings) {
        m_ui->lineEdit_local_port->setText(settings->local_port());
        m_ui->lineEdit_remote_host->setText(settings->remote_host());
        m_ui->lineEdit_remote_port->setText(settings->remote_port());
    }
    // Up to six digits, as the fields have always taken; the range check comes at Forward.
    m_ui->lineEdit_local_port->setValidator(new QIntValidator(0, 999999, this));
    m_ui->lineEdit_remote_port->setValidator(new QIntValidator(0, 999999, this));
    connect(m_ui->pushButton_forward, &QPushButton::clicked, this, &ForwardPortDialog::handle_forward);
    connect(m_ui->pushButton_cancel, &QPushButton::clicked, this, &QDialog::close);
}

ForwardPortDialog::~ForwardPortDialog() = default;

void ForwardPortDialog::handle_forward() {
    const std::optional<int> local_port = tcp_port_from_text(m_ui->lineEdit_local_port->text());
    const std::optional<int> remote_port = tcp_port_from_text(m_ui->lineEdit_remote_port->text());
    if (!local_port || !remote_port) {
        warning_message(this, QStringLiteral("Local port and remote port must be numbers from 1 to 65535."));
        return;
    }
    const QString remote_host = m_ui->lineEdit_remote_host->text();
    const bool listen_all = m_ui->listenall->isChecked();
    try {
        // Without a connection the request is skipped and the list below is empty, so this case
        // ends in the same message as a closed connection.
        if (m_connection)
            m_connection->forward_port(*local_port, remote_host, *remote_port, listen_all);
        const QList<ActiveForward> active = m_connection ? m_connection->active_forwards() : QList<ActiveForward>{};
        // The local port alone identifies the forward in the list; the remote side is not
        // compared.
        const bool started = std::any_of(active.cbegin(), active.cend(),
                                         [&](const ActiveForward& f) { return f.local_port == *local_port; });
        if (started)
            m_forwarded = ActiveForward{*local_port, remote_host, *remote_port, listen_all};
        else
            // forward_port only logs when the connection is gone; the user must hear of it.
            error_message(this, QStringLiteral("Nothing was forwarded: the connection to the system is closed."));
    } catch (const std::system_error& e) {
        // This handler has to stand before the one for std::exception, the base class of
        // std::system_error, which would otherwise catch it first.
        warning_message(this, QStringLiteral("Error opening local port:\n") + QString::fromLocal8Bit(e.what()));
    } catch (const ResolveError& e) {
        warning_message(this, QStringLiteral("Error opening local port:\n") + QString::fromLocal8Bit(e.what()));
    } catch (const std::exception& e) {
        // Other exceptions are also logged here, unlike the two kinds above, which are only shown
        // to the user.
        log().exception(QStringLiteral("Port forward failed"), e);
        error_message(this, QString::fromLocal8Bit(e.what()));
    }
    // Reached after success and after every failure past the port check. close() does not accept
    // the dialog, so a caller learns the outcome from forwarded() and not from the dialog's result
    // code.
    close();
}

} // namespace orben
