#include "tests/support/window_builders.h"
#include "tests/support/copy_folder.h"

#include "client/cloud/manager.h"
#include "client/connection/desktop/txt_manager.h"
#include "client/connection/desktop/vnc_manager.h"
#include "client/connection/hpcclient.h"
#include "client/file_transfer/window/properties_dialog.h"
#include "client/widgets/cloud/spice.h"
#include "client/widgets/cloud/tessik.h"
#include "client/widgets/cluster/pallix.h"
#include "client/widgets/cluster/zorvin.h"
#include "client/widgets/dialogs/about.h"
#include "client/widgets/dialogs/change_pwd.h"
#include "client/widgets/dialogs/forward_port.h"
#include "client/widgets/dialogs/share_vnc.h"
#include "client/widgets/dialogs/terms.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace orben::test {

namespace {

// A cluster that lists nothing: the window needs no network to be walked.
class QuietVnc : public VncManager {
public:
    explicit QuietVnc(std::shared_ptr<HpcConnection> c) : VncManager(std::move(c), {}, Listing::LATER) {}
    void refresh() override {}
    QList<SessionPtr> sessions() const override { return {}; }
    UserMap users() const override { return {}; }
};

// A cloud that is never asked: the window is walked before any list is read.
class QuietCloud : public CloudLink {
public:
    // The user name and password are made up; the remaining overrides do nothing or return empty
    // or zero values.
    LoginInfo login_info() const override { return {"carol", "not-a-real-password"}; }
    CommandResult run(const QString&, const OrderedEnv&) override { return {}; }
    void forward(int, const QString&, int) override {}
    int free_port() override { return 0; }
    CommandResult read_console_list(int) override { return {}; }
};

// The same fixed account and ports each time, with null for the other two arguments. Each call
// makes a separate connection object, so parts that belong together must be given the same one.
std::shared_ptr<HpcConnection> offline_connection() {
    ConnectionInfo info{LoginInfo{"alice", "not-a-real-password"}, "1001", "login1", "10.1.20.5", 10080, 10022};
    return std::make_shared<HpcConnection>(nullptr, info, nullptr);
}

// Ends the test program on failure, a short write included, because a window built on missing
// files would give misleading results. The folder must exist already.
void write_file(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}

// For windows that need nothing else kept alive by the caller. The shared pointer deletes the
// window, so it must not have a Qt parent that would delete it too.
template <class W, class... Args>
Built own(Args&&... args) {
    auto w = std::make_shared<W>(std::forward<Args>(args)...);
    return {w, w.get()};
}

// The owner is the whole fixture, not just the login window, because Login is given plain pointers
// to the fixture's settings, manager and monitor.
Built login_window() {
    auto f = std::make_shared<LoginFixture>();
    return {f, f->login.get()};
}

// The text manager, the VNC manager and the window share one connection. The cluster type is the
// only difference, so cluster_window<Pallix> and cluster_window<Zorvin> can go into the map as
// plain functions.
template <class Cluster>
Built cluster_window() {
    auto conn = offline_connection();
    auto txt = std::make_shared<TxtManager>(conn->login_info(), conn->sshLocalPort(), QString());
    return own<Cluster>(conn, txt, std::make_shared<QuietVnc>(conn), nullptr);
}

Built tessik_window() {
    // Members are destroyed in reverse order, so the window goes before the parent widget whose
    // address the SpiceManager was given. Swapping the two would reverse that.
    struct Parts {
        QWidget parent; // owns the manager's boxes
        std::unique_ptr<Tessik> window;
    };
    auto parts = std::make_shared<Parts>();
    auto conn = offline_connection();
    auto spice = std::make_shared<SpiceManager>(&parts->parent, conn, nullptr, std::make_shared<QuietCloud>(),
                                                LocalPorts{40001, 40002});
    auto txt = std::make_shared<TxtManager>(conn->login_info(), 2222, QString());
    parts->window = std::make_unique<Tessik>(conn, spice, txt);
    return {parts, parts->window.get()};
}

Built properties_dialog() {
    FileProperties p;
    p.name = QStringLiteral("notes.txt");
    p.path = QStringLiteral("/home/alice/notes.txt");
    p.kind = QStringLiteral("File");
    p.size = 1200;
    // Octal: the owner may read and write, the group may read, others have no access.
    p.mode = 0640;
    p.owner = p.group = QStringLiteral("alice");
    return own<PropertiesDialog>(p, QStringLiteral("Pallix"));
}

} // namespace

