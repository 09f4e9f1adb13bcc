#include "client/widgets/cluster/cluster_window.h"

#include "client/connection/desktop/txt_manager.h"
#include "client/logging.h"
#include "client/version.h"
#include "client/widgets/dialogs/forward_port.h"
#include "client/widgets/common/message.h"
#include "client/widgets/dialogs/share_vnc.h"
#include "client/widgets/common/widget_utils.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QThreadPool>

#include <algorithm>

#include <thread>

namespace orben {
namespace {

const Logger& log() { return get_logger("cluster_window"); }

FileTransferOpener& file_transfer_opener() {
    static FileTransferOpener opener = &open_transfer_window;
    return opener;
}

QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

const QString CUSTOM = QStringLiteral("Custom");

} // namespace

// --- Resolution choices ----------------------------------------------------------------

QStringList resolution_choices(QSize screen_area) {
    return {QStringLiteral("%1 x %2 [Screen Res]").arg(screen_area.width()).arg(screen_area.height()),
            QStringLiteral("1024 x 768"),
            QStringLiteral("1280 x 1024"),
            QStringLiteral("1600 x 1200"),
            QStringLiteral("1680 x 1050"),
            QStringLiteral("1920 x 1080"),
            CUSTOM};
}

std::optional<QSize> resolution_of(const QString& choice) {
    const QString text = choice.toLower();
    if (text == QLatin1String("custom"))
        return std::nullopt;
    QList<int> numbers;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = word.toInt(&ok);
        const bool digits = std::all_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); });
        if (ok && digits)
            numbers << n;
    }
    if (numbers.size() < 2)
        return std::nullopt;
    return QSize(numbers[0], numbers[1]);
}

ResolutionControls::ResolutionControls(QComboBox* combo, QSpinBox* width, QSpinBox* height, QSize screen_area,
                                       QObject* parent)
    : QObject(parent), m_combo(combo), m_width(width), m_height(height) {
    m_combo->addItems(resolution_choices(screen_area));
    m_width->setRange(MIN_WIDTH, MAX_WIDTH);
    m_height->setRange(MIN_HEIGHT, MAX_HEIGHT);
    connect(m_combo, &QComboBox::currentTextChanged, this, &ResolutionControls::choice_changed);
    connect(m_width, &QSpinBox::valueChanged, this, &ResolutionControls::spin_changed);
    connect(m_height, &QSpinBox::valueChanged, this, &ResolutionControls::spin_changed);
}

void ResolutionControls::apply_first() { choice_changed(m_combo->currentText()); }

void ResolutionControls::choice_changed(const QString& text) {
    const std::optional<QSize> size = resolution_of(text);
    if (!size)
        return;
    m_width->setValue(size->width());
    m_height->setValue(size->height());
}

void ResolutionControls::spin_changed() {
    const std::optional<QSize> size = resolution_of(m_combo->currentText());
    if (!size)
        return;
    // Only both values leaving the choice make it custom, so a choice can set them in turn.
    if (m_width->value() != size->width() && m_height->value() != size->height())
        m_combo->setCurrentText(CUSTOM);
}

// --- The window ----------------------------------------------------------------------------

ClusterWindow::ClusterWindow(std::shared_ptr<HpcConnection> connection, std::shared_ptr<TxtManager> txt,
                             std::shared_ptr<VncManager> vnc, Settings* settings, Variant variant)
    : m_connection(std::move(connection)), m_txt(std::move(txt)), m_vnc(std::move(vnc)), m_settings(settings),
      m_variant(std::move(variant)) {}

ClusterWindow::~ClusterWindow() = default;

void ClusterWindow::set_file_transfer_opener(FileTransferOpener opener) {
    file_transfer_opener() = opener ? std::move(opener) : FileTransferOpener(&open_transfer_window);
}

