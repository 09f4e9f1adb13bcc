// Pictures of every window as it opens on one screen: the login window, the dialogs, and,
// logged in on the simulated site, the Pallix, Zorvin and Tessik windows and the file
// transfer window. Each picture is the whole X screen, so it shows whether the window fits.
// Usage: orben_screens --out DIR --tag 1366x768_s2   (inside tests/site/run-site, on Xvfb)
// Writes DIR/screen_<window>_<tag>.png. Exit status: 0 when every picture was taken, 1
// otherwise, 77 outside the simulated site. scripts/screenshots runs it for each screen.
#include "client/app/orben_client.h"
#include "client/connection/desktop/session_types.h"
#include "client/logging.h"
#include "client/startup.h"
#include "client/widgets/common/message.h"
#include "client/widgets/dialogs/about.h"
#include "client/widgets/dialogs/change_pwd.h"
#include "client/widgets/dialogs/share_vnc.h"
#include "client/widgets/dialogs/terms.h"
#include "tests/demo/screen_shooter.h"
#include "tests/demo/tour_gui.h"
#include "tests/support/site.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace {

using namespace orben::tour;
namespace site = orben::test::site;

QString option_value(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

// Logs alice in to a system from the login window; the system's window, or nullptr.
QWidget* log_in(QWidget* login, const char* button, const QString& window) {
    auto* user = child<QLineEdit>(login, "line_edit_usr_name");
    auto* password = child<QLineEdit>(login, "line_edit_usr_pswd");
    auto* go = child<QAbstractButton>(login, button);
    if (!user || !password || !go)
        return nullptr;
    user->setText(QString::fromLatin1(site::ALICE.name));
    password->setText(QString::fromUtf8(site::ALICE.password));
    if (!wait_until([&] { return go->isEnabled(); }, 15000))
        return nullptr;
    go->click();
    password->clear();
    wait_until([&] { return visible_window(window) != nullptr; }, 90000);
    QWidget* w = visible_window(window);
    wait_until([] { return false; }, 1500); // let it fill its tables
    return w;
}

void shoot_everything(QWidget* login, Shooter& s) {
    s.shoot(QStringLiteral("login"));
    s.shoot_dialog(new orben::FedTermsDialog(login), QStringLiteral("terms"));
    s.shoot_dialog(new orben::AboutDialog(login), QStringLiteral("about"));
    s.shoot_dialog(new orben::ChangePasswordDialog(login, QString(), QStringLiteral("Your password has expired.")),
                   QStringLiteral("change_password"));
    s.shoot_dialog(new orben::ShareDialog(
                       login, {{QStringLiteral("bob"), QStringLiteral("Bob Builder"), orben::ShareType::FULL},
                               {QStringLiteral("carol"), QStringLiteral("Carol Singer"), orben::ShareType::NONE}}),
                   QStringLiteral("share"));

    QWidget* pallix = log_in(login, "btn_login_pallix", QStringLiteral("Pallix"));
    if (!pallix)
        return s.missing(QStringLiteral("no Pallix window"));
    s.shoot(QStringLiteral("pallix"));
    auto alive = std::make_shared<bool>(true);
    on_modal_named(QStringLiteral("ForwardPortDialog"), alive, [&s](QWidget* dialog) {
        s.shoot(QStringLiteral("forward_port"));
        dialog->close();
    });
    if (auto* forward = child<QAbstractButton>(pallix, "pushButton_forward_port"))
        forward->click(); // returns once the dialog above is closed
    *alive = false;
    if (auto* transfer = child<QAbstractButton>(pallix, "btn_file_transfer_hpc")) {
        transfer->click();
        if (wait_until([] { return window_with_child(QStringLiteral("upload_btn")) != nullptr; }, 20000)) {
            wait_until([] { return false; }, 1500); // the remote listing
            s.shoot(QStringLiteral("file_transfer"));
            window_with_child(QStringLiteral("upload_btn"))->hide();
        } else {
            s.missing(QStringLiteral("no file transfer window"));
        }
    }
    pallix->hide();

    if (QWidget* zorvin = log_in(login, "btn_login_zorvin", QStringLiteral("Zorvin"))) {
        s.shoot(QStringLiteral("zorvin"));
        zorvin->hide();
    } else {
        s.missing(QStringLiteral("no Zorvin window"));
    }
    if (log_in(login, "btn_login_tessik", QStringLiteral("Tessik")))
        s.shoot(QStringLiteral("tessik"));
    else
        s.missing(QStringLiteral("no Tessik window"));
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
        std::fprintf(stderr, "orben_screens: not inside the simulated site: run it through tests/site/run-site\n");
        return 77;
    }
    const QString out = QDir(option_value(args, QStringLiteral("--out"), QStringLiteral("."))).absolutePath();
    const QString tag = option_value(args, QStringLiteral("--tag"), QStringLiteral("screen"));
    QDir().mkpath(out);
    if (!install_known_hosts())
        std::fprintf(stderr, "orben_screens: no known_hosts copied\n");
    // Question boxes (a host key, a notice) take their default answer; the system-use notice
    // of the first login is agreed to.
    orben::set_message_hook([](QMessageBox& box) -> std::optional<QMessageBox::StandardButton> {
        return box.defaultButton() ? box.standardButton(box.defaultButton()) : QMessageBox::Ok;
    });
    QTimer terms;
    QObject::connect(&terms, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->objectName() == QLatin1String("FedTermsDialog"))
            if (auto* agree = child<QAbstractButton>(modal, "pushButton_agree"))
                agree->click();
    });
    terms.start(100);
    try {
        std::unique_ptr<orben::OrbenClient> client =
            orben::start_client({QStringLiteral("orben-client"), QStringLiteral("-l"), QStringLiteral("WARNING"),
                                 QStringLiteral("-c"), QStringLiteral("vpn")},
                                app);
        QWidget* login = client->login();
        if (!login)
            return 1;
        login->show();
        Shooter shooter(out, QStringLiteral("screen_%1_") + tag, QStringLiteral("orben_screens"));
        shoot_everything(login, shooter);
        login->close();
        orben::set_message_hook({});
        return shooter.failed() ? 1 : 0;
    } catch (const orben::StartupExit& e) {
        std::fprintf(stderr, "orben_screens: start-up ended with status %d\n", e.code);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orben_screens: %s\n", e.what());
    }
    return 1;
}
