#include "client/widgets/cluster/cluster_window.h"

#include "ui_cluster.h"

#include "client/connection/desktop/txt_manager.h"
#include "client/logging.h"
#include "client/version.h"
#include "client/widgets/cluster/forwards_list.h"
#include "client/widgets/cluster/session_table.h"
#include "client/widgets/common/screen_fit.h"
#include "client/widgets/common/message.h"
#include "client/widgets/common/report.h"
#include "client/widgets/common/widget_utils.h"
#include "client/widgets/dialogs/forward_port.h"
#include "client/widgets/dialogs/share_vnc.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QMessageBox>
#include <QWindow>

#include <algorithm>
#include <atomic>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("cluster_window")); }

FileTransferOpener& file_transfer_opener() {
    static FileTransferOpener opener;
    return opener;
}

constexpr std::chrono::milliseconds AUTO_REFRESH_DEFAULT{30000};
std::atomic<long long> g_auto_refresh_ms{AUTO_REFRESH_DEFAULT.count()};
// Failed automatic listings wait 2, 4, then 8 periods before the next try.
constexpr int MAX_BACKOFF_DOUBLINGS = 3;

QString desktops_text(qsizetype n) {
    return n == 1 ? QStringLiteral("1 desktop") : QStringLiteral("%1 desktops").arg(n);
}

} // namespace

// What one listing hands from the pool to the window.
struct ClusterWindow::Listing {
    QList<SessionPtr> sessions;
    UserMap users;
    QMap<QString, QMap<QString, ShareType>> shares; // owned display -> uid -> type

    static Listing of(const VncManager& vnc) {
        Listing l{vnc.sessions(), vnc.users(), {}};
        for (const SessionPtr& s : l.sessions)
            if (!dynamic_cast<const SharedSession*>(s.get()))
                l.shares.insert(s->display, vnc.shares_of(s->display));
        return l;
    }
};

ClusterWindow::ClusterWindow(ClusterDescription description, std::shared_ptr<HpcConnection> connection,
                             std::shared_ptr<TxtManager> txt, std::shared_ptr<VncManager> vnc, Settings* settings)
    : m_ui(std::make_unique<Ui::ClusterWindow>()), m_description(std::move(description)),
      m_connection(std::move(connection)), m_txt(std::move(txt)), m_vnc(std::move(vnc)), m_settings(settings) {
    m_ui->setupUi(this);
    setObjectName(m_description.name);
    m_ops = new BackgroundOperations(this);
    setup_widgets();
    setWindowTitle(m_description.name + QStringLiteral(" Client ") + program_version());
    show_connection_status();
    connect(m_connection.get(), &HpcConnection::connection_lost, this, &ClusterWindow::handle_connection_lost);
    list_desktops(ListingKind::FIRST);
    apply_selection_rules();
}

ClusterWindow::~ClusterWindow() {
    // The pool's tasks wait on this connection; closed, their waits end at once.
    if (!m_closed)
        m_connection->close();
    m_ops->abandon();
    m_ops->wait();
}

void ClusterWindow::set_file_transfer_opener(FileTransferOpener opener) { file_transfer_opener() = std::move(opener); }

void ClusterWindow::set_auto_refresh_interval(std::chrono::milliseconds interval) {
    g_auto_refresh_ms = interval.count() > 0 ? interval.count() : AUTO_REFRESH_DEFAULT.count();
}

void ClusterWindow::wire(QPushButton* button, void (ClusterWindow::*handler)()) {
    connect(button, &QPushButton::clicked, this, handler);
}

