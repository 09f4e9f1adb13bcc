/*
 * Walks through the client's windows as a user would: it finds widgets by object name, fills and
 * clicks them, waits with a time limit for an effect, and takes screenshots. run() fixes the order
 * of the steps; step() decides whether one may start, calls its body and stores the outcome in
 * m_steps, where later steps look up their prerequisites. Steps also share m_desktop, set when a
 * desktop is created and used for connecting and sharing, and m_boxes, which collects the message
 * boxes answered meanwhile so that a failure can quote the latest. The Tour object must outlive
 * the boxes it answers, since its hook points back to it.
 */
#include "tests/demo/tour.h"

#include "client/logging.h"
#include "client/widgets/common/message.h"
#include "tests/demo/tour_gui.h"
#include "tests/support/screenshot.h"
#include "tests/support/site.h"

#include <QAbstractItemView>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QAbstractButton>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QItemSelectionModel>
#include <QUuid>

namespace orben::tour {
namespace site = orben::test::site;

namespace {

// These titles are also the keys by which step() finds a prerequisite, so a step and those that
// need it must use the identical text. Steps that nothing depends on have their titles written
// directly in run().
const QString PALLIX_LOGIN = QStringLiteral("Log in to Pallix");
const QString CREATE = QStringLiteral("Create a desktop on Pallix");
const QString ZORVIN_LOGIN = QStringLiteral("Log in to Zorvin");
const QString TESSIK_LOGIN = QStringLiteral("Log in to Tessik");
const QString INSTANCES = QStringLiteral("List the cloud instances");
// Program names for count_processes(). A step compares the count before and after its click, so a
// viewer that is already running does not pass for a new one.
const char* VIEWER = "xtigervncviewer";
const char* SPICE_VIEWER = "remote-viewer";

// The system window of a login: the full window (object name "Pallix", ...) or, in a build
// that does not have it yet, the small connected-window stand-in ("system_window_pallix").
QWidget* system_window(const QString& system) {
    // The full window wins when both could be found. The fallback lowers the case of the name, so
    // "Pallix" is looked up as "system_window_pallix".
    if (QWidget* full = visible_window(system))
        return full;
    return visible_window(QStringLiteral("system_window_") + system.toLower());
}

// A null window gives false, so a missing window is not reported as "not available" by the steps
// that ask here.
bool is_stand_in(QWidget* window) { return window && window->objectName().startsWith(QLatin1String("system_window_")); }

// The first row of the cloud window's instance list that shows an instance: the "Loading..."
// row has no state (column "State").
constexpr int INSTANCE_STATE_COLUMN = 1;
// Returns -1 when the view has no model, when it has no rows, or when no row has a state yet.
// Callers use that both to keep waiting and to detect a list that has become empty.
int first_instance_row(QAbstractItemView* instances) {
    const QAbstractItemModel* model = instances->model();
    for (int r = 0; model && r < model->rowCount(); ++r)
        if (!model->index(r, INSTANCE_STATE_COLUMN).data().toString().isEmpty())
            return r;
    return -1;
}

// The desktops a cluster window lists (column "Display", "host:N").
constexpr int DISPLAY_COLUMN = 1;
QStringList desktops_in(QTableWidget* table) {
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        if (QTableWidgetItem* item = table->item(r, DISPLAY_COLUMN))
            out << item->text();
    return out;
}
// An empty name gives -1 at once instead of matching a row with empty text; m_desktop is empty
// until create_desktop() has found a new desktop.
int row_of(QTableWidget* table, const QString& desktop) {
    return desktop.isEmpty() ? -1 : int(desktops_in(table).indexOf(desktop));
}

Logger& log() {
    static Logger logger = get_logger(QStringLiteral("tour"));
    return logger;
}

QString text_of(QMessageBox& box) { return box.windowTitle() + QStringLiteral(": ") + box.text(); }

// Yes where the box asks, otherwise its default button (OK for a plain notice).
QMessageBox::StandardButton answer_for(QMessageBox& box) {
    // Yes is tested first, so a Yes/No box is answered Yes even if its default button is No.
    // Without this order a confirmation could be declined and the step behind it would wait in
    // vain.
    if (box.standardButtons() & QMessageBox::Yes)
        return QMessageBox::Yes;
    if (box.defaultButton())
        return box.standardButton(box.defaultButton());
    return QMessageBox::Ok;
}

} // namespace

Tour::Tour(QWidget* login, const QString& out_dir) : m_login(login), m_out(out_dir) {
    // The text is stored before the box is answered, so by the time a click's effects are checked,
    // last_box_since() can already quote it.
    set_message_hook([this](QMessageBox& box) -> std::optional<QMessageBox::StandardButton> {
        m_boxes << text_of(box);
        log().info(QStringLiteral("answering box: ") + text_of(box).simplified());
        return answer_for(box);
    });
    // The system-use notice is a dialog of its own, shown before the first login.
    QObject::connect(&m_terms_watch, &QTimer::timeout, [this] { answer_terms(); });
    // Polling is needed because the notice does not pass through the message hook. The timer runs
    // for the whole life of the tour, so the notice is answered whenever it appears, within about
    // 100 ms while events are processed.
    m_terms_watch.start(100);
}

// The hook captures this, so it has to be removed before the object goes; a later message box
// would otherwise call into a destroyed Tour.
Tour::~Tour() { set_message_hook({}); }

// Called on each timer tick. If no modal window is active, or a different one is, it does nothing
// and the next tick looks again.
void Tour::answer_terms() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal->objectName() != QLatin1String("FedTermsDialog"))
        return;
    if (auto* agree = child<QAbstractButton>(modal, "pushButton_agree")) {
        m_boxes << QStringLiteral("System-use notice: agreed");
        agree->click();
    }
}

