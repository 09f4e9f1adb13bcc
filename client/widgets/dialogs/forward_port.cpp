#include "client/widgets/dialogs/forward_port.h"

#include "ui_forward_port.h"

#include "client/connection/hpcclient.h"
#include "client/logging.h"
#include "client/widgets/common/message.h"
#include "client/widgets/common/settings.h"
#include "client/widgets/common/screen_fit.h"

#include <QCoreApplication>
#include <QIntValidator>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

namespace orben {
namespace {
const Logger& log() { return get_logger("forward_port"); }

constexpr std::chrono::milliseconds BUILT_IN_DEADLINE{10000};
std::atomic<long long> g_deadline_ms{BUILT_IN_DEADLINE.count()};

std::mutex g_check_mutex;
ForwardPortDialog::Check& check_override() {
    static ForwardPortDialog::Check check;
    return check;
}

ForwardPortDialog::Check current_check() {
    std::lock_guard lock(g_check_mutex);
    if (check_override())
        return check_override();
    return [](int local_port, const QString& host) { return HpcConnection::check_forward(local_port, host); };
}

// The failure kinds of the check, told apart on the lookup's thread (the exception types
// do not cross the queued call).
enum class CheckFailure { PORT_OR_NAME, OTHER };
} // namespace

void ForwardPortDialog::set_lookup_deadline(std::chrono::milliseconds deadline) {
    g_deadline_ms = deadline.count() > 0 ? deadline.count() : BUILT_IN_DEADLINE.count();
}

void ForwardPortDialog::set_check(Check check) {
    std::lock_guard lock(g_check_mutex);
    check_override() = std::move(check);
}

QString forward_text(const ActiveForward& forward) {
    const QString local = forward.listen_all ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1");
    return QCoreApplication::translate("ForwardPortDialog", "Forward %1:%2 \u2192 %3:%4 active")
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
    fit_and_remember(this, QStringLiteral("forward_port"));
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
    // A lookup that does not answer in time is dropped; the user hears why.
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        m_lookup.drop();
        set_busy(false);
        const QString host = m_ui->lineEdit_remote_host->text();
        log().warning(QStringLiteral("No answer from the name lookup of %1 in time").arg(host));
        show_failure(QStringLiteral("warning"),
                     QCoreApplication::translate(
                         "ForwardPortDialog", "Error opening local port:\nUnable to resolve %1: no answer within %2 s")
                         .arg(host)
                         .arg(g_deadline_ms.load() / 1000.0));
        close();
    });
    // Cancel or the window manager while the lookup runs: nothing it finds is used.
    connect(this, &QDialog::finished, this, [this] {
        m_deadline.stop();
        m_lookup.drop();
    });
}

ForwardPortDialog::~ForwardPortDialog() = default;

void ForwardPortDialog::handle_forward() {
    if (m_lookup.running())
        return; // one forward at a time: the first one's lookup is under way
    const std::optional<int> local_port = tcp_port_from_text(m_ui->lineEdit_local_port->text());
    const std::optional<int> remote_port = tcp_port_from_text(m_ui->lineEdit_remote_port->text());
    if (!local_port || !remote_port) {
        warning_message(this, QCoreApplication::translate(
                                  "ForwardPortDialog", "Local port and remote port must be numbers from 1 to 65535."));
        return;
    }
    const Request request{*local_port, m_ui->lineEdit_remote_host->text(), *remote_port, m_ui->listenall->isChecked()};
    set_busy(true);
    m_deadline.start(std::chrono::milliseconds(g_deadline_ms.load()));
    m_lookup.start(
        [this, request, check = current_check()]() -> DetachedCall::Finish {
            // On the lookup's thread: only copies are used here, `this` only in the finish.
            QString address;
            QString failure;
            CheckFailure kind = CheckFailure::PORT_OR_NAME;
            try {
                address = check(request.local_port, request.remote_host);
            } catch (const std::system_error& e) {
                failure = QString::fromLocal8Bit(e.what());
            } catch (const ResolveError& e) {
                failure = QString::fromLocal8Bit(e.what());
            } catch (const std::exception& e) {
                failure = QString::fromLocal8Bit(e.what());
                kind = CheckFailure::OTHER;
            }
            return [this, request, address, failure, kind] {
                m_deadline.stop();
                set_busy(false);
                if (failure.isEmpty())
                    start_forward(request, address);
                else if (kind == CheckFailure::PORT_OR_NAME)
                    show_failure(QStringLiteral("warning"),
                                 QCoreApplication::translate("ForwardPortDialog", "Error opening local port:\n") +
                                     failure);
                else
                    show_failure(QStringLiteral("error"), failure);
                close();
            };
        },
        [this](const QString& reason) {
            m_deadline.stop();
            set_busy(false);
            show_failure(QStringLiteral("error"), reason);
            close();
        });
}

void ForwardPortDialog::start_forward(const Request& request, const QString& address) {
    try {
        if (m_connection)
            m_connection->start_forward(request.local_port, request.remote_host, address, request.remote_port,
                                        request.listen_all);
        const QList<ActiveForward> active = m_connection ? m_connection->active_forwards() : QList<ActiveForward>{};
        const bool started = std::any_of(active.cbegin(), active.cend(),
                                         [&](const ActiveForward& f) { return f.local_port == request.local_port; });
        if (started)
            m_forwarded =
                ActiveForward{request.local_port, request.remote_host, request.remote_port, request.listen_all};
        else
            // start_forward only logs when the connection is gone; the user must hear of it.
            error_message(
                this, QCoreApplication::translate("ForwardPortDialog",
                                                  "Nothing was forwarded: the connection to the system is closed."));
    } catch (const std::system_error& e) {
        warning_message(this, QCoreApplication::translate("ForwardPortDialog", "Error opening local port:\n") +
                                  QString::fromLocal8Bit(e.what()));
    } catch (const std::exception& e) {
        log().exception(QStringLiteral("Port forward failed"), e);
        error_message(this, QString::fromLocal8Bit(e.what()));
    }
}

void ForwardPortDialog::show_failure(const QString& kind, const QString& reason) {
    if (kind == QLatin1String("error")) {
        log().error(QStringLiteral("Port forward failed: %1").arg(reason));
        error_message(this, reason);
    } else {
        warning_message(this, reason);
    }
}

void ForwardPortDialog::set_busy(bool busy) {
    // The fields stay as typed; Forward waits for the answer, Cancel stays available.
    m_ui->pushButton_forward->setEnabled(!busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

} // namespace orben
