// The per-user settings store: version-prefixed keys, defaults, clearing.
#include "client/app/orben_client.h"
#include "client/platform/find_exe.h"
#include "client/version.h"
#include "client/widgets/common/settings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;

namespace {
// Checks the Settings store from two sides: through its own getters and setters, and through a
// second QSettings handle on the same organization and application name. That handle shows which
// keys were really written and plants entries as another version or an earlier run would have left
// them. Settings writes behind, so a test flushes or destroys the store before it looks for
// written values; planted values are synced before the store that should read them is created. The
// store is emptied before each test, so none depends on another. Returning the handle by value
// works although QSettings cannot be copied, since C++17 builds it directly in the caller.
QSettings raw() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "veltrane", "pallix_client"); }
} // namespace

class TestStartupSettings : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // Every Settings here is given pointers to these two objects. As members of the test object
    // they outlive all the stores made in the test functions.
    TomlCfg m_cfg;
    ConfigurationManager m_manager{Options{}, 0, "1.2.3.4", TomlCfg{}};

private slots:
    // Has to come before the first QSettings is made, since Qt works out the user's configuration
    // directory once and keeps it.
    void initTestCase() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path())); }
    // Qt Test calls this before each test function and again before each data row, so a row of
    // termsAsText cannot see the value of the row before. clear() removes the keys of all
    // versions, and sync() carries that to the store at once.
    void init() {
        QSettings s = raw();
        s.clear();
        s.sync();
    }

    // With an empty store, username and config report absence as nullopt, while the port and host
    // getters give an empty string and the terms count as not agreed.
    void absentValues() {
        Settings s(&m_manager, &m_cfg);
        QCOMPARE(s.username(), std::nullopt);
        QCOMPARE(s.terms_conds(), false);
        QCOMPARE(s.local_port(), QString());
        QCOMPARE(s.remote_host(), QString());
        QCOMPARE(s.remote_port(), QString());
        QCOMPARE(s.config(), std::nullopt);
        // Tests keep the store out of the user's own: on POSIX in the test's XDG_CONFIG_HOME;
        // Windows keeps it in the registry, under the user's key.
        if (current_platform() == Platform::WINDOWS)
            QCOMPARE(s.fileName(), QString("\\HKEY_CURRENT_USER\\Software\\veltrane\\pallix_client"));
        else
            QVERIFY(s.fileName().startsWith(m_home.path()));
    }

    void versionPrefixedKeys() {
        Settings s(&m_manager, &m_cfg);
        s.set_username("alice");
        s.set_terms_conds(true);
        QCOMPARE(s.username(), std::optional<QString>("alice")); // at once, from memory
        s.flush();                                               // written behind
        QSettings r = raw();
        QCOMPARE(r.value(program_version() + ":username").toString(), QString("alice"));
        QCOMPARE(r.value(program_version() + ":terms_conds").toBool(), true);
        // Another version's name is put beside the current one; the store opened below must still
        // answer alice, not bob.
        r.setValue("0.0.0-other:username", "bob");
        r.setValue(program_version() + ":local_port", "5901");
        r.setValue(program_version() + ":remote_host", "node7");
        r.setValue(program_version() + ":remote_port", "22");
        r.sync();
        // A new store is needed to read the planted port and host, which are planted and read as
        // text, such as "5901".
        Settings again(&m_manager, &m_cfg);
        QCOMPARE(again.username(), std::optional<QString>("alice"));
        QCOMPARE(again.local_port(), QString("5901"));
        QCOMPARE(again.remote_host(), QString("node7"));
        QCOMPARE(again.remote_port(), QString("22"));
    }

    // Changes are written behind, in order, and all of them are on disk once the store is
    // gone (as at the end of a run), without anyone asking for it.
    void changesOnDiskWhenStoreGoes() {
        {
            // The inner block matters: the store is destroyed at its closing brace, and raw() is
            // opened only after that.
            Settings s(&m_manager, &m_cfg);
            // Three writes to one key show that order is kept. If they were applied out of order,
            // alice or bob could be left instead of carol.
            for (const char* name : {"alice", "bob", "carol"})
                s.set_username(name);
            s.set_config("lab");
            s.set_terms_conds(true);
        }
        QSettings r = raw();
        QCOMPARE(r.value(program_version() + ":username").toString(), QString("carol"));
        QCOMPARE(r.value(program_version() + ":config").toString(), QString("lab"));
        QCOMPARE(r.value(program_version() + ":terms_conds").toBool(), true);
        // A later store reads what the earlier one wrote.
        QCOMPARE(Settings(&m_manager, &m_cfg).username(), std::optional<QString>("carol"));
    }

    void otherVersionInvisible() {
        QSettings r = raw();
        r.setValue("0.0.0-other:username", "bob");
        r.setValue("0.0.0-other:terms_conds", true);
        r.sync();
        Settings s(&m_manager, &m_cfg);
        QCOMPARE(s.username(), std::nullopt);
        QCOMPARE(s.terms_conds(), false);
    }

    // The rows agree with QVariant::toBool, where the texts "false" and "0" and the empty text are
    // false and other text is true.
    void termsAsText_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("agreed");
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("text true") << QVariant("true") << true;
        QTest::newRow("text false") << QVariant("false") << false;
        QTest::newRow("text 1") << QVariant("1") << true;
        QTest::newRow("text 0") << QVariant("0") << false;
        QTest::newRow("text empty") << QVariant("") << false;
    }
    void termsAsText() {
        QFETCH(QVariant, stored);
        QFETCH(bool, agreed);
        QSettings r = raw();
        r.setValue(program_version() + ":terms_conds", stored);
        r.sync();
        QCOMPARE(Settings(&m_manager, &m_cfg).terms_conds(), agreed);
    }

    // Nothing is flushed between set_username and clear_settings, so the change to alice may still
    // be waiting when the clearing starts and must not turn up afterwards. The keys are read right
    // after the call, so clearing has to have reached the store by the time it returns. The last
    // line checks that the value held in memory is gone too.
    void clearRemovesEveryVersion() {
        Settings s(&m_manager, &m_cfg);
        s.set_username("alice");
        {
            QSettings r = raw();
            r.setValue("0.0.0-other:username", "bob");
            r.sync();
        }
        s.clear_settings();
        QVERIFY(raw().allKeys().isEmpty());
        QCOMPARE(s.username(), std::nullopt);
    }

    void initialUsername_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");  // "<none>" = nothing stored
        QTest::addColumn<QString>("initial"); // "<none>" = no username
        QTest::newRow("given wins over stored") << "alice"
                                                << "bob"
                                                << "alice";
        QTest::newRow("stored") << ""
                                << "bob"
                                << "bob";
        QTest::newRow("neither") << ""
                                 << "<none>"
                                 << "<none>";
        QTest::newRow("given only") << "carol"
                                    << "<none>"
                                    << "carol";
    }
    // An empty name in the options counts as not given, so the "stored" row falls back to bob.
    void initialUsername() {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        QFETCH(QString, initial);
        Settings s(&m_manager, &m_cfg);
        // For the marker nothing is set, which leaves the key absent; that is a different case
        // from storing an empty name.
        if (stored != "<none>")
            s.set_username(stored);
        Options o;
        o.username = given;
        // value_or turns a missing result into the marker, so an empty string returned in place of
        // nullopt would fail the "neither" row.
        QCOMPARE(find_initial_username(o, s).value_or("<none>"), initial);
    }

    // Only the name of a configuration is stored; get_configuration looks up the entry belonging
    // to it for the given system. The result may be empty, so it is verified before its fields are
    // read.
    void storedConfiguration() {
        Settings s(&m_manager, &m_cfg);
        s.set_config("vpn");
        const auto c = s.get_configuration(ClientSystem::PALLIX);
        QVERIFY(c);
        QCOMPARE(c->display_name, QString("vpn"));
        QCOMPARE(c->serverAddressTxt, QString("10.1.20.10"));
    }
};

// No widget is created here, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestStartupSettings)
#include "test_startup_settings.moc"