void ClusterWindow::setup_widgets() {
    m_ui->label->setText(m_description.heading);
    m_ui->label->setTextFormat(m_description.heading_format);
    if (!m_description.sharing) {
        // Zorvin has no sharing at all: the buttons are gone, not just disabled.
        delete m_ui->pushButton_share;
        delete m_ui->pushButton_unshare;
        m_ui->pushButton_share = m_ui->pushButton_unshare = nullptr;
    }
    m_resolution = new ResolutionControls(m_ui->comboBox_resolution, m_ui->spinBox_width, m_ui->spinBox_height,
                                          screen_area_in_pixels(screen()), this);

    QTableWidget* table = m_ui->tableWidget_vnc_sessions;
    table->setColumnCount(5);
    table->setHorizontalHeaderLabels({QStringLiteral("Owner"), QStringLiteral("Display"), QStringLiteral("Geometry"),
                                      QStringLiteral("Created"), QStringLiteral("Shared")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);

    wire(m_ui->pushButton_create, &ClusterWindow::handle_create);
    wire(m_ui->pushButton_connect, &ClusterWindow::handle_connect);
    if (m_description.sharing) {
        wire(m_ui->pushButton_share, &ClusterWindow::handle_share);
        wire(m_ui->pushButton_unshare, &ClusterWindow::handle_unshare);
    }
    wire(m_ui->pushButton_kill, &ClusterWindow::handle_kill);
    wire(m_ui->pushButton_refresh, &ClusterWindow::handle_refresh);
    wire(m_ui->pushButton_text_login, &ClusterWindow::handle_text_login);
    wire(m_ui->btn_file_transfer_hpc, &ClusterWindow::open_file_transfer);
    wire(m_ui->pushButton_forward_port, &ClusterWindow::handle_forward_port);
    wire(m_ui->pushButton_disconnect, &ClusterWindow::handle_close_session);
    wire(m_ui->pushButton_cancel, &ClusterWindow::handle_cancel);
    connect(table, &QTableWidget::itemSelectionChanged, this, &ClusterWindow::apply_selection_rules);
    m_resolution->apply_first();

    m_forwards = new ForwardsList(m_ui->tableWidget_forwards, m_ui->pushButton_stop_forward, m_connection, this);
    connect(m_forwards, &ForwardsList::stopped, this, &ClusterWindow::set_status);

    connect(m_ops, &BackgroundOperations::busy_changed, this, [this](bool busy) {
        m_ui->pushButton_cancel->setVisible(busy);
        apply_selection_rules();
        if (!busy)
            Q_EMIT operation_finished();
    });
    m_auto_refresh.setSingleShot(true);
    connect(&m_auto_refresh, &QTimer::timeout, this, &ClusterWindow::auto_refresh);
}

// --- Status line ---------------------------------------------------------------------------

void ClusterWindow::set_status(const QString& text) {
    m_auto_failure_shown = false;
    m_status = text;
    show_status(m_ui->label_status, text);
}

void ClusterWindow::set_failure(const QString& text) {
    log().warning(text);
    m_auto_failure_shown = false;
    m_status = text;
    show_status_failure(m_ui->label_status, text);
}

void ClusterWindow::show_connection_status() {
    set_status(QStringLiteral("Connection Established (SSH Port: %1, Web Port: %2)")
                   .arg(m_connection->sshLocalPort())
                   .arg(m_connection->webLocalPort()));
}

// --- Selection and enabled states ------------------------------------------------------------

std::optional<int> ClusterWindow::selected_row() const {
    const QModelIndexList rows = m_ui->tableWidget_vnc_sessions->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.first().row() >= m_sessions.size())
        return std::nullopt;
    return rows.first().row();
}

SessionPtr ClusterWindow::selected_session() const {
    const std::optional<int> row = selected_row();
    return row ? m_sessions[*row] : nullptr;
}

bool ClusterWindow::is_own(const VncSession& session) const {
    // The user map of the last listing: asking the session manager again on every click
    // would hold the window up for a network round trip.
    const std::optional<UserInfo> owner = find_user(m_users, session.owner.uid);
    return owner && owner->user == m_connection->login_info().username;
}

void ClusterWindow::apply_selection_rules() {
    const bool idle = !m_ops->busy() && !m_closed && !m_lost;
    const SessionPtr session = idle ? selected_session() : nullptr;
    const bool own = session && is_own(*session);
    m_ui->pushButton_create->setEnabled(idle);
    m_ui->pushButton_refresh->setEnabled(idle);
    m_ui->pushButton_connect->setEnabled(bool(session));
    m_ui->pushButton_kill->setEnabled(own);
    if (m_description.sharing) {
        m_ui->pushButton_share->setEnabled(own);
        m_ui->pushButton_unshare->setEnabled(own && session->is_shared() == QLatin1String("Yes"));
    }
    m_ui->btn_file_transfer_hpc->setEnabled(idle && !m_file_transfer);
    for (QPushButton* b : {m_ui->pushButton_text_login, m_ui->pushButton_forward_port})
        b->setEnabled(!m_lost && !m_closed);
    m_forwards->set_enabled(!m_lost && !m_closed);
}

// --- Background operations -----------------------------------------------------------------