// A failed step does not end the tour: steps that need it are recorded as blocked and the others
// still run, so Zorvin and Tessik are tried even if the Pallix login fails. Creating the desktop
// must precede connecting and sharing, which use its name. Pulling the key must stay last, because
// it closes the system windows the other steps work in.
void Tour::run() {
    step(PALLIX_LOGIN, {}, [this](StepRecord& r) {
        return log_in(r, "btn_login_pallix", QStringLiteral("Pallix"), QStringLiteral("pallix"));
    });
    step(CREATE, {PALLIX_LOGIN}, [this](StepRecord& r) { return create_desktop(r); });
    step(QStringLiteral("Connect a viewer to the desktop"), {CREATE},
         [this](StepRecord& r) { return connect_desktop(r); });
    step(QStringLiteral("Share the desktop with bob"), {CREATE}, [this](StepRecord& r) { return share_desktop(r); });
    step(QStringLiteral("Move a file with the file transfer window"), {PALLIX_LOGIN},
         [this](StepRecord& r) { return transfer_file(r); });
    step(ZORVIN_LOGIN, {}, [this](StepRecord& r) {
        return log_in(r, "btn_login_zorvin", QStringLiteral("Zorvin"), QStringLiteral("zorvin"));
    });
    step(TESSIK_LOGIN, {}, [this](StepRecord& r) {
        return log_in(r, "btn_login_tessik", QStringLiteral("Tessik"), QStringLiteral("tessik"));
    });
    step(INSTANCES, {TESSIK_LOGIN}, [this](StepRecord& r) { return list_instances(r); });
    step(QStringLiteral("Open an instance's console"), {INSTANCES}, [this](StepRecord& r) { return open_console(r); });
    step(QStringLiteral("Open the cloud dashboard"), {TESSIK_LOGIN},
         [this](StepRecord& r) { return open_dashboard(r); });
    step(QStringLiteral("Pull the key: every system window closes"), {}, [this](StepRecord& r) { return pull_key(r); });
}