void ClusterWindow::setup() {
    m_table = findChild<QTableWidget*>(QStringLiteral("tableWidget_vnc_sessions"));
    m_status = findChild<QLabel*>(QStringLiteral("label_status"));
    m_file_transfer_button = findChild<QPushButton*>(QStringLiteral("btn_file_transfer_hpc"));
    auto* combo = findChild<QComboBox*>(QStringLiteral("comboBox_resolution"));
    auto* width = findChild<QSpinBox*>(QStringLiteral("spinBox_width"));
    auto* height = findChild<QSpinBox*>(QStringLiteral("spinBox_height"));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize area = screen ? screen->availableGeometry().size() : QSize(MIN_WIDTH, MIN_HEIGHT);
    m_resolution = new ResolutionControls(combo, width, height, area, this);

    m_table->setColumnCount(5);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Owner"), QStringLiteral("Display"), QStringLiteral("Geometry"),
                                        QStringLiteral("Created"), QStringLiteral("Shared")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->setVisible(false);

    const auto wire = [this](const char* name, void (ClusterWindow::*handler)(), bool operation) {
        auto* button = findChild<QPushButton*>(QString::fromLatin1(name));
        if (!button)
            return;
        connect(button, &QPushButton::clicked, this, handler);
        if (operation)
            m_operation_buttons << button;
    };
    wire("pushButton_create", &ClusterWindow::handle_create, true);
    wire("pushButton_connect", &ClusterWindow::handle_connect, true);
    wire("pushButton_share", &ClusterWindow::handle_share, true);
    wire("pushButton_unshare", &ClusterWindow::handle_unshare, true);
    wire("pushButton_kill", &ClusterWindow::handle_kill, true);
    wire("pushButton_refresh", &ClusterWindow::handle_refresh, true);
    wire("pushButton_text_login", &ClusterWindow::handle_text_login, false);
    wire("btn_file_transfer_hpc", &ClusterWindow::open_file_transfer, false);
    wire("pushButton_forward_port", &ClusterWindow::handle_forward_port, false);
    wire("pushButton_disconnect", &ClusterWindow::handle_close_session, false);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &ClusterWindow::apply_selection_rules);
    m_resolution->apply_first();

    setWindowTitle(m_variant.system_name + QStringLiteral(" Client ") + program_version());
    update_vnc_table();
    show_connection_status();
    apply_selection_rules();
}

void ClusterWindow::set_status(const QString& text) { m_status->setText(text); }

void ClusterWindow::show_connection_status() {
    set_status(QStringLiteral("Connection Established (SSH Port: %1, Web Port: %2)")
                   .arg(m_connection->sshLocalPort())
                   .arg(m_connection->webLocalPort()));
}

namespace {
// Adds the manager's listing and a fresh user map to a result. Runs on the worker thread, so
// it touches only what the task holds.
OperationResult listed(const std::shared_ptr<HpcConnection>& connection, const std::shared_ptr<VncManager>& vnc,
                       OperationResult result = {}) {
    result.refill = true;
    result.users = connection->get_user_map();
    result.sessions = vnc->sessions();
    return result;
}
} // namespace

void ClusterWindow::update_vnc_table() {
    run_operation(QStringLiteral("Listing VNC sessions ..."), [conn = m_connection, vnc = m_vnc] { return listed(conn, vnc); });
}

void ClusterWindow::fill_table(const QList<SessionPtr>& sessions, const UserMap& users) {
    m_sessions = sessions;
    m_users = users;
    m_table->clearContents();
    m_table->setRowCount(int(sessions.size()));
    for (int row = 0; row < sessions.size(); ++row) {
        const VncSession& s = *sessions[row];
        const std::optional<UserInfo> owner = find_user(users, s.owner.uid);
        m_table->setItem(row, 0, cell(owner ? owner->user : QStringLiteral("UNKNOWN")));
        m_table->setItem(row, 1, cell(s.display));
        m_table->setItem(row, 2, cell(s.geo));
        m_table->setItem(row, 3, cell(s.created));
        m_table->setItem(row, 4, cell(s.is_shared()));
    }
    fit_to_contents(m_table);
    clear_selection(m_table);
}