bool ClusterWindow::run(const QString& what, BackgroundOperations::Work work, BackgroundOperations::Failed failed) {
    if (m_closed || m_lost)
        return false;
    if (!failed)
        failed = [this](const BackgroundOperations::Failure& f) { set_failure(f.text()); };
    if (!m_ops->start(what, BackgroundOperations::default_deadline(), std::move(work), std::move(failed)))
        return false;
    set_status(what + QStringLiteral(" ..."));
    return true;
}

void ClusterWindow::handle_cancel() { m_ops->cancel(); }

void ClusterWindow::list_desktops(ListingKind kind) {
    m_auto_refresh.stop();
    const QString before = status_text();
    const bool before_failed = !status_failure_details(m_ui->label_status).title.isEmpty();
    const bool restore = kind == ListingKind::AUTOMATIC && !m_auto_failure_shown;
    BackgroundOperations::Failed failed = [this, kind](const BackgroundOperations::Failure& f) {
        if (kind == ListingKind::AUTOMATIC) {
            ++m_auto_failures;
            set_failure(QStringLiteral("Automatic refresh: ") + f.text());
            m_auto_failure_shown = true;
        } else {
            set_failure(f.text());
        }
        schedule_auto_refresh();
    };
    run(
        QStringLiteral("Listing VNC sessions"),
        [this, vnc = m_vnc, kind, before, before_failed, restore] {
            vnc->refresh();
            const Listing listing = Listing::of(*vnc);
            return [this, listing, kind, before, before_failed, restore] {
                show_listing(listing);
                const QString updated =
                    QStringLiteral("Desktop list updated: ") + desktops_text(listing.sessions.size());
                if (kind == ListingKind::FIRST)
                    show_connection_status();
                else if (restore && before_failed)
                    set_failure(before); // an automatic listing keeps the last outcome shown
                else if (restore)
                    set_status(before);
                else
                    set_status(updated);
                m_auto_failures = 0;
                schedule_auto_refresh();
            };
        },
        std::move(failed));
}

void ClusterWindow::show_listing(const Listing& listing) {
    // The desktop the user had selected stays selected while it is listed, so that a
    // refresh in the background does not take the user's choice away.
    const SessionPtr selected = selected_session();
    m_sessions = listing.sessions;
    m_users = listing.users;
    fill_session_table(
        m_ui->tableWidget_vnc_sessions, m_sessions, m_users,
        [&listing](const QString& display) { return listing.shares.value(display); }, m_connection->uid(),
        QDateTime::currentDateTime());
    if (selected)
        for (int row = 0; row < m_sessions.size(); ++row)
            if (m_sessions[row]->display == selected->display && m_sessions[row]->owner.uid == selected->owner.uid)
                m_ui->tableWidget_vnc_sessions->selectRow(row);
    apply_selection_rules();
}

void ClusterWindow::update_vnc_table() {
    run(QStringLiteral("Reading the VNC session list"), [this, vnc = m_vnc] {
        const Listing listing = Listing::of(*vnc);
        return [this, listing] {
            show_listing(listing);
            set_status(QStringLiteral("Desktop list updated: ") + desktops_text(listing.sessions.size()));
        };
    });
}

void ClusterWindow::schedule_auto_refresh() {
    if (!isVisible() || m_closed || m_lost)
        return;
    const long long period = g_auto_refresh_ms.load() << std::min(m_auto_failures, MAX_BACKOFF_DOUBLINGS);
    m_auto_refresh.start(std::chrono::milliseconds(period));
}

void ClusterWindow::auto_refresh() {
    if (m_ops->busy()) { // never alongside another operation: try again a period later
        schedule_auto_refresh();
        return;
    }
    list_desktops(ListingKind::AUTOMATIC);
}

// --- Handlers ------------------------------------------------------------------------------

void ClusterWindow::handle_create() {
    const int width = m_ui->spinBox_width->value();
    const int height = m_ui->spinBox_height->value();
    run(QStringLiteral("Creating a %1 x %2 desktop").arg(width).arg(height), [this, vnc = m_vnc, width, height] {
        QString display;
        const std::optional<QString> refused = vnc->create_session(width, height, &display);
        const Listing listing = Listing::of(*vnc);
        return BackgroundOperations::Finish([this, refused, display, listing] {
            if (refused) { // the table is not filled again
                set_failure(*refused);
                warning_message(this, *refused);
                return;
            }
            show_listing(listing);
            set_status(QStringLiteral("Desktop %1 created").arg(display));
        });
    });
}

