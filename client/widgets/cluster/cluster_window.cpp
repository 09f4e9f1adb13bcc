/*
 * Shows the VNC desktops of one cluster connection in a table and lets the user create, open,
 * share and kill them, with file transfer, terminal and port forwards beside them. A handler reads
 * the widgets, then hands run() a work function that talks to the VncManager in the background and
 * returns a closure, and that closure updates the window. The work carries its results over as a
 * Listing snapshot, which show_listing() puts into m_sessions, m_users and the table together.
 * apply_selection_rules() derives the enabled buttons from the selection, the busy state and the
 * connection, so it must run after a change to one of these. Automatic refreshes hang on a
 * single-shot timer that is armed again when a listing ends.
 */
#include "client/widgets/cluster/cluster_window.h"

#include "ui_cluster.h"

#include "client/counted_text.h"
#include "client/connection/desktop/txt_manager.h"
#include "client/logging.h"
#include "client/version.h"
#include "client/widgets/cluster/session_table.h"
#include "client/widgets/common/screen_fit.h"
#include "client/widgets/common/message.h"
#include "client/widgets/common/report.h"
#include "client/widgets/common/widget_utils.h"
#include "client/widgets/dialogs/forward_port.h"
#include "client/widgets/dialogs/share_vnc.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <atomic>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("cluster_window")); }

// Empty until a caller sets one; open_file_transfer() then falls back to
// default_file_transfer_opener().
FileTransferOpener& file_transfer_opener() {
    static FileTransferOpener opener;
    return opener;
}

constexpr std::chrono::milliseconds AUTO_REFRESH_DEFAULT{30000};
// Shared by all cluster windows and read whenever a timer is armed, so a new value takes effect at
// the next arming and not on a timer already running.
std::atomic<long long> g_auto_refresh_ms{AUTO_REFRESH_DEFAULT.count()};
// Failed automatic listings wait 2, 4, then 8 periods before the next try.
constexpr int MAX_BACKOFF_DOUBLINGS = 3;

// "Desktop list updated: 3 desktops".
QString list_updated_text(qsizetype n) {
    return counted("orben::ClusterWindow",
                   QT_TRANSLATE_N_NOOP("orben::ClusterWindow", "Desktop list updated: %n desktop(s)"), int(n));
}

// Lower case and without a full stop because it is placed in the brackets at the end of a longer
// failure sentence.
QString list_not_updated() { return ClusterWindow::tr("list of desktops not updated"); }

} // namespace

// What one listing hands from the pool to the window.
struct ClusterWindow::Listing {
    // Copies, so that the window can draw and redraw the table without asking the VncManager from
    // the GUI thread.
    QList<SessionPtr> sessions;
    UserMap users;
    QMap<QString, QMap<QString, ShareType>> shares; // owned display -> uid -> type

    // Called inside the background work, after the manager has its new list. Desktops of the
    // SharedSession type get no entry in shares; looking one up later gives an empty map, which
    // reads as no shares known.
    static Listing of(const VncManager& vnc) {
        Listing l{vnc.sessions(), vnc.users(), {}};
        for (const SessionPtr& s : l.sessions)
            if (!dynamic_cast<const SharedSession*>(s.get()))
                l.shares.insert(s->display, vnc.shares_of(s->display));
        return l;
    }
};

// The base is initialised before the members, so description.name is still intact when it is
// passed on. From then on the parameter is moved from, and the body must use m_description.
ClusterWindow::ClusterWindow(ClusterDescription description, std::shared_ptr<HpcConnection> connection,
                             std::shared_ptr<TxtManager> txt, std::shared_ptr<VncManager> vnc, Settings* settings)
    : ConnectionWindow(description.name, std::move(connection), log()), m_ui(std::make_unique<Ui::ClusterWindow>()),
      m_description(std::move(description)), m_txt(std::move(txt)), m_vnc(std::move(vnc)), m_settings(settings) {
    m_ui->setupUi(this);
    set_status_label(m_ui->label_status);
    setObjectName(m_description.name);
    fit_and_remember(this, m_description.name.toLower());
    setup_widgets();
    setWindowTitle(tr("%1 Client %2").arg(m_description.name, program_version()));
    show_connection_status();
    // The FIRST kind leaves the connection status in the status line when it succeeds, where a
    // manual refresh would announce the number of desktops. If it ends before the window is
    // visible no timer is armed; showEvent() does that.
    list_desktops(ListingKind::FIRST);
    apply_selection_rules();
}