std::optional<int> ClusterWindow::selected_row() const {
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.first().row() >= m_sessions.size())
        return std::nullopt;
    return rows.first().row();
}

SessionPtr ClusterWindow::selected_session() const {
    const std::optional<int> row = selected_row();
    return row ? m_sessions[*row] : nullptr;
}

void ClusterWindow::apply_selection_rules() {
    const SessionPtr session = selected_session();
    if (!session || m_busy)
        return;
    for (const char* name : {"pushButton_connect", "pushButton_refresh"})
        if (auto* b = findChild<QPushButton*>(QString::fromLatin1(name)))
            b->setEnabled(true);
    // The user map of the last table fill: asking the session manager again on every click
    // would hold up the window for a network round trip.
    const std::optional<UserInfo> owner = find_user(m_users, session->owner.uid);
    const bool own = owner && owner->user == m_connection->login_info().username;
    for (const char* name : {"pushButton_share", "pushButton_unshare", "pushButton_kill"})
        if (auto* b = findChild<QPushButton*>(QString::fromLatin1(name)))
            b->setEnabled(own);
}

// --- Background operations -----------------------------------------------------------------

void ClusterWindow::set_busy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        m_enabled_before.clear();
        for (QPushButton* b : m_operation_buttons) {
            m_enabled_before << b->isEnabled();
            b->setEnabled(false);
        }
    } else {
        for (int i = 0; i < m_operation_buttons.size(); ++i)
            m_operation_buttons[i]->setEnabled(m_enabled_before.value(i, true));
    }
}

void ClusterWindow::run_operation(const QString& status, Work work, Done done) {
    if (m_busy || m_closed)
        return;
    set_busy(true);
    set_status(status);
    QPointer<ClusterWindow> self(this);
    QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)] {
        OperationResult result;
        try {
            result = work();
        } catch (const std::exception& e) {
            result = OperationResult{};
            result.error = QString::fromLocal8Bit(e.what());
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result, done] {
                if (self)
                    self->finish_operation(result, done);
            },
            Qt::QueuedConnection);
    });
}

void ClusterWindow::finish_operation(const OperationResult& result, const Done& done) {
    set_busy(false);
    if (m_closed)
        return;
    if (result.error) {
        log().error(QStringLiteral("VNC operation failed: %1").arg(*result.error));
        set_status(QStringLiteral("Failed: ") + *result.error);
    } else {
        show_connection_status();
        if (result.refill)
            fill_table(result.sessions, result.users);
        apply_selection_rules();
    }
    Q_EMIT operation_finished();
    if (result.error)
        error_message(this, *result.error);
    else if (result.warning)
        warning_message(this, *result.warning);
    else if (done)
        done(result);
}

// --- Handlers ------------------------------------------------------------------------------

void ClusterWindow::handle_create() {
    const int width = findChild<QSpinBox*>(QStringLiteral("spinBox_width"))->value();
    const int height = findChild<QSpinBox*>(QStringLiteral("spinBox_height"))->value();
    auto vnc = m_vnc;
    run_operation(QStringLiteral("Creating a VNC session ..."), [conn = m_connection, vnc, width, height] {
        if (std::optional<QString> refused = vnc->create_session(width, height)) {
            OperationResult r;
            r.warning = refused; // the table is not filled again
            return r;
        }
        return listed(conn, vnc);
    });
}

void ClusterWindow::handle_connect() {
    const SessionPtr session = selected_session();
    if (!session)
        return;
    auto vnc = m_vnc;
    run_operation(QStringLiteral("Connecting to %1 ...").arg(session->display), [vnc, session] {
        vnc->connect_session(*session);
        return OperationResult{};
    });
}