void ClusterWindow::handle_connect() {
    const SessionPtr session = selected_session();
    if (!session)
        return;
    run(QStringLiteral("Connecting to %1").arg(session->display), [this, vnc = m_vnc, session] {
        const bool started = vnc->connect_session(*session);
        return [this, started, display = session->display] {
            if (started)
                set_status(QStringLiteral("Viewer started for %1").arg(display));
            else
                set_failure(QStringLiteral("Cannot connect to %1: no one-time password for it").arg(display));
        };
    });
}

void ClusterWindow::handle_share() {
    const SessionPtr session = selected_session();
    if (!session || !m_description.sharing)
        return;
    run(QStringLiteral("Reading the shares of %1").arg(session->display), [this, vnc = m_vnc, session] {
        const QList<UserShareInfo> shares = vnc->get_session_shares(*session);
        return [this, session, shares] {
            ShareDialog dialog(this, shares);
            m_dialog = &dialog;
            m_auto_refresh.stop(); // the share must find the window idle
            const bool accepted = dialog.exec() == QDialog::Accepted;
            m_dialog = nullptr;
            if (!accepted || m_closed || m_lost) {
                show_connection_status();
                return;
            }
            share_with(session, dialog.user_shares());
        };
    });
}

void ClusterWindow::share_with(const SessionPtr& session, const QList<UserShareInfo>& shares) {
    const bool started = run(QStringLiteral("Sharing %1").arg(session->display), [this, vnc = m_vnc, session, shares] {
        vnc->update_session_shares(*session, shares);
        const Listing listing = Listing::of(*vnc);
        return [this, listing, viewers = viewers_of(shares), display = session->display] {
            show_listing(listing);
            if (viewers.isEmpty())
                set_status(QStringLiteral("Desktop %1 is not shared any more").arg(display));
            else
                set_status(QStringLiteral("Shared with %1 (view only)").arg(viewers.join(QStringLiteral(", "))));
        };
    });
    if (!started && !m_closed && !m_lost)
        set_failure(QStringLiteral("Not shared: another operation is running, try again"));
}

void ClusterWindow::handle_unshare() {
    const SessionPtr session = selected_session();
    if (!session || !m_description.sharing)
        return;
    share_with(session, {});
}

void ClusterWindow::handle_kill() {
    const SessionPtr session = selected_session();
    const QString named =
        session ? QStringLiteral("Kill the desktop %1 (%2)?<br>").arg(session->display, session->geo) : QString();
    const std::optional<QString> answer =
        message(this, QStringLiteral("Kill VNC Session"), QStringLiteral("warning"),
                named + QStringLiteral("You will lose any unsaved data.  Continue?"),
                ButtonInfo{QStringLiteral("no"), {QStringLiteral("yes"), QStringLiteral("no")}});
    if (answer != QStringLiteral("yes"))
        return;
    // The selection may have gone while the question was open (a refresh rebuilt the table).
    const SessionPtr now = selected_session();
    if (!session || !now || now->display != session->display || now->owner.uid != session->owner.uid) {
        log().warning(QStringLiteral("Cannot kill VNC session; row %1 missing ")
                          .arg(m_ui->tableWidget_vnc_sessions->currentRow()));
        set_failure(QStringLiteral("No desktop killed: the selection changed, select it again"));
        return;
    }
    run(QStringLiteral("Killing %1").arg(session->display), [this, vnc = m_vnc, session] {
        vnc->kill_session(*session);
        const Listing listing = Listing::of(*vnc);
        return [this, listing, display = session->display] {
            show_listing(listing);
            set_status(QStringLiteral("Desktop %1 killed").arg(display));
        };
    });
}

void ClusterWindow::handle_refresh() { list_desktops(ListingKind::MANUAL); }

void ClusterWindow::handle_text_login() {
    start_text_session(m_txt);
    set_status(QStringLiteral("Starting a terminal on %1").arg(m_description.name));
}

void ClusterWindow::open_file_transfer() {
    if (m_file_transfer)
        return;
    run(QStringLiteral("Opening the file transfer"), [this, connection = m_connection] {
        std::shared_ptr<SftpSession> sftp = connection->get_sftpclient();
        return [this, sftp] {
            if (!sftp) {
                set_failure(QStringLiteral("File transfer is not available: the connection is closed"));
                return;
            }
            const FileTransferOpener opener =
                file_transfer_opener() ? file_transfer_opener() : default_file_transfer_opener();
            if (!opener) {
                set_failure(QStringLiteral("File transfer is not available in this build"));
                return;
            }
            QPointer<ClusterWindow> self(this);
            // It closes with this window and fails its transfers when the connection is lost.
            m_file_transfer = opener(sftp, this, m_connection.get(), [self] {
                if (!self)
                    return;
                self->m_file_transfer = nullptr;
                self->apply_selection_rules();
            });
            if (m_file_transfer)
                set_status(QStringLiteral("File transfer opened"));
            apply_selection_rules();
        };
    });
}

