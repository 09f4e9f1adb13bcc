// A translation can be added without touching the code: with a translator installed that
// marks every text it is asked for, every text the windows show carries the mark, and the
// counted texts take their plural forms from the translation.
#include "client/cloud/manager.h"
#include "client/connection/desktop/txt_manager.h"
#include "client/connection/desktop/vnc_manager.h"
#include "client/connection/hpcclient.h"
#include "client/counted_text.h"
#include "client/file_transfer/window/properties_dialog.h"
#include "client/key/monitor.h"
#include "client/key/scripted.h"
#include "client/logging.h"
#include "client/widgets/cloud/spice.h"
#include "client/widgets/cloud/tessik.h"
#include "client/widgets/cluster/pallix.h"
#include "client/widgets/cluster/zorvin.h"
#include "client/widgets/common/settings.h"
#include "client/widgets/dialogs/about.h"
#include "client/widgets/dialogs/change_pwd.h"
#include "client/widgets/dialogs/forward_port.h"
#include "client/widgets/dialogs/share_vnc.h"
#include "client/widgets/dialogs/terms.h"
#include "client/widgets/login/login.h"
#include "tests/support/translation_walk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace orben;
using test::MarkingTranslator;

namespace {

// A cluster that lists nothing: the window needs no network.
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
    LoginInfo login_info() const override { return {"carol", "not-a-real-password"}; }
    CommandResult run(const QString&, const OrderedEnv&) override { return {}; }
    void forward(int, const QString&, int) override {}
    int free_port() override { return 0; }
    CommandResult read_console_list(int) override { return {}; }
};

std::shared_ptr<HpcConnection> offline_connection() {
    ConnectionInfo info{LoginInfo{"alice", "not-a-real-password"}, "1001", "login1", "10.1.20.5", 10080, 10022};
    return std::make_shared<HpcConnection>(nullptr, info, nullptr);
}

void write_file(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The login window with a key present and the site files of the test's client directory.
struct LoginFixture {
    LoginFixture() {
        key = std::make_shared<ScriptedKeyBackend>(QList<qint64>{4711});
        monitor = std::make_unique<YubikeyMonitor>(YubikeyInterface(key), std::chrono::milliseconds(10),
                                                   std::chrono::milliseconds(10));
        manager = std::make_unique<ConfigurationManager>(Options{}, 0, QStringLiteral("127.0.0.1"), toml);
        settings = std::make_unique<Settings>(manager.get(), &toml);
        settings->clear_settings();
        monitor->start();
        if (!QTest::qWaitFor([this] { return monitor->yk_inserted(); }))
            qFatal("the scripted key was not seen");
        LoginEnvironment env;
        env.capslock = [] { return false; };
        login = std::make_unique<Login>(LoginInfo{}, settings.get(), manager.get(), monitor.get(), env);
    }
    TomlCfg toml;
    std::shared_ptr<ScriptedKeyBackend> key;
    std::unique_ptr<YubikeyMonitor> monitor;
    std::unique_ptr<ConfigurationManager> manager;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Login> login;
};

struct Built {
    std::shared_ptr<void> keep; // owns the window and what it needs
    QWidget* window = nullptr;
    QStringList data; // object names of widgets that show data, not texts
};
using Builder = std::function<Built()>;

template <class W, class... Args>
Built own(Args&&... args) {
    auto w = std::make_shared<W>(std::forward<Args>(args)...);
    return {w, w.get(), {}};
}

template <class Cluster>
Built cluster_window() {
    auto conn = offline_connection();
    auto txt = std::make_shared<TxtManager>(conn->login_info(), conn->sshLocalPort(), QString());
    Built b = own<Cluster>(conn, txt, std::make_shared<QuietVnc>(conn), nullptr);
    b.data = {QStringLiteral("label")}; // the heading: the system's name
    return b;
}

Built tessik_window() {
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
    return {parts, parts->window.get(), {}};
}

Built properties_dialog() {
    FileProperties p;
    p.name = QStringLiteral("notes.txt");
    p.path = QStringLiteral("/home/alice/notes.txt");
    p.kind = QStringLiteral("File");
    p.size = 1200;
    p.mode = 0640;
    p.owner = p.group = QStringLiteral("alice");
    Built b = own<PropertiesDialog>(p, QStringLiteral("Pallix"));
    // What the entry is: its name, path, kind (from file_properties), owner and group.
    b.data = {QStringLiteral("name_value"), QStringLiteral("path_value"), QStringLiteral("kind_value"),
              QStringLiteral("owner_value"), QStringLiteral("group_value")};
    return b;
}

QMap<QString, Builder> builders() {
    return {
        {"login",
         [] {
             auto f = std::make_shared<LoginFixture>();
             return Built{f, f->login.get(), {}};
         }},
        {"pallix", cluster_window<Pallix>},
        {"zorvin", cluster_window<Zorvin>},
        {"about", [] { return own<AboutDialog>(); }},
        {"notice", [] { return own<FedTermsDialog>(); }},
        {"change password",
         [] {
             Built b = own<ChangePasswordDialog>(nullptr, QStringLiteral("old"), QStringLiteral("Expired"));
             b.data = {QStringLiteral("label_prompt")}; // the system's own prompt
             return b;
         }},
        {"share",
         [] {
             return own<ShareDialog>(nullptr, QList<UserShareInfo>{{"bob", "Bob B", ShareType::NONE}});
         }},
        {"forward port", [] { return own<ForwardPortDialog>(nullptr, offline_connection(), nullptr); }},
        {"tessik", tessik_window},
        {"properties", properties_dialog},
    };
}

// Gives "file" and "files" the plural forms of a made-up language: one, few (2-4), many.
class PluralTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* source, const char*, int n) const override {
        if (QLatin1String(source) != QLatin1String("Downloaded %n file(s)"))
            return {};
        return n == 1 ? QStringLiteral("one %n") : n < 5 ? QStringLiteral("few %n") : QStringLiteral("many %n");
    }
};

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT
    QTemporaryDir m_client;

