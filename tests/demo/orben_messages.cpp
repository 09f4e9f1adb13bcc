// Pictures of the failure messages a user meets, each the whole X screen with the window or
// box that says it, made on the simulated site the way its tests make the failures: the
// start-up box naming broken site files, a login host that never answers, a session manager
// that does not answer, refused cloud listings, a console that cannot be reached, a browser
// that cannot start, a full disk under a download, and the --info report.
// Usage: orben_messages --out DIR   (inside tests/site/run-site, on Xvfb)
// Writes DIR/msg_<message>.png and DIR/info_output.txt. Exit status: 0 when every picture was
// taken, 1 otherwise, 77 outside the simulated site. scripts/screenshots-messages runs it.
#include "client/app/orben_client.h"
#include "client/logging.h"
#include "client/startup.h"
#include "client/widgets/cloud/spice.h"
#include "client/widgets/cloud/tessik.h"
#include "client/widgets/cluster/pallix.h"
#include "client/widgets/common/message.h"
#include "tests/demo/screen_shooter.h"
#include "tests/demo/tour_gui.h"
#include "tests/site_test_cluster_support.h"
#include "tests/site_test_file_transfer_support.h"
#include "tests/site_test_tessik_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <exception>

namespace {

using namespace orben;
using namespace orben::tour;
namespace site = orben::test::site;

// A login host of its own whose port 22 never answers (see site_test_connect).
const QString SILENT_HOST = QStringLiteral("10.1.20.99");

bool run(const QString& program, const QStringList& args) { return QProcess::execute(program, args) == 0; }

void write_text(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text);
}

// A copy of the client's files whose Pallix "vpn" configuration leads to SILENT_HOST and
// whose other two entries are broken.
QString broken_client_copy(const QTemporaryDir& dir) {
    const QString from = QStringLiteral(ORBEN_SOURCE_DIR "/client");
    const QString to = dir.filePath(QStringLiteral("client"));
    QDir().mkpath(to + QStringLiteral("/configs"));
    QFile::link(from + QStringLiteral("/images"), to + QStringLiteral("/images"));
    QFile::link(QStringLiteral(ORBEN_SOURCE_DIR "/binaries"), dir.filePath(QStringLiteral("binaries")));
    for (const char* name : {"installation.toml", "tessik.yaml", "zorvin.yaml"})
        QFile::copy(from + "/configs/" + name, to + "/configs/" + name);
    write_text(to + QStringLiteral("/configs/pallix.yaml"), "vpn:\n  serverAddressTxt: " + SILENT_HOST.toLatin1() +
                                                                "\n  serverPort: 62201\n"
                                                                "lab:\n  serverAddressTxt: 10.1.20.10\n"
                                                                "  serverPort: 99999\n"
                                                                "office: 7\n");
    return to;
}

// SILENT_HOST on loopback with a listener on port 22 whose accept queue is full: later
// connection attempts are never answered and time out.
class SilentHost {
public:
    SilentHost() {
        run(QStringLiteral("ip"), {"addr", "add", SILENT_HOST + "/32", "dev", "lo"});
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(22);
        ::inet_pton(AF_INET, SILENT_HOST.toLatin1().constData(), &a.sin_addr);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_listener, 0) == 0)
            m_filler = sitetest::connect_to(SILENT_HOST.toLatin1().constData(), 22);
    }
    ~SilentHost() {
        ::close(m_filler);
        ::close(m_listener);
        run(QStringLiteral("ip"), {"addr", "del", SILENT_HOST + "/32", "dev", "lo"});
    }
    [[nodiscard]] bool ready() const { return m_filler >= 0; }

private:
    int m_listener = -1;
    int m_filler = -1;
};

// Every message box is answered with its default button; one whose text holds a wanted
// phrase is first shown and pictured under its name.
class BoxShots {
public:
    explicit BoxShots(Shooter& shooter) : m_shooter(shooter) {
        set_message_hook([this](QMessageBox& box) -> std::optional<QMessageBox::StandardButton> {
            for (const auto& [phrase, name] : std::as_const(m_wanted)) {
                if (box.text().contains(phrase)) {
                    box.show();
                    m_shooter.shoot(name);
                    box.hide();
                    m_taken << name;
                    break;
                }
            }
            return box.defaultButton() ? box.standardButton(box.defaultButton()) : QMessageBox::Ok;
        });
    }
    ~BoxShots() { set_message_hook({}); }
    void want(const QString& phrase, const QString& name) { m_wanted.append({phrase, name}); }
    // Waits for the box pictured under name; marks the run failed without it.
    void wait_for(const QString& name, int timeout_ms) {
        if (!wait_until([&] { return m_taken.contains(name); }, timeout_ms))
            m_shooter.missing(QStringLiteral("no box for ") + name);
    }

private:
    Shooter& m_shooter;
    QList<QPair<QString, QString>> m_wanted;
    QStringList m_taken;
};