void ClusterWindow::handle_forward_port() {
    ForwardPortDialog dialog(this, m_connection, m_settings);
    m_dialog = &dialog;
    dialog.exec();
    m_dialog = nullptr;
    if (m_closed || m_lost)
        return;
    m_forwards->refresh();
    if (dialog.forwarded())
        set_status(forward_text(*dialog.forwarded()));
}

void ClusterWindow::handle_close_session() {
    if (m_lost) { // nothing left to disconnect
        close();
        return;
    }
    const std::optional<QString> answer =
        message(this, m_description.close_title, QStringLiteral("warning"),
                QStringLiteral("Are you sure you want to disconnect?"),
                ButtonInfo{QStringLiteral("no"), {QStringLiteral("yes"), QStringLiteral("no")}});
    if (answer == QStringLiteral("no"))
        return;
    close();
}

// --- Losing and closing --------------------------------------------------------------------

void ClusterWindow::close_dependents() {
    if (QPointer<QWidget> transfer = std::exchange(m_file_transfer, nullptr))
        transfer->close();
    if (m_dialog)
        m_dialog->close();
    // A question box of this window (Kill, Disconnect) would act on a dead connection.
    for (QMessageBox* box : findChildren<QMessageBox*>())
        box->reject();
}

void ClusterWindow::emit_close_once() {
    if (m_close_signalled)
        return;
    m_close_signalled = true;
    Q_EMIT close_signal();
}

void ClusterWindow::handle_connection_lost(const QString& reason) {
    if (m_closed || m_lost)
        return;
    m_lost = true;
    const QString text = QStringLiteral("Connection to %1 lost: %2").arg(m_description.name, reason);
    log().error(text);
    m_auto_refresh.stop();
    m_ops->abandon();
    close_dependents();
    m_connection->close();
    set_failure(text);
    m_ui->pushButton_disconnect->setText(QStringLiteral("Close"));
    apply_selection_rules();
    // The window stays, marked, to show why; the login window offers a new login and
    // closes it when that one opens.
    Q_EMIT lost_signal(text);
}

void ClusterWindow::closeEvent(QCloseEvent* event) {
    if (!m_closed) {
        m_closed = true;
        m_auto_refresh.stop();
        m_ops->abandon();
        close_dependents();
        m_connection->close();
        emit_close_once();
    }
    event->accept();
}

void ClusterWindow::showEvent(QShowEvent* event) {
    SystemWindow::showEvent(event);
    if (!m_shown_once) {
        m_shown_once = true;
        fit_to_available_screen(this);
        if (QWindow* handle = windowHandle())
            connect(handle, &QWindow::screenChanged, this,
                    [this](QScreen* s) { m_resolution->set_screen_area(screen_area_in_pixels(s)); });
        m_resolution->set_screen_area(screen_area_in_pixels(screen()));
    }
    if (!m_ops->busy())
        schedule_auto_refresh();
}

void ClusterWindow::hideEvent(QHideEvent* event) {
    SystemWindow::hideEvent(event);
    m_auto_refresh.stop();
}

// --- Making the window -----------------------------------------------------------------------

ClusterWindow* make_cluster_window(ClusterDescription description, std::shared_ptr<HpcConnection> connection,
                                   Settings* settings) {
    auto txt = std::make_shared<TxtManager>(connection->login_info(), connection->sshLocalPort(),
                                            verified_host_key(*connection));
    auto vnc = std::make_shared<VncManager>(connection, VncManager::ViewerStarter{}, VncManager::Listing::LATER);
    return new ClusterWindow(std::move(description), std::move(connection), std::move(txt), std::move(vnc), settings);
}

QString verified_host_key(const HpcConnection& connection) {
    const auto& transport = connection.transport();
    if (!transport)
        return {};
    const HostKey& key = transport->host_key();
    return key.algorithm() + QLatin1Char(' ') + QString::fromLatin1(key.blob.toBase64());
}

} // namespace orben