// Runs body only if there is a login window and each title in needs has ended as Done. Blocking
// carries along a chain: if creating a desktop is not available, connecting to it is not available
// either; if creating failed, connecting fails with a "needs" message. A record is stored in both
// cases, so a blocked step still shows up in the report.
void Tour::step(const QString& title, const QStringList& needs, const Step& body) {
    StepRecord rec;
    rec.title = title;
    bool blocked = !m_login;
    if (blocked)
        rec.result = StepResult::not_available();
    for (const QString& need : needs) {
        // The first unmet need decides the result; once blocked, the remaining needs are not
        // looked at and cannot overwrite it.
        if (blocked || is_done(need))
            continue;
        blocked = true;
        // A step whose prerequisite this build lacks is itself not available; one whose
        // prerequisite failed has failed too.
        const bool unavailable = std::any_of(m_steps.begin(), m_steps.end(), [&](const StepRecord& s) {
            // Only steps already recorded can match. A need naming a later or misspelt title
            // therefore counts as failed, not as unavailable.
            return s.title == need && s.result.outcome == Outcome::NotAvailable;
        });
        rec.result =
            unavailable ? StepResult::not_available() : StepResult::failed(QStringLiteral("needs \"%1\"").arg(need));
    }
    if (!blocked)
        rec.result = body(rec);
    log().info(title + QStringLiteral(": ") + outcome_text(rec.result));
    // Added after the body has run, so that the record holds both its screenshots and its final
    // result when later steps search the list.
    m_steps << rec;
}

// NotAvailable counts as not done, just like a failure; step() tells the two apart afterwards.
bool Tour::is_done(const QString& title) const {
    return std::any_of(m_steps.begin(), m_steps.end(),
                       [&](const StepRecord& s) { return s.title == title && s.result.outcome == Outcome::Done; });
}

// A picture is an extra: with no window or no saved file, the record gets no entry and the step's
// result is unaffected.
void Tour::shoot(StepRecord& rec, QWidget* window, const QString& name) {
    if (!window)
        return;
    // Handles pending events first, so that changes just made to the widgets are painted before
    // the picture is taken.
    QApplication::processEvents();
    const QString path = test::save_screenshot(*window, name);
    if (!path.isEmpty())
        rec.screenshots << QFileInfo(path).fileName();
}