// The operations' tasks hold what they work on (the VNC manager, the connection); the base
// closes the connection and waits for them. Ending them tells of it (busy_changed), and by
// then this window's members are gone: the window stops listening first.
ClusterWindow::~ClusterWindow() {
    disconnect(&operations(), nullptr, this, nullptr);
    disconnect(&tool_operations(), nullptr, this, nullptr);
}

void ClusterWindow::set_file_transfer_opener(FileTransferOpener opener) { file_transfer_opener() = std::move(opener); }

// Zero or a negative interval restores the default, so 0 gives 30000 ms again and the timer can't
// spin without a pause.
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
        // The pointers are null from here on, so code that touches these two buttons must first
        // test m_description.sharing, as the wiring below and apply_selection_rules() do.
        m_ui->pushButton_share = m_ui->pushButton_unshare = nullptr;
    }
    // The screen is only a first guess while the window is not shown; showEvent() sets the area
    // again and follows later screen changes.
    m_resolution = new ResolutionControls(m_ui->comboBox_resolution, m_ui->spinBox_width, m_ui->spinBox_height,
                                          screen_area_in_pixels(screen()), this);

    QTableWidget* table = m_ui->tableWidget_vnc_sessions;
    // fill_session_table() writes the rows, so the number and order of these columns have to agree
    // with it.
    table->setColumnCount(5);
    table->setHorizontalHeaderLabels({tr("Owner"), tr("Display"), tr("Geometry"), tr("Created"), tr("Shared")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // selected_row() asks for selectedRows(), which reports only rows selected across all columns.
    // Selecting single cells would make it find nothing, and the single selection mode keeps its
    // first row the only one.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->setTextElideMode(Qt::ElideMiddle); // long owner names and displays keep both ends in sight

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
    set_disconnect_button(m_ui->pushButton_disconnect, m_description.close_title);
    wire(m_ui->pushButton_cancel, &ClusterWindow::handle_cancel);
    connect(table, &QTableWidget::itemSelectionChanged, this, &ClusterWindow::apply_selection_rules);
    m_resolution->apply_first();

    set_forwards_list(m_ui->tableWidget_forwards, m_ui->pushButton_stop_forward, ForwardsShown::ALL);

    connect(&tool_operations(), &BackgroundOperations::busy_changed, this, &ClusterWindow::apply_selection_rules);
    // The buttons are brought up to date before operation_finished goes out, so a listener already
    // finds the window idle. Cancel is visible only while this lane is busy; the tools' lane does
    // not show it.
    connect(&operations(), &BackgroundOperations::busy_changed, this, [this](bool busy) {
        m_ui->pushButton_cancel->setVisible(busy);
        apply_selection_rules();
        if (!busy)
            Q_EMIT operation_finished();
    });
    // One shot at a time: the end of a listing arms the next, so a slow session manager never has
    // automatic listings queueing up.
    m_auto_refresh.setSingleShot(true);
    connect(&m_auto_refresh, &QTimer::timeout, this, &ClusterWindow::auto_refresh);
}

// --- Status line ---------------------------------------------------------------------------

void ClusterWindow::set_status(const QString& text) {
    m_auto_failure_shown = false;
    ConnectionWindow::set_status(text);
}

// Clears the flag for the same reason, which is why listing_failed() sets it only after this call.
void ClusterWindow::set_failure(const QString& text) {
    m_auto_failure_shown = false;
    ConnectionWindow::set_failure(text);
}

// --- Selection and enabled states ------------------------------------------------------------

std::optional<int> ClusterWindow::selected_row() const {
    const QModelIndexList rows = m_ui->tableWidget_vnc_sessions->selectionModel()->selectedRows();
    // Row numbers are indexes into m_sessions. The two can differ for a moment while
    // show_listing() swaps the list before refilling the table: with row 4 still selected and 3
    // new sessions, the answer is no selection instead of a read past the end.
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
    // An owner missing from the user map counts as someone else, which leaves Kill, Share and
    // Unshare disabled.
    return owner && owner->user == connection()->login_info().username;
}

void ClusterWindow::apply_selection_rules() {
    const bool idle = !busy() && usable();
    // While busy or disconnected the session is taken as null, which turns off Connect, Kill and
    // the sharing buttons without a test for each.
    const SessionPtr session = idle ? selected_session() : nullptr;
    const bool own = session && is_own(*session);
    m_ui->pushButton_create->setEnabled(idle);
    m_ui->pushButton_refresh->setEnabled(idle);
    m_ui->pushButton_connect->setEnabled(bool(session));
    m_ui->pushButton_kill->setEnabled(own);
    if (m_description.sharing) {
        m_ui->pushButton_share->setEnabled(own);
        // own is true only with a session, so the pointer is not followed when nothing is
        // selected.
        m_ui->pushButton_unshare->setEnabled(own && session->is_shared() == QLatin1String("Yes"));
    }
    // The file transfer opens on the tools' lane: a listing that waits does not hold it up.
    m_ui->btn_file_transfer_hpc->setEnabled(usable() && !tool_busy() && !m_file_transfer);
    // These two do not go through the operations of this window, so a running listing leaves them
    // enabled.
    for (QPushButton* b : {m_ui->pushButton_text_login, m_ui->pushButton_forward_port})
        b->setEnabled(usable());
}

// --- Background operations -----------------------------------------------------------------

void ClusterWindow::list_desktops(ListingKind kind) {
    // A pending automatic refresh must not fire beside this listing; both its success and its
    // failure arm the timer again.
    m_auto_refresh.stop();
    // Taken before run(), which puts its own text into the status line; an automatic listing
    // restores these three values afterwards.
    const QString before = status_text();
    const FailureDetails shown_failure = status_failure_details(m_ui->label_status);
    const bool auto_failure_shown = m_auto_failure_shown;
    // Receives the failures that the work does not catch itself; a SessionManagerError is caught
    // below and worded with the cluster's name.
    BackgroundOperations::Failed failed = [this, kind](const BackgroundOperations::Failure& f) {
        listing_failed(kind, f.text());
    };
    const bool started = run(
        tr("Listing VNC sessions"),
        [this, vnc = m_vnc, kind]() -> BackgroundOperations::Finish {
            try {
                // The task holds its own shared pointer to the manager, so the manager outlives
                // the call even if the window goes meanwhile.
                vnc->refresh();
            } catch (const SessionManagerError& e) {
                return [this, kind, text = session_manager_text(e, list_not_updated())] { listing_failed(kind, text); };
            }
            const Listing listing = Listing::of(*vnc);
            return [this, listing, kind] {
                show_listing(listing);
                // An automatic listing replaces only its own failure in the status line.
                if (kind == ListingKind::FIRST)
                    show_connection_status();
                else if (kind == ListingKind::MANUAL || m_auto_failure_shown)
                    set_status(list_updated_text(listing.sessions.size()));
                // Reset before scheduling, because schedule_auto_refresh() computes the wait from
                // this count. The other way round, one more long wait would follow a listing that
                // worked.
                m_auto_failures = 0;
                schedule_auto_refresh();
            };
        },
        std::move(failed));
    if (started && kind == ListingKind::AUTOMATIC) {
        // It runs unannounced: the status line keeps what it said, a failure with its link.
        ConnectionWindow::set_status(before);
        if (!shown_failure.title.isEmpty())
            show_status_failure(m_ui->label_status, shown_failure);
        // Put back last, after the calls that change the status line, so that a success still
        // recognises the failure it may replace.
        m_auto_failure_shown = auto_failure_shown;
    }
}

// The table keeps the last listing that worked; its tooltip says from when. Automatic
// listings that keep failing say so once, then try less often without repeating it.
void ClusterWindow::listing_failed(ListingKind kind, const QString& text) {
    m_ui->tableWidget_vnc_sessions->setToolTip(m_listed_at.isValid()
                                                   ? tr("The desktops as of %1; the list could not be updated since")
                                                         .arg(m_listed_at.toString(QStringLiteral("HH:mm")))
                                                   : tr("The desktops could not be listed"));
    if (kind != ListingKind::AUTOMATIC) {
        // Listings the user asked for, and the first one, report each failure and leave the count
        // of automatic failures as it is.
        set_failure(text);
    } else if (++m_auto_failures == 1) {
        set_failure(tr("Automatic refresh: %1; trying less often from now on").arg(text));
        // Must follow set_failure(), which clears the flag.
        m_auto_failure_shown = true;
    } else {
        log().warning(QStringLiteral("Automatic refresh: ") + text);
    }
    schedule_auto_refresh();
}

QString ClusterWindow::session_manager_text(const SessionManagerError& e, const QString& consequence) const {
    // The reason follows the cluster's name directly, so it has to read as the rest of a sentence;
    // the consequence in brackets says what did not happen.
    return tr("The session manager of %1 %2 (%3)").arg(m_description.name, e.reason(), consequence);
}

// Wraps a work function so that a SessionManagerError becomes a closure showing the failure. Other
// exceptions pass through to the operation's own failure handling.
BackgroundOperations::Work ClusterWindow::reporting(const QString& consequence, BackgroundOperations::Work work) {
    return [this, consequence, work = std::move(work)]() -> BackgroundOperations::Finish {
        try {
            return work();
        } catch (const SessionManagerError& e) {
            // The text is built here and captured by value, since the exception is gone by the
            // time the closure runs.
            return [this, text = session_manager_text(e, consequence)] { set_failure(text); };
        }
    };
}

// For a change that succeeded while the listing after it failed. The works catch
// ListingAfterChangeFailed themselves before reporting() sees it; there it would be shown as a
// SessionManagerError with a consequence such as "no desktop created", although the desktop
// exists. The table keeps its old rows.
BackgroundOperations::Finish ClusterWindow::changed_not_listed(const QString& done, const SessionManagerError& e) {
    const QString text =
        tr("%1, but the session manager of %2 %3 (%4)").arg(done, m_description.name, e.reason(), list_not_updated());
    return [this, text] { set_failure(text); };
}

void ClusterWindow::show_listing(const Listing& listing) {
    // The desktop the user had selected stays selected while it is listed, so that a
    // refresh in the background does not take the user's choice away.
    const SessionPtr selected = selected_session();
    m_listed_at = QDateTime::currentDateTime();
    m_ui->tableWidget_vnc_sessions->setToolTip(QString());
    // Both are replaced before the table is filled, because selection signals during the fill and
    // the reselection run apply_selection_rules(), which reads them.
    m_sessions = listing.sessions;
    m_users = listing.users;
    fill_session_table(
        m_ui->tableWidget_vnc_sessions, m_sessions, m_users,
        [&listing](const QString& display) { return listing.shares.value(display); }, connection()->uid(),
        QDateTime::currentDateTime());
    // Matched by display and owner, since a desktop's row can move when others come or go. If it
    // is no longer listed, nothing is selected again.
    if (selected)
        for (int row = 0; row < m_sessions.size(); ++row)
            if (m_sessions[row]->display == selected->display && m_sessions[row]->owner.uid == selected->owner.uid)
                m_ui->tableWidget_vnc_sessions->selectRow(row);
    // Needed even if the selection signal has not fired, as the same row may now hold a desktop
    // with another owner or share state.
    apply_selection_rules();
}

// Shows what the manager already holds, without calling its refresh() as list_desktops() does.
void ClusterWindow::update_vnc_table() {
    run(tr("Reading the VNC session list"), [this, vnc = m_vnc] {
        const Listing listing = Listing::of(*vnc);
        return [this, listing] {
            show_listing(listing);
            set_status(list_updated_text(listing.sessions.size()));
        };
    });
}

void ClusterWindow::schedule_auto_refresh() {
    // A hidden window does not poll; showEvent() starts the timer again.
    if (!isVisible() || !usable())
        return;
    // Each shift doubles the wait. With the default of 30 s, no failure gives 30 s, one gives 60
    // s, two 120 s, and three or more stay at 240 s.
    const long long period = g_auto_refresh_ms.load() << std::min(m_auto_failures, MAX_BACKOFF_DOUBLINGS);
    m_auto_refresh.start(std::chrono::milliseconds(period));
}

void ClusterWindow::auto_refresh() {
    if (busy()) { // never alongside another operation: try again a period later
        schedule_auto_refresh();
        return;
    }
    list_desktops(ListingKind::AUTOMATIC);
}

// --- Handlers ------------------------------------------------------------------------------

void ClusterWindow::handle_create() {
    // Read here because the work runs off the GUI thread and must not touch widgets.
    const int width = m_ui->spinBox_width->value();
    const int height = m_ui->spinBox_height->value();
    run(tr("Creating a %1 x %2 desktop").arg(width).arg(height),
        reporting(tr("no desktop created"), [this, vnc = m_vnc, width, height] {
            // Declared outside the try block so that the catch can still name the new desktop when
            // only the listing after its creation failed.
            QString display;
            std::optional<QString> refused;
            try {
                // A returned text is the refusal to show to the user; an empty optional means the
                // desktop was created.
                refused = vnc->create_session(width, height, &display);
            } catch (const ListingAfterChangeFailed& e) {
                return changed_not_listed(tr("Desktop %1 created").arg(display), e);
            }
            const Listing listing = Listing::of(*vnc);
            return BackgroundOperations::Finish([this, refused, display, listing] {
                if (refused) { // the table is not filled again
                    set_failure(*refused);
                    warning_message(this, *refused);
                    return;
                }
                show_listing(listing);
                set_status(tr("Desktop %1 created").arg(display));
            });
        }));
}

void ClusterWindow::handle_connect() {
    const SessionPtr session = selected_session();
    if (!session)
        return;
    run(tr("Connecting to %1").arg(session->display),
        reporting(tr("no one-time password for %1").arg(session->display), [this, vnc = m_vnc, session] {
            // False means that no one-time password was obtained; a session manager error ends in
            // reporting() instead. The desktops do not change, so no listing follows.
            const bool started = vnc->connect_session(*session);
            return BackgroundOperations::Finish([this, started, display = session->display] {
                if (started)
                    set_status(tr("Viewer started for %1").arg(display));
                else
                    set_failure(tr("Unable to connect to %1: no one-time password for it").arg(display));
            });
        }));
}

// Works in two operations with a dialog between them: the first reads the current shares, its
// closure asks the user, and share_with() starts the second to store the choice.
void ClusterWindow::handle_share() {
    const SessionPtr session = selected_session();
    if (!session || !m_description.sharing)
        return;
    run(tr("Reading the shares of %1").arg(session->display),
        reporting(tr("shares of %1 not read").arg(session->display), [this, vnc = m_vnc, session] {
            const QList<UserShareInfo> shares = vnc->get_session_shares(*session);
            return BackgroundOperations::Finish([this, session, shares] {
                ShareDialog dialog(this, shares);
                // Lets close_dependents() close the dialog when the connection goes; exec() runs
                // its own event loop, so that can happen while it is open.
                m_dialog = &dialog;
                m_auto_refresh.stop(); // the share must find the window idle
                set_status(tr("Choosing who may view %1").arg(session->display));
                const bool accepted = dialog.exec() == QDialog::Accepted;
                m_dialog = nullptr;
                // An accepted choice is dropped too if the connection was lost meanwhile. In that
                // case the status line is left alone, so that it keeps saying what happened to the
                // connection.
                if (!accepted || !usable()) {
                    if (usable())
                        show_connection_status();
                    return;
                }
                share_with(session, dialog.user_shares());
            });
        }));
}

// Also serves Unshare, which passes an empty list: with no viewers left the closing message says
// that the desktop is not shared any more.
void ClusterWindow::share_with(const SessionPtr& session, const QList<UserShareInfo>& shares) {
    const QString display = session->display;
    const QStringList viewers = viewers_of(shares);
    const QString done = viewers.isEmpty() ? tr("Desktop %1 is not shared any more").arg(display)
                                           : tr("Shared with %1 (view only)").arg(viewers.join(tr(", ")));
    const bool started =
        run(tr("Sharing %1").arg(display),
            reporting(tr("shares of %1 not changed").arg(display), [this, vnc = m_vnc, session, shares, done] {
                try {
                    vnc->update_session_shares(*session, shares);
                } catch (const ListingAfterChangeFailed& e) {
                    return changed_not_listed(done, e);
                }
                const Listing listing = Listing::of(*vnc);
                return BackgroundOperations::Finish([this, listing, done] {
                    show_listing(listing);
                    set_status(done);
                });
            }));
    // run() can refuse if another operation began while the dialog was open, and the user's choice
    // would then vanish without a word. With the connection gone this message would mislead, so it
    // is left out.
    if (!started && usable())
        set_failure(tr("Not shared: another operation is running, try again"));
}

void ClusterWindow::handle_unshare() {
    const SessionPtr session = selected_session();
    if (!session || !m_description.sharing)
        return;
    share_with(session, {});
}

void ClusterWindow::handle_kill() {
    const SessionPtr session = selected_session();
    // Without a selection the question names no desktop, and the check after it refuses the kill.
    const QString named =
        session ? tr("Kill the desktop %1 (%2)?").arg(session->display, session->geo) + QStringLiteral("<br>")
                : QString();
    const std::optional<QString> answer =
        message(this, tr("Kill VNC Session"), QStringLiteral("warning"),
                named + tr("You will lose any unsaved data.  Continue?"),
                ButtonInfo{QStringLiteral("no"),
                           {QStringLiteral("yes"), QStringLiteral("no")},
                           {{QStringLiteral("yes"), tr("Kill desktop")}, {QStringLiteral("no"), tr("Cancel")}}});
    // A box closed without an answer gives an empty optional, which also differs from "yes", so
    // only an explicit yes goes on.
    if (answer != QStringLiteral("yes"))
        return;
    // The selection may have gone while the question was open (a refresh rebuilt the table).
    const SessionPtr now = selected_session();
    // Compares display and owner instead of pointers, as a refresh may bring another object for
    // the same desktop. Only the desktop named in the question may be killed.
    if (!session || !now || now->display != session->display || now->owner.uid != session->owner.uid) {
        log().warning(QStringLiteral("Cannot kill VNC session; row %1 missing ")
                          .arg(m_ui->tableWidget_vnc_sessions->currentRow()));
        set_failure(tr("No desktop killed: the selection changed, select it again"));
        return;
    }
    run(tr("Killing %1").arg(session->display),
        reporting(tr("%1 not killed").arg(session->display), [this, vnc = m_vnc, session] {
            const QString done = tr("Desktop %1 killed").arg(session->display);
            try {
                vnc->kill_session(*session);
            } catch (const ListingAfterChangeFailed& e) {
                return changed_not_listed(done, e);
            }
            const Listing listing = Listing::of(*vnc);
            return BackgroundOperations::Finish([this, listing, done] {
                show_listing(listing);
                set_status(done);
            });
        }));
}

void ClusterWindow::handle_refresh() { list_desktops(ListingKind::MANUAL); }

void ClusterWindow::handle_text_login() {
    start_text_session(m_txt);
    set_status(tr("Starting a terminal on %1").arg(m_description.name));
}

void ClusterWindow::open_file_transfer() {
    if (m_file_transfer)
        return;
    // Uses the tools' lane, so fetching the SFTP session neither waits for a listing nor blocks
    // one. The window itself is made in the closure, since widgets belong to the GUI thread.
    run_tool(tr("Opening the file transfer"), [this, connection = connection()] {
        std::shared_ptr<SftpSession> sftp = connection->get_sftpclient();
        return [this, sftp] {
            if (!sftp) {
                set_failure(tr("File transfer is not available: the connection is closed"));
                return;
            }
            const FileTransferOpener opener =
                file_transfer_opener() ? file_transfer_opener() : default_file_transfer_opener();
            // Both the opener that was set and the default one can be empty.
            if (!opener) {
                set_failure(tr("File transfer is not available in this build"));
                return;
            }
            // The opener keeps the callback for as long as the transfer window lives, which may be
            // longer than this window; the guarded pointer turns a late call into nothing.
            QPointer<ClusterWindow> self(this);
            // It closes with this window and fails its transfers when the connection is lost.
            m_file_transfer = opener(sftp, this, this->connection().get(), [self] {
                if (!self)
                    return;
                // Cleared first, because the rules enable File transfer only while no transfer
                // window is open.
                self->m_file_transfer = nullptr;
                self->apply_selection_rules();
            });
            if (m_file_transfer)
                set_status(tr("File transfer opened"));
            apply_selection_rules();
        };
    });
}

void ClusterWindow::handle_forward_port() {
    ForwardPortDialog dialog(this, connection(), m_settings);
    m_dialog = &dialog;
    dialog.exec();
    m_dialog = nullptr;
    // Read after exec() while the dialog still exists on the stack.
    show_forward_made(dialog.forwarded());
}

// --- Losing and closing --------------------------------------------------------------------

void ClusterWindow::stop_own_work() { m_auto_refresh.stop(); }

void ClusterWindow::close_dependents() {
    // The member is emptied before the window is released, so code that runs during the release no
    // longer finds a transfer window here.
    if (QPointer<QWidget> transfer = std::exchange(m_file_transfer, nullptr))
        release_transfer_window(transfer);
    // Ends the dialog's exec(); the handler waiting in it then continues and resets m_dialog
    // itself.
    if (m_dialog)
        m_dialog->close();
    // and the question boxes (Kill, Disconnect)
    ConnectionWindow::close_dependents();
}

void ClusterWindow::show_gone() { apply_selection_rules(); }

// Adds what the scroll area's own hint leaves out of its content. With content of 900 x 700, an
// area hint of 600 x 400 and a 16 pixel scroll bar, the base hint grows by 316 x 300. Content
// smaller than the area adds only the bar, as negative differences are raised to 0.
QSize ClusterWindow::sizeHint() const {
    const QSize content = m_ui->scrollAreaWidgetContents->sizeHint();
    // Width for a vertical scroll bar too: on a short screen it must not bring a horizontal one.
    const QSize scroll_bar(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this), 0);
    return ConnectionWindow::sizeHint() + (content - m_ui->scrollArea->sizeHint()).expandedTo(QSize(0, 0)) + scroll_bar;
}