// Waits until the window's status line starts with prefix, then pictures the screen.
void shoot_status(Shooter& s, ConnectionWindow* window, const QString& prefix, const QString& name, int timeout_ms) {
    if (wait_until([&] { return window->status_text().startsWith(prefix); }, timeout_ms))
        s.shoot(name);
    else
        s.missing(name + QStringLiteral(": the status line reads ") + window->status_text());
}

void login_host_does_not_answer(QWidget* login, BoxShots& boxes, Shooter& s) {
    SilentHost silent;
    if (!silent.ready())
        return s.missing(QStringLiteral("no silent login host"));
    auto* user = child<QLineEdit>(login, "line_edit_usr_name");
    auto* password = child<QLineEdit>(login, "line_edit_usr_pswd");
    auto* go = child<QAbstractButton>(login, "btn_login_pallix");
    if (!user || !password || !go)
        return s.missing(QStringLiteral("no Pallix login button"));
    user->setText(QString::fromLatin1(site::ALICE.name));
    password->setText(QString::fromUtf8(site::ALICE.password));
    if (!wait_until([&] { return go->isEnabled(); }, 15000))
        return s.missing(QStringLiteral("the Pallix login button stays off"));
    boxes.want(QStringLiteral("does not answer on port 22"), QStringLiteral("msg_login_no_answer"));
    go->click();
    boxes.wait_for(QStringLiteral("msg_login_no_answer"), 90000);
    password->clear();
}

// The site's Pallix session manager stopped (SIGSTOP): connected, but it never answers.
void session_manager_silent(Shooter& s) {
    auto alice = cluster_site::log_in(cluster_site::PALLIX, site::ALICE);
    const QList<pid_t> service = cluster_site::pids_of("session_manager_service --address 10.1.20.151");
    for (pid_t pid : service)
        ::kill(pid, SIGSTOP);
    std::unique_ptr<SystemWindow> window(make_pallix(alice, nullptr));
    window->show();
    shoot_status(s, static_cast<ConnectionWindow*>(window.get()),
                 QStringLiteral("The session manager of Pallix did not answer"),
                 QStringLiteral("msg_pallix_session_manager_silent"), 45000);
    for (pid_t pid : service)
        ::kill(pid, SIGCONT);
    window->close();
}

// carol's Tessik window: the instance list refused while the identity endpoint is away, the
// console of an instance without one, and the dashboard without a browser.
void tessik_failures(QWidget* login, BoxShots& boxes, Shooter& s) {
    std::unique_ptr<SystemWindow> made(make_tessik(login, tessik_site::log_in(site::CAROL.password), nullptr));
    auto* tessik = qobject_cast<Tessik*>(made.get());
    tessik->show();
    if (!wait_until([&] { return tessik->instancelist()->topLevelItemCount() == 4 && !tessik->busy(); }, 30000))
        return s.missing(QStringLiteral("no instances in the Tessik window"));
    tessik_site::route_to_identity("add");
    child<QAbstractButton>(tessik, "btn_refresh")->click();
    shoot_status(s, tessik, QStringLiteral("The instance list was not refreshed"),
                 QStringLiteral("msg_tessik_instances_refused"), 30000);
    tessik_site::route_to_identity("del");

    QTreeWidget* rows = tessik->instancelist();
    rows->clearSelection();
    for (int i = 0; i < rows->topLevelItemCount(); ++i)
        rows->topLevelItem(i)->setSelected(rows->topLevelItem(i)->text(0) == QLatin1String("lost-vm"));
    child<QAbstractButton>(tessik, "btn_connect")->click();
    shoot_status(s, tessik, QStringLiteral("The console of lost-vm cannot be reached"),
                 QStringLiteral("msg_tessik_console_unreachable"), 30000);

    tessik->spice_manager().set_browser_starter(
        [](const QString&) { return std::optional<QString>(QStringLiteral("xdg-open is not installed")); });
    boxes.want(QStringLiteral("The web browser could not be started"),
               QStringLiteral("msg_tessik_dashboard_no_browser"));
    child<QAbstractButton>(tessik, "btn_web_gui")->click();
    boxes.wait_for(QStringLiteral("msg_tessik_dashboard_no_browser"), 30000);
    wait_until([&] { return !tessik->busy(); }, 10000);
    tessik->close();
}

// A fresh Tessik login whose cloud password is refused.
void tessik_projects_refused(QWidget* login, Shooter& s) {
    std::unique_ptr<SystemWindow> made(
        make_tessik(login, tessik_site::log_in(QStringLiteral("not-carols-password")), nullptr));
    made->show();
    shoot_status(s, static_cast<ConnectionWindow*>(made.get()), QStringLiteral("The cloud refused the project list"),
                 QStringLiteral("msg_tessik_projects_refused"), 30000);
    made->close();
}