// Meant for a fresh folder: QFile::copy does not overwrite, so a second call on the same one ends
// the program. The folder must outlive the code that uses the two variables, since they keep
// pointing into it.
void prepare_client_directory(const QTemporaryDir& dir) {
    QDir root(dir.path());
    // Made first, because neither write_file nor QFile::copy creates a missing folder.
    root.mkpath(QStringLiteral("configs"));
    for (const char* system : {"pallix", "tessik", "zorvin"})
        write_file(root.filePath(QStringLiteral("configs/%1.yaml").arg(QLatin1String(system))),
                   "office:\n  serverAddressTxt: 127.0.0.1\n");
    if (!copy_folder_files(QStringLiteral(ORBEN_SOURCE_DIR "/client/images"), root.filePath("images")) ||
        !QFile::copy(QStringLiteral(ORBEN_SOURCE_DIR "/client/configs/installation.toml"),
                     root.filePath("configs/installation.toml")))
        qFatal("cannot lay out the client directory in %s", qPrintable(dir.path()));
    qputenv("ORBEN_CLIENT_DIRECTORY", dir.path().toUtf8());
    // "config" is a different folder from "configs" above; it keeps the user's own configuration
    // out of the test.
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
}

// The order matters: the settings need the manager, and Login needs the settings, the manager and
// a monitor that has already seen the key. The manager and the settings work on the same toml
// object.
LoginFixture::LoginFixture() {
    key = std::make_shared<ScriptedKeyBackend>(QList<qint64>{4711});
    monitor = std::make_unique<YubikeyMonitor>(YubikeyInterface(key), std::chrono::milliseconds(10),
                                               std::chrono::milliseconds(10));
    manager = std::make_unique<ConfigurationManager>(Options{}, 0, QStringLiteral("127.0.0.1"), toml);
    settings = std::make_unique<Settings>(manager.get(), &toml);
    // Emptied before Login is built, so that it does not start from values left by an earlier run.
    settings->clear_settings();
    monitor->start();
    // qWaitFor keeps the event loop running while it waits, up to its default of 5 seconds.
    // Without this wait the login window could be built before the key is reported.
    if (!QTest::qWaitFor([this] { return monitor->yk_inserted(); }))
        qFatal("the scripted key was not seen");
    LoginEnvironment env;
    // A fixed answer, so the state of the real keyboard cannot change what the window shows.
    env.capslock = [] { return false; };
    login = std::make_unique<Login>(LoginInfo{}, settings.get(), manager.get(), monitor.get(), env);
}

// Nothing is built until a builder is called, so the map itself needs no QApplication, but calling
// a builder does. QMap iterates in key order: "about" comes first, whatever the order here.
QMap<QString, Builder> window_builders() {
    return {
        {"login", login_window},
        {"about", [] { return own<AboutDialog>(); }},
        {"notice", [] { return own<FedTermsDialog>(); }},
        {"change password",
         [] { return own<ChangePasswordDialog>(nullptr, QStringLiteral("old"), QStringLiteral("Expired")); }},
        {"share",
         [] {
             // One user with nothing shared yet, so the dialog has an entry to show.
             return own<ShareDialog>(nullptr, QList<UserShareInfo>{{"bob", "Bob B", ShareType::NONE}});
         }},
        {"forward port", [] { return own<ForwardPortDialog>(nullptr, offline_connection(), nullptr); }},
        {"pallix", cluster_window<Pallix>},
        {"zorvin", cluster_window<Zorvin>},
        {"tessik", tessik_window},
        {"properties", properties_dialog},
    };
}

} // namespace orben::test