void ClusterWindow::showEvent(QShowEvent* event) {
    ConnectionWindow::showEvent(event);
    // The native window handle may not exist before the first show, so the screen signal is
    // connected here, and only once to avoid repeated calls.
    if (!m_shown_once) {
        m_shown_once = true;
        if (QWindow* handle = windowHandle())
            connect(handle, &QWindow::screenChanged, this,
                    [this](QScreen* s) { m_resolution->set_screen_area(screen_area_in_pixels(s)); });
        m_resolution->set_screen_area(screen_area_in_pixels(screen()));
    }
    // When a listing is still running, its end arms the timer.
    if (!busy())
        schedule_auto_refresh();
}

void ClusterWindow::hideEvent(QHideEvent* event) {
    ConnectionWindow::hideEvent(event);
    m_auto_refresh.stop();
}

// --- Making the window -----------------------------------------------------------------------

ClusterWindow* make_cluster_window(ClusterDescription description, std::shared_ptr<HpcConnection> connection,
                                   Settings* settings) {
    auto txt = std::make_shared<TxtManager>(connection->login_info(), connection->sshLocalPort(),
                                            verified_host_key(*connection));
    // The manager is made without a listing of its own; the window's constructor starts the first
    // one in the background. The connection is copied here and moved only into the window below.
    auto vnc = std::make_shared<VncManager>(connection, VncManager::ViewerStarter{}, VncManager::Listing::LATER);
    return new ClusterWindow(std::move(description), std::move(connection), std::move(txt), std::move(vnc), settings);
}

// Gives the algorithm and the base64 key separated by a space, as in "ssh-ed25519 AAAA...", or an
// empty string when the connection has no transport.
QString verified_host_key(const HpcConnection& connection) {
    const auto& transport = connection.transport();
    if (!transport)
        return {};
    const HostKey& key = transport->host_key();
    return key.algorithm() + QLatin1Char(' ') + QString::fromLatin1(key.blob.toBase64());
}

} // namespace orben