// A download into a small full file system (a tmpfs of this namespace).
void transfer_disk_full(Shooter& s) {
    fttest::Window win;
    const QString full = win.lpath(QStringLiteral("full"));
    QDir().mkpath(full);
    if (!run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=4m,mode=0777", "tmpfs", full}))
        return s.missing(QStringLiteral("no small file system"));
    fttest::write_file(win.rpath(QStringLiteral("results.bin")), 40 << 20, 8);
    QProcess::execute(QStringLiteral("chown"), {"alice:", win.rpath(QStringLiteral("results.bin"))});
    win.open();
    win.dlg->show();
    win.dlg->chdir_local(full);
    win.reread();
    if (!fttest::select(win.remote_tree(), {QStringLiteral("results.bin")}) ||
        !fttest::run_transfer(win, "download_btn"))
        s.missing(QStringLiteral("the download did not end"));
    else
        s.shoot(QStringLiteral("msg_transfer_disk_full"));
    win.dlg->close();
    run(QStringLiteral("umount"), {"-l", full});
}

// `orben-client --info` without a display: its text into out/info_output.txt, pictured too.
void info_output(const QString& out, Shooter& s) {
    QProcess info;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"})
        env.remove(QString::fromLatin1(name));
    info.setProcessEnvironment(env);
    info.start(QStringLiteral(ORBEN_BUILD_DIR "/orben-client"), {QStringLiteral("--info")});
    if (!info.waitForFinished(60000) || info.exitCode() != 0)
        return s.missing(QStringLiteral("orben-client --info failed: ") +
                         QString::fromLocal8Bit(info.readAllStandardError()));
    const QByteArray text = info.readAllStandardOutput();
    write_text(QDir(out).filePath(QStringLiteral("info_output.txt")), text);
    QPlainTextEdit view;
    view.setWindowTitle(QStringLiteral("orben-client --info"));
    view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view.setPlainText(QStringLiteral("$ orben-client --info\n") + QString::fromLocal8Bit(text));
    view.resize(900, 600);
    view.show();
    s.shoot(QStringLiteral("msg_info_output"));
}

void shoot_messages(QWidget* login, const QString& out, BoxShots& boxes, Shooter& s) {
    boxes.wait_for(QStringLiteral("msg_config_problems"), 10000);
    login_host_does_not_answer(login, boxes, s);
    login->hide();
    session_manager_silent(s);
    tessik_failures(login, boxes, s);
    tessik_projects_refused(login, s);
    transfer_disk_full(s);
    info_output(out, s);
}

} // namespace

int main(int argc, char** argv) {
    orben::install_log_format();
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (!site::inside()) {
        std::fprintf(stderr, "orben_messages: not inside the simulated site: run it through tests/site/run-site\n");
        return 77;
    }
    const qsizetype at = args.indexOf(QStringLiteral("--out"));
    const QString out = QDir(at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QStringLiteral(".")).absolutePath();
    QDir().mkpath(out);
    if (!install_known_hosts())
        std::fprintf(stderr, "orben_messages: no known_hosts copied\n");
    QTemporaryDir client_copy;
    qputenv("ORBEN_CLIENT_DIRECTORY", QFile::encodeName(broken_client_copy(client_copy)));
    // The SPICE viewer stand-in, so that Connect gets as far as the console.
    qputenv("PATH", ORBEN_SOURCE_DIR "/tests/site/bin:" + qgetenv("PATH"));
    qputenv("ORBEN_VIEWER_RECORD", QFile::encodeName(client_copy.filePath(QStringLiteral("viewer.record"))));
    Shooter shooter(out, QStringLiteral("%1"), QStringLiteral("orben_messages"));
    BoxShots boxes(shooter);
    boxes.want(QStringLiteral("The configuration has problems"), QStringLiteral("msg_config_problems"));
    // The system-use notice of a login is agreed to.
    QTimer terms;
    QObject::connect(&terms, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->objectName() == QLatin1String("FedTermsDialog"))
            if (auto* agree = child<QAbstractButton>(modal, "pushButton_agree"))
                agree->click();
    });
    terms.start(100);
    try {
        std::unique_ptr<OrbenClient> client =
            start_client({QStringLiteral("orben-client"), QStringLiteral("-l"), QStringLiteral("WARNING"),
                          QStringLiteral("-c"), QStringLiteral("vpn")},
                         app);
        // Runs first in the client's event loop, where the start-up box then shows.
        QTimer::singleShot(0, &app, [&] {
            shoot_messages(client->login(), out, boxes, shooter);
            client->login()->close();
            app.exit(shooter.failed() ? 1 : 0);
        });
        return client->start(app);
    } catch (const StartupExit& e) {
        std::fprintf(stderr, "orben_messages: start-up ended with status %d\n", e.code);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orben_messages: %s\n", e.what());
    }
    return 1;
}