void ClusterWindow::handle_share() {
    const SessionPtr session = selected_session();
    if (!session || !m_variant.sharing)
        return;
    auto vnc = m_vnc;
    run_operation(
        QStringLiteral("Reading the shares of %1 ...").arg(session->display),
        [vnc, session] {
            OperationResult r;
            r.shares = vnc->get_session_shares(*session);
            return r;
        },
        [this, vnc, session](const OperationResult& r) {
            ShareDialog dialog(this, r.shares);
            if (dialog.exec() != QDialog::Accepted)
                return;
            const QList<UserShareInfo> shares = dialog.user_shares();
            run_operation(QStringLiteral("Sharing %1 ...").arg(session->display), [conn = m_connection, vnc, session, shares] {
                vnc->update_session_shares(*session, shares);
                return listed(conn, vnc);
            });
        });
}

void ClusterWindow::handle_unshare() {
    const SessionPtr session = selected_session();
    if (!session || !m_variant.sharing)
        return;
    auto vnc = m_vnc;
    run_operation(QStringLiteral("Unsharing %1 ...").arg(session->display), [conn = m_connection, vnc, session] {
        vnc->update_session_shares(*session, {});
        return listed(conn, vnc);
    });
}

void ClusterWindow::handle_kill() {
    const std::optional<QString> answer =
        message(this, QStringLiteral("WARNING - Preparing to kill VNC Session"), QStringLiteral("warning"),
                QStringLiteral("You will lose any unsaved data.  Continue?"),
                ButtonInfo{QStringLiteral("no"), {QStringLiteral("yes"), QStringLiteral("no")}});
    if (answer != QStringLiteral("yes"))
        return;
    const std::optional<int> row = selected_row();
    if (!row) {
        log().warning(QStringLiteral("Cannot kill VNC session; row %1 missing ").arg(m_table->currentRow()));
        return;
    }
    auto vnc = m_vnc;
    const int index = *row;
    run_operation(QStringLiteral("Killing %1 ...").arg(m_sessions[index]->display), [conn = m_connection, vnc, index] {
        vnc->kill_session(index);
        return listed(conn, vnc);
    });
}

void ClusterWindow::handle_refresh() {
    auto vnc = m_vnc;
    run_operation(QStringLiteral("Listing VNC sessions ..."), [conn = m_connection, vnc] {
        vnc->refresh();
        return listed(conn, vnc);
    });
}

void ClusterWindow::handle_text_login() { start_text_session(m_txt); }

void ClusterWindow::open_file_transfer() {
    const FileTransferOpener& opener = file_transfer_opener();
    std::shared_ptr<SftpSession> sftp = m_connection->get_sftpclient();
    if (!sftp)
        return;
    QPointer<ClusterWindow> self(this);
    m_file_transfer = opener(std::move(sftp), [self] {
        if (!self)
            return;
        self->m_file_transfer = nullptr;
        self->m_file_transfer_button->setEnabled(true);
    });
    if (m_file_transfer) {
        m_file_transfer_button->setEnabled(false);
        bind_transfer_window(m_file_transfer, this, m_connection.get());
    }
}

void ClusterWindow::handle_forward_port() {
    ForwardPortDialog dialog(this, m_connection, m_settings);
    dialog.exec();
}

void ClusterWindow::handle_close_session() {
    const std::optional<QString> answer =
        message(this, m_variant.close_title, QStringLiteral("warning"), QStringLiteral("Are you sure you want to disconnect?"),
                ButtonInfo{QStringLiteral("no"), {QStringLiteral("yes"), QStringLiteral("no")}});
    if (answer == QStringLiteral("no"))
        return;
    close();
}

void ClusterWindow::closeEvent(QCloseEvent* event) {
    if (!m_closed) {
        m_closed = true;
        m_connection->close();
        Q_EMIT close_signal();
    }
    event->accept();
}

} // namespace orben

namespace orben {
QString verified_host_key(const HpcConnection& connection) {
    const auto& transport = connection.transport();
    if (!transport)
        return {};
    const HostKey& key = transport->host_key();
    return key.algorithm() + QLatin1Char(' ') + QString::fromLatin1(key.blob.toBase64());
}
} // namespace orben