void Tour::shoot_display(StepRecord& rec, const QString& name) {
    // External programs (the VNC and SPICE viewers) draw on the X display, not in a widget.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    QTest::qWait(1500); // let the viewer paint its first frame
    const QString file = name + QStringLiteral(".png");
    // import is ImageMagick's capture tool, and root means the whole display. The call blocks
    // until the tool ends; if it cannot start or returns non-zero, no screenshot is listed and the
    // step goes on.
    if (QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"), m_out.filePath(file)}) == 0)
        rec.screenshots << file;
}

// Gives text for failure messages in either case, so callers can append it without first checking
// that the window has a status label.
QString Tour::status_of(QWidget* window) {
    auto* label = child<QLabel>(window, "label_status");
    return label ? QStringLiteral("status \"%1\"").arg(label->text()) : QStringLiteral("no status line");
}

// count is the size of m_boxes noted before an action. With count 3 and five boxes now, the fifth
// is quoted; with still three, the result is empty and adds nothing to the message. simplified()
// folds line breaks so that the text stays on one line.
QString Tour::last_box_since(qsizetype count) const {
    return m_boxes.size() > count ? QStringLiteral("; box \"%1\"").arg(m_boxes.last().simplified()) : QString();
}

// Shared by the three logins: button is the object name to click, window the system whose window
// must appear, and tag the suffix of the screenshot names, as in "login_pallix" and
// "window_pallix".
StepResult Tour::log_in(StepRecord& rec, const char* button, const QString& window, const QString& tag) {
    auto* user = child<QLineEdit>(m_login, "line_edit_usr_name");
    auto* password = child<QLineEdit>(m_login, "line_edit_usr_pswd");
    auto* login = child<QAbstractButton>(m_login, button);
    if (!user || !password || !login)
        return StepResult::failed(QStringLiteral("the login window has no username, password or login button"));
    user->setText(QString::fromLatin1(site::ALICE.name));
    password->setText(QString::fromUtf8(site::ALICE.password));
    // The button is clicked only once it is enabled, because click() on a disabled button does
    // nothing and the step would then wait the full 90 seconds for a window.
    if (!wait_until([&] { return login->isEnabled(); }, 15000))
        return StepResult::failed(QStringLiteral("login button stays disabled, ") + status_of(m_login));
    shoot(rec, m_login, QStringLiteral("login_%1").arg(tag));
    const qsizetype boxes = m_boxes.size();
    login->click();
    password->clear(); // the window keeps its own copy; the tour keeps none
    if (!wait_until([&] { return system_window(window) != nullptr; }, 90000))
        return StepResult::failed(QStringLiteral("no %1 window, ").arg(window) + status_of(m_login) +
                                  last_box_since(boxes));
    QWidget* w = system_window(window);
    // The condition never holds, so this is a plain pause of one second and its result is ignored.
    wait_until([&] { return false; }, 1000); // let the window fill its tables
    shoot(rec, w, QStringLiteral("window_%1").arg(tag));
    return StepResult::done();
}

// Success needs three things in turn: a new row in the table, a new viewer process, and an empty
// answer from desktop_shown(). The values to compare with are taken before the click, since the
// client may add the row and start the viewer quickly.
StepResult Tour::create_desktop(StepRecord& rec) {
    QWidget* w = system_window(QStringLiteral("Pallix"));
    if (is_stand_in(w))
        return StepResult::not_available();
    auto* table = child<QTableWidget>(w, "tableWidget_vnc_sessions");
    auto* create = child<QAbstractButton>(w, "pushButton_create");
    if (!table || !create)
        return StepResult::failed(QStringLiteral("the Pallix window has no session table or Create button"));
    if (!wait_until([&] { return create->isEnabled(); }, 30000))
        return StepResult::failed(QStringLiteral("Create stays disabled, ") + status_of(w));
    // A desktop smaller than the display, so the screenshot shows the viewer's window.
    if (auto* width = child<QSpinBox>(w, "spinBox_width"))
        width->setValue(1024);
    if (auto* height = child<QSpinBox>(w, "spinBox_height"))
        height->setValue(768);
    const int rows = table->rowCount();
    const QStringList before = desktops_in(table);
    const int viewers = count_processes(QString::fromLatin1(VIEWER));
    const qsizetype boxes = m_boxes.size();
    create->click();
    if (!wait_until([&] { return table->rowCount() > rows; }, 60000))
        return StepResult::failed(QStringLiteral("no new desktop in the table, ") + status_of(w) +
                                  last_box_since(boxes));
    // The new desktop is the name that was not listed before: with "a:1" before and "a:1", "a:2"
    // after, m_desktop becomes "a:2". If several are new, the last one in the table is kept.
    for (const QString& d : desktops_in(table))
        if (!before.contains(d))
            m_desktop = d;
    if (!wait_until([&] { return count_processes(QString::fromLatin1(VIEWER)) > viewers; }, 20000))
        return StepResult::failed(QStringLiteral("the desktop was created but no viewer started") +
                                  last_box_since(boxes));
    // The new desktop has had no viewer before the one the client started.
    const QString problem = desktop_shown(m_desktop, 0);
    // The pictures are taken before the result is returned, so a desktop that did not show
    // properly is documented too.
    shoot(rec, w, QStringLiteral("pallix_desktop"));
    shoot_display(rec, QStringLiteral("display_new_desktop"));
    return problem.isEmpty() ? StepResult::done() : StepResult::failed(problem + last_box_since(boxes));
}

// Opens a further viewer on the desktop made by create_desktop(). That step's viewer may still be
// running, so success is measured as an increase over the earlier counts.
StepResult Tour::connect_desktop(StepRecord& rec) {
    QWidget* w = system_window(QStringLiteral("Pallix"));
    if (is_stand_in(w))
        return StepResult::not_available();
    auto* table = child<QTableWidget>(w, "tableWidget_vnc_sessions");
    auto* connect = child<QAbstractButton>(w, "pushButton_connect");
    if (!table || !connect || table->rowCount() == 0)
        return StepResult::failed(QStringLiteral("no desktop to connect to"));
    const int row = row_of(table, m_desktop);
    if (row < 0)
        return StepResult::failed(QStringLiteral("the desktop %1 is no longer listed").arg(m_desktop));
    // The row is selected before waiting for the button, as Connect is meant to act on the
    // selected desktop.
    table->selectRow(row);
    if (!wait_until([&] { return connect->isEnabled(); }, 30000))
        return StepResult::failed(QStringLiteral("Connect stays disabled, ") + status_of(w));
    const int viewers = count_processes(QString::fromLatin1(VIEWER));
    // Noted before the click and handed to desktop_shown() as the starting value, so that viewers
    // already counted for this desktop are not taken for the new one. create_desktop() passes 0
    // there instead.
    const int authenticated = authenticated_viewers(m_desktop);
    const qsizetype boxes = m_boxes.size();
    connect->click();
    if (!wait_until([&] { return count_processes(QString::fromLatin1(VIEWER)) > viewers; }, 20000))
        return StepResult::failed(QStringLiteral("no viewer started, ") + status_of(w) + last_box_since(boxes));
    const QString problem = desktop_shown(m_desktop, authenticated);
    shoot_display(rec, QStringLiteral("display_connected"));
    return problem.isEmpty() ? StepResult::done() : StepResult::failed(problem + last_box_since(boxes));
}

// Works in three stages: a callback fills in the share dialog, the session table must then show
// the desktop as shared, and finally a viewer connects as bob. The callback reports only through
// the shared State, because it may run after this function has returned.
StepResult Tour::share_desktop(StepRecord& rec) {
    QWidget* w = system_window(QStringLiteral("Pallix"));
    if (is_stand_in(w))
        return StepResult::not_available();
    auto* table = child<QTableWidget>(w, "tableWidget_vnc_sessions");
    auto* share = child<QAbstractButton>(w, "pushButton_share");
    // A missing table also yields -1, so the check on row below covers both cases and table can be
    // used after it.
    const int row = table ? row_of(table, m_desktop) : -1;
    if (!share || row < 0)
        return StepResult::failed(QStringLiteral("no desktop to share"));
    table->selectRow(row);
    // Share is enabled for the user's own desktop once the window is not busy.
    if (!wait_until([&] { return share->isEnabled(); }, 30000))
        return StepResult::failed(QStringLiteral("Share stays disabled, ") + status_of(w));
    // The state outlives the step: the watch may still be armed when the step gives up.
    struct State {
        bool finished = false;
        // Starts out as the timeout message. The callback replaces it with a more exact one or
        // clears it, and an empty text means the dialog was completed.
        QString problem = QStringLiteral("no share dialog appeared");
        QString screenshot;
    };
    auto state = std::make_shared<State>();
    auto alive = std::make_shared<bool>(true);
    const QDir out = m_out;
    // Must be armed before Share is clicked: a modal dialog can run its own event loop, and
    // click() might then not return until something has closed the dialog.
    on_modal_named(QStringLiteral("ShareDialog"), alive, [state](QWidget* dialog) {
        // Set first, so that each way out of the callback, including the early returns, ends the
        // wait below.
        state->finished = true;
        auto* users = child<QTableWidget>(dialog, "tableWidget");
        auto* view = child<QAbstractButton>(dialog, "btn_view");
        auto* apply = child<QAbstractButton>(dialog, "btn_apply");
        auto* cancel = child<QAbstractButton>(dialog, "btn_cancel");
        if (!users || !view || !apply || !cancel) {
            state->problem = QStringLiteral("the share dialog lacks its table or buttons");
            // The early returns close or cancel the dialog, since one left open would keep
            // blocking the windows behind it.
            dialog->close();
            return;
        }
        int row = -1;
        for (int r = 0; r < users->rowCount(); ++r)
            if (users->item(r, 0) && users->item(r, 0)->text() == QLatin1String(site::BOB.name))
                row = r;
        if (row < 0) {
            state->problem = QStringLiteral("bob is not in the share dialog's list");
            cancel->click();
            return;
        }
        // Clears the earlier selection, so that the View button applies to bob's row and not to
        // others that were selected.
        users->clearSelection();
        users->selectRow(row);
        view->click();
        const QString permission = users->item(row, 2) ? users->item(row, 2)->text() : QString();
        QApplication::processEvents();
        state->screenshot = test::save_screenshot(*dialog, QStringLiteral("share_dialog"));
        // The permission is read back from the table before applying. If it is not "View", the
        // dialog is cancelled, so no other permission gets written by the tour.
        if (permission != QLatin1String("View")) {
            state->problem = QStringLiteral("bob's permission reads \"%1\" after View only").arg(permission);
            cancel->click();
            return;
        }
        // Cleared before Apply is clicked, so the outcome is already recorded if that click closes
        // the dialog and lets the waiting code go on.
        state->problem.clear();
        apply->click();
    });
    const qsizetype boxes = m_boxes.size();
    share->click();
    const bool shown = wait_until([&] { return state->finished; }, 30000);
    *alive = false;
    // Recorded before the result is judged, so that a wrong permission can be seen in the report.
    if (!state->screenshot.isEmpty())
        rec.screenshots << QFileInfo(state->screenshot).fileName();
    if (!shown || !state->problem.isEmpty())
        return StepResult::failed(state->problem + last_box_since(boxes));
    // The shares are written in the background, then the table is filled again from the
    // session manager: the desktop must now read as shared.
    const auto shared = [&] {
        // The row is looked up anew on each try, because refilling the table can move the desktop
        // or remove it for a moment; -1 then just means not yet.
        const int r = row_of(table, m_desktop);
        return share->isEnabled() && r >= 0 && table->item(r, 4) && table->item(r, 4)->text() == QLatin1String("Yes");
    };
    if (!wait_until(shared, 30000))
        return StepResult::failed(QStringLiteral("the desktop is not listed as shared, ") + status_of(w) +
                                  last_box_since(boxes));
    // A box that appeared since the Share click fails the step even though the table says "Yes".
    if (m_boxes.size() > boxes)
        return StepResult::failed(QStringLiteral("sharing reported a problem") + last_box_since(boxes));
    shoot(rec, w, QStringLiteral("pallix_shared"));
    // The share works when bob gets in with the password the session manager gives him.
    m_bob = std::make_unique<SharedViewer>();
    // m_bob is a member, so the viewer object lives on after this step, and the screenshot below
    // is taken while it exists. An empty answer means that bob got in.
    const QString problem = m_bob->connect(m_desktop);
    shoot_display(rec, QStringLiteral("display_shared_bob"));
    return problem.isEmpty() ? StepResult::done() : StepResult::failed(problem);
}

// Uploads a small file through the transfer window and compares SHA-256 sums on both sides, so
// success rests on the content that arrived and not on what the window reports. Without
// ORBEN_TOUR_HAS_FILE_TRANSFER the step only reports that it is not available.
StepResult Tour::transfer_file(StepRecord& rec) {
#ifndef ORBEN_TOUR_HAS_FILE_TRANSFER
    Q_UNUSED(rec);
    return StepResult::not_available();
#else
    QWidget* w = system_window(QStringLiteral("Pallix"));
    if (is_stand_in(w))
        return StepResult::not_available();
    auto* open = child<QAbstractButton>(w, "btn_file_transfer_hpc");
    if (!open)
        return StepResult::failed(QStringLiteral("the Pallix window has no File transfer button"));
    // A file in the home directory, where the local pane starts.
    const QString name = QStringLiteral("tour-transfer.txt");
    // A fresh UUID makes the content differ on each run. A file of the same name left on Pallix by
    // an earlier run therefore has another checksum and cannot pass for this upload.
    const QByteArray content = QUuid::createUuid().toByteArray() + '\n';
    QFile file(QDir::home().filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return StepResult::failed(QStringLiteral("cannot write ") + file.fileName());
    // Closing writes out buffered data, so that both the upload and the local checksum see the
    // complete file.
    file.close();
    const qsizetype boxes = m_boxes.size();
    open->click();
    if (!wait_until([] { return window_with_child(QStringLiteral("upload_btn")) != nullptr; }, 20000))
        return StepResult::failed(QStringLiteral("no file transfer window, ") + status_of(w) + last_box_since(boxes));
    QWidget* ft = window_with_child(QStringLiteral("upload_btn"));
    auto* local = child<QAbstractItemView>(ft, "treewidget_local");
    auto* upload = child<QAbstractButton>(ft, "upload_btn");
    if (!local || !local->model() || !upload)
        return StepResult::failed(QStringLiteral("the file transfer window lacks its local list or Upload button"));
    QModelIndex item;
    wait_until(
        [&] {
            // Looks for one exact match of the file name among the top-level rows, starting at the
            // first. The search is repeated on each try because the local list may not show the
            // new file at once.
            const QModelIndexList found =
                local->model()->match(local->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
            item = found.isEmpty() ? QModelIndex() : found.first();
            return item.isValid();
        },
        10000);
    if (!item.isValid())
        return StepResult::failed(QStringLiteral("%1 is not in the local list").arg(name));
    local->selectionModel()->select(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    upload->click();
    const QByteArray sum = local_sha256(file.fileName());
    // The test for an empty sum matters: if neither side could be hashed, two empty values would
    // compare equal and count as a successful transfer.
    const auto on_pallix = [&] { return !sum.isEmpty() && pallix_sha256(name) == sum; };
    if (!wait_until(on_pallix, 30000))
        return StepResult::failed(QStringLiteral("the file did not arrive on Pallix, ") + status_of(ft) +
                                  last_box_since(boxes));
    wait_until([] { return false; }, 1000); // let the remote pane refresh
    shoot(rec, ft, QStringLiteral("file_transfer"));
    return StepResult::done();
#endif
}

// Waits for the first row with a state, so the picture shows real instances; open_console() needs
// this step and picks its row in the same way.
StepResult Tour::list_instances(StepRecord& rec) {
    QWidget* w = system_window(QStringLiteral("Tessik"));
    if (is_stand_in(w))
        return StepResult::not_available();
    auto* instances = child<QAbstractItemView>(w, "instancelist");
    if (!instances || !instances->model())
        return StepResult::failed(QStringLiteral("the Tessik window has no instance list"));
    // The list shows a "Loading..." row until the instances arrive.
    if (!wait_until([&] { return first_instance_row(instances) >= 0; }, 30000))
        return StepResult::failed(QStringLiteral("no instances listed, ") + status_of(w));
    shoot(rec, w, QStringLiteral("tessik_instances"));
    return StepResult::done();
}

StepResult Tour::open_console(StepRecord& rec) {
    QWidget* w = system_window(QStringLiteral("Tessik"));
    if (is_stand_in(w))
        return StepResult::not_available();
    auto* instances = child<QAbstractItemView>(w, "instancelist");
    auto* connect = child<QAbstractButton>(w, "btn_connect");
    if (!instances || !connect)
        return StepResult::failed(QStringLiteral("the Tessik window has no instance list or Connect button"));
    // Searched again instead of reusing an earlier row number, since the list may have changed
    // after the previous step.
    const int row = first_instance_row(instances);
    if (row < 0)
        return StepResult::failed(QStringLiteral("no instance listed any more, ") + status_of(w));
    // Sets the current item as well as the selected row, so that both point to the same instance
    // whichever of them the window reads.
    instances->setCurrentIndex(instances->model()->index(row, 0));
    instances->selectionModel()->select(instances->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const int viewers = count_processes(QString::fromLatin1(SPICE_VIEWER));
    // Taken before the click, so that console_shown() can tell what this connection adds from what
    // earlier ones left in the record.
    const qsizetype record = console_record_size();
    const qsizetype boxes = m_boxes.size();
    connect->click();
    if (!wait_until([&] { return count_processes(QString::fromLatin1(SPICE_VIEWER)) > viewers; }, 30000))
        return StepResult::failed(QStringLiteral("no console viewer started, ") + status_of(w) + last_box_since(boxes));
    const QString problem = console_shown(record);
    shoot_display(rec, QStringLiteral("display_console"));
    return problem.isEmpty() ? StepResult::done() : StepResult::failed(problem + last_box_since(boxes));
}

StepResult Tour::open_dashboard(StepRecord& rec) {
    QWidget* w = system_window(QStringLiteral("Tessik"));
    if (is_stand_in(w))
        return StepResult::not_available();
    auto* web = child<QAbstractButton>(w, "btn_web_gui");
    if (!web)
        return StepResult::failed(QStringLiteral("the Tessik window has no dashboard button"));
    // The browser (tests/demo/tour-browser, through $BROWSER) leaves the page it ended on.
    const QString page = m_out.filePath(QStringLiteral("dashboard.html"));
    // Removes a page left by an earlier browser start; otherwise it could satisfy the check below
    // before the new one is written.
    QFile::remove(page);
    const qsizetype boxes = m_boxes.size();
    web->click();
    const QByteArray expected = QByteArrayLiteral("Logged in as ") + site::ALICE.name;
    const auto logged_in = [&] {
        // The page is reopened and read in full on each try. A missing file or one that is only
        // partly written counts as not yet, until the 60 seconds are over.
        QFile f(page);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(expected);
    };
    if (!wait_until(logged_in, 60000))
        return StepResult::failed(QStringLiteral("the browser did not reach the dashboard logged in, ") + status_of(w) +
                                  last_box_since(boxes));
    // The browser's own picture is optional: the step passes on the page's text alone.
    if (QFile::exists(m_out.filePath(QStringLiteral("browser_dashboard.png"))))
        rec.screenshots << QStringLiteral("browser_dashboard.png");
    shoot(rec, w, QStringLiteral("tessik_dashboard"));
    return StepResult::done();
}

// Deleting the emulated key file stands for unplugging the key. The client must then react by
// itself: the system windows have to close, and the login window has to ask for the key.
StepResult Tour::pull_key(StepRecord& rec) {
    const QString key = qEnvironmentVariable("ORBEN_EMULATED_KEY");
    if (key.isEmpty() || !QFile::remove(key))
        return StepResult::failed(QStringLiteral("cannot remove the emulated key file"));
    const QStringList systems{QStringLiteral("Pallix"), QStringLiteral("Zorvin"), QStringLiteral("Tessik")};
    const auto all_closed = [&] {
        return std::none_of(systems.begin(), systems.end(), [](const QString& s) { return system_window(s); });
    };
    if (!wait_until(all_closed, 20000))
        return StepResult::failed(QStringLiteral("a system window is still open after the key was pulled"));
    auto* status = child<QLabel>(m_login, "label_status");
    // The comparison is case-sensitive, so the status must contain "insert" in lower case. If
    // there is no status label the condition stays false, and the step fails after ten seconds.
    if (!wait_until([&] { return status && status->text().contains(QLatin1String("insert")); }, 10000))
        return StepResult::failed(QStringLiteral("the login window does not ask for the key, ") + status_of(m_login));
    shoot(rec, m_login, QStringLiteral("login_key_pulled"));
    return StepResult::done();
}

} // namespace orben::tour