private slots:
    void initTestCase() {
        set_loglevel(LogLevel::ERROR);
        QDir root(m_client.path());
        root.mkpath(QStringLiteral("configs"));
        for (const char* system : {"pallix", "tessik", "zorvin"})
            write_file(root.filePath(QStringLiteral("configs/%1.yaml").arg(QLatin1String(system))),
                       "office:\n  serverAddressTxt: 127.0.0.1\n");
        QVERIFY(QFile::link(QStringLiteral(ORBEN_SOURCE_DIR "/client/images"), root.filePath("images")));
        QVERIFY(QFile::copy(QStringLiteral(ORBEN_SOURCE_DIR "/client/configs/installation.toml"),
                            root.filePath("configs/installation.toml")));
        qputenv("ORBEN_CLIENT_DIRECTORY", m_client.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
    }

    void everyTextIsTranslated_data() {
        QTest::addColumn<QString>("window");
        for (const QString& name : builders().keys())
            QTest::newRow(qPrintable(name)) << name;
    }
    void everyTextIsTranslated() {
        QFETCH(QString, window);
        MarkingTranslator marking;
        QVERIFY(QCoreApplication::installTranslator(&marking));
        const Built built = builders().value(window)();
        const QStringList missed = test::untranslated_texts(built.window, built.data);
        QCoreApplication::removeTranslator(&marking);
        QVERIFY2(missed.isEmpty(), qPrintable(window + ":\n  " + missed.join(QStringLiteral("\n  "))));
    }

    // Without a translation the English source reads right; with one, each count gets the
    // form the translation gives it.
    void countsTakeTheirPluralForms_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("translated");
        QTest::newRow("1") << 1 << "Downloaded 1 file"
                           << "one 1";
        QTest::newRow("3") << 3 << "Downloaded 3 files"
                           << "few 3";
        QTest::newRow("7") << 7 << "Downloaded 7 files"
                           << "many 7";
    }
    void countsTakeTheirPluralForms() {
        QFETCH(int, n);
        const char* text = QT_TRANSLATE_N_NOOP("TransferOutcome", "Downloaded %n file(s)");
        QTEST(counted("TransferOutcome", text, n), "english");
        PluralTranslator plural;
        QVERIFY(QCoreApplication::installTranslator(&plural));
        const QString translated = counted("TransferOutcome", text, n);
        QCoreApplication::removeTranslator(&plural);
        QTEST(translated, "translated");
    }
};

QTEST_MAIN(TestTranslations)
#include "test_translations.moc"
