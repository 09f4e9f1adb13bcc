// Site configuration: the guess, the resolution order, the local file and its template.
#include "client/config.h"
#include "client/config_problems.h"
#include "client/installation.h"
#include "client/constants.h"
#include "client/network/externalIP.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;

namespace {

// Each entry serves one case of resolve_data: a complete one, a port given as text, no port, an
// external address that is empty or null, an entry without values, and a port that is no number.
// siteFileOrder compares the names in this order, so a new entry must be added there too.
const char* kSite = R"(alpha:
  serverAddressTxt: 10.0.0.1
  serverPort: 1111
  externalAddress: 9.9.9.9
textport:
  serverAddressTxt: 10.0.0.2
  serverPort: "2222"
noport:
  serverAddressTxt: 10.0.0.3
emptyext:
  serverAddressTxt: 10.0.0.4
  externalAddress: ""
nullext:
  serverAddressTxt: 10.0.0.5
  externalAddress:
bare:
badport:
  serverAddressTxt: 10.0.0.6
  serverPort: abc
)";

// Makes the parent directories, which the configs/ files need, and replaces an existing file as a
// whole. The data is on disk when the function returns, since the QFile closes on leaving it.
void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Puts a result on one line so that a data row can hold it: name, time offset, external address,
// server address, port. "-" stands for no port and "none" for no configuration, which keeps both
// apart from port 0 and from empty addresses.
QString describe(const std::optional<Configuration>& c) {
    if (!c)
        return "none";
    return QStringList{c->display_name, QString::number(c->timeOffset), c->externalAddress, c->serverAddressTxt,
                       c->serverPort ? QString::number(*c->serverPort) : "-"}
        .join('|');
}

// Keeps the order in which the configurations come, since the tests compare order as well as
// content.
QStringList names(const SiteConfigs& configs) {
    QStringList out;
    for (const auto& c : configs)
        out << c.first;
    return out;
}

// The twelve names that the address rows of guess_data yield, and "external" for the rest.
// shippedSiteFiles compares this list in order with the shipped files, so a name added to those
// files has to be added here at the same place.
const QStringList kGuessNames = {"ost_research",
                                 "vey_research",
                                 "lun_research",
                                 "ost_scientific",
                                 "vey_scientific",
                                 "lun_scientific",
                                 "ost_admin",
                                 "vey_admin",
                                 "lun_admin",
                                 "vpn",
                                 "lun_foreign_national",
                                 "ost_foreign_national",
                                 "external"};

} // namespace

// The tests call the configuration functions directly and compare their results as text.
// ORBEN_CLIENT_DIRECTORY points them to a temporary client directory with one good and two broken
// site files. Local files go to a directory of their own in each test, so nothing depends on the
// settings of the machine, except where guessWhenNoName asks for its addresses.
class TestConfig : public QObject {
    Q_OBJECT
    QTemporaryDir m_client;

private slots:
    // Written once for the whole run, so a test that changes one of these files must put it back.
    // The Zorvin file is valid YAML but a list, and the Tessik file does not parse;
    // unreadableSiteFiles uses these two.
    void initTestCase() {
        write(m_client.filePath("configs/pallix.yaml"), kSite);
        write(m_client.filePath("configs/zorvin.yaml"), "- not\n- a mapping\n");
        write(m_client.filePath("configs/tessik.yaml"), "key: [unclosed\n");
    }
    // Runs before every test and data row. It therefore also sets the variable again after
    // shippedSiteFiles, which removes it in its body.
    void init() { qputenv("ORBEN_CLIENT_DIRECTORY", QFile::encodeName(m_client.path())); }
    void cleanup() { qunsetenv("ORBEN_CLIENT_DIRECTORY"); }

    void guess_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("name");
        QTest::newRow("row 1") << QStringList{"10.50.3.4"} << "ost_research";
        QTest::newRow("row 2") << QStringList{"10.60.0.1"} << "vey_research";
        QTest::newRow("row 3") << QStringList{"10.70.0.1"} << "lun_research";
        QTest::newRow("row 4") << QStringList{"10.170.0.1"} << "ost_scientific";
        QTest::newRow("row 5") << QStringList{"10.168.160.5"} << "vey_scientific";
        QTest::newRow("row 6") << QStringList{"10.169.0.1"} << "lun_scientific";
        QTest::newRow("row 7") << QStringList{"10.55.0.1"} << "ost_admin";
        QTest::newRow("row 8") << QStringList{"10.65.0.1"} << "vey_admin";
        QTest::newRow("row 9") << QStringList{"10.75.0.1"} << "lun_admin";
        QTest::newRow("row 10") << QStringList{"172.20.1.5"} << "vpn";
        QTest::newRow("row 11") << QStringList{"172.17.2.9"} << "lun_foreign_national";
        QTest::newRow("row 12") << QStringList{"172.17.4.9"} << "ost_foreign_national";
        // The rows are tried in their own order against all addresses: 10.50 stands before 172.20,
        // so the second address decides although the first one matches too.
        QTest::newRow("row order, not list order") << QStringList{"172.20.1.5", "10.50.3.4"} << "ost_research";
        QTest::newRow("characters, not octets") << QStringList{"172.17.25.3"} << "lun_foreign_national";
        QTest::newRow("172.17.200") << QStringList{"172.17.200.1"} << "lun_foreign_national";
        QTest::newRow("10.500 has prefix 10.50") << QStringList{"10.500.1.1"} << "ost_research";
        QTest::newRow("10.5 is not 10.50") << QStringList{"10.5.0.1"} << "external";
        QTest::newRow("no address") << QStringList{} << "external";
        QTest::newRow("loopback") << QStringList{"127.0.0.1"} << "external";
        QTest::newRow("ipv6") << QStringList{"fe80::10:50", "::1"} << "external";
    }
    void guess() {
        QFETCH(QStringList, addresses);
        QFETCH(QString, name);
        QCOMPARE(guess_cfgname(addresses), name);
    }

    void resolve_data() {
        // options: "config|server_address|server_port|external_address"; local file text
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("name"); // "<absent>" = not given
        QTest::addColumn<QString>("expected");
        QTest::newRow("site entry") << "|||"
                                    << ""
                                    << "alpha"
                                    << "alpha|7|9.9.9.9|10.0.0.1|1111";
        QTest::newRow("port as text") << "|||"
                                      << ""
                                      << "textport"
                                      << "textport|7|1.2.3.4|10.0.0.2|2222";
        QTest::newRow("no port") << "|||"
                                 << ""
                                 << "noport"
                                 << "noport|7|1.2.3.4|10.0.0.3|62201";
        QTest::newRow("empty external wins") << "|||"
                                             << ""
                                             << "emptyext"
                                             << "emptyext|7||10.0.0.4|62201";
        QTest::newRow("null external wins") << "|||"
                                            << ""
                                            << "nullext"
                                            << "nullext|7||10.0.0.5|62201";
        QTest::newRow("bare entry") << "|||"
                                    << ""
                                    << "bare"
                                    << "bare|7|1.2.3.4||62201";
        // A port that cannot be read gives no port at all. It does not become the default 62201,
        // which is kept for entries without a port.
        QTest::newRow("bad site port") << "|||"
                                       << ""
                                       << "badport"
                                       << "badport|7|1.2.3.4|10.0.0.6|-";
        QTest::newRow("unknown name") << "|||"
                                      << ""
                                      << "nope"
                                      << "none";
        // An empty name is still a name, and no entry has it. The config option "alpha" is not
        // consulted, because it counts only when no name was passed.
        QTest::newRow("empty name given") << "alpha|||"
                                          << ""
                                          << ""
                                          << "none";
        QTest::newRow("--config used") << "textport|||"
                                       << ""
                                       << "<absent>"
                                       << "textport|7|1.2.3.4|10.0.0.2|2222";
        // All three sources give all three values, and the command line wins each time. The next
        // row drops the command line, and the local file wins over the site entry.
        QTest::newRow("command line beats local beats site")
            << "|5.5.5.5|7777|8.8.8.8"
            << "server_address = \"6.6.6.6\"\nserver_port = 4444\nexternal_address = \"4.4.4.4\""
            << "alpha"
            << "alpha|7|8.8.8.8|5.5.5.5|7777";
        QTest::newRow("local beats site")
            << "|||"
            << "server_address = \"6.6.6.6\"\nserver_port = 4444\nexternal_address = \"4.4.4.4\""
            << "alpha"
            << "alpha|7|4.4.4.4|6.6.6.6|4444";
        // In the local file an empty text and port 0 mean "not set", so the values of the alpha
        // entry come through.
        QTest::newRow("empty local values are absent")
            << "|||"
            << "server_address = \"\"\nserver_port = 0\nexternal_address = \"\""
            << "alpha"
            << "alpha|7|9.9.9.9|10.0.0.1|1111";
        // On the command line the port arrives as text, and "0" is not empty. It is taken as given
        // and beats both the local 4444 and the site's 1111.
        QTest::newRow("--server-port 0 is a port") << "||0|"
                                                   << "server_port = 4444"
                                                   << "alpha"
                                                   << "alpha|7|9.9.9.9|10.0.0.1|0";
        QTest::newRow("local text port of digits") << "|||"
                                                   << "server_port = \"3333\""
                                                   << "alpha"
                                                   << "alpha|7|9.9.9.9|10.0.0.1|3333";
        // A local port that is not a number still hides the one of the site entry: the result has
        // no port and not 1111.
        QTest::newRow("local text port unusable") << "|||"
                                                  << "server_port = \"abc\""
                                                  << "alpha"
                                                  << "alpha|7|9.9.9.9|10.0.0.1|-";
        QTest::newRow("custom takes custom values only") << "|5.5.5.5|7777|8.8.8.8"
                                                         << "server_address = \"6.6.6.6\""
                                                         << "Custom"
                                                         << "Custom|7|3.3.3.3|2.2.2.2|99";
        QTest::newRow("--config Custom") << "Custom|||"
                                         << ""
                                         << "<absent>"
                                         << "Custom|7|3.3.3.3|2.2.2.2|99";
    }
    // Each row gets a manager built from its options and local file. The custom address, port and
    // external address are passed for all rows, so the rows with a site name also show that these
    // are ignored there.
    void resolve() {
        QFETCH(QString, options);
        QFETCH(QString, local);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // Each options text needs its three bars, even when all parts are empty, since four parts
        // are read from it by index.
        const QStringList o = options.split('|');
        Options opt;
        opt.config = o[0];
        opt.server_address = o[1];
        opt.server_port = o[2];
        opt.external_address = o[3];
        QTemporaryDir dir;
        write(dir.filePath("orbenclient.toml"), local.toUtf8());
        const ConfigurationManager m(opt, 7, "1.2.3.4", get_cfg_toml(dir.filePath("orbenclient.toml")));
        // "<absent>" becomes nullopt, no name at all, which lets --config decide. An empty text
        // stays a given name.
        const std::optional<QString> n = name == "<absent>" ? std::nullopt : std::optional<QString>(name);
        QCOMPARE(describe(m.get_configuration(ClientSystem::PALLIX, n, "2.2.2.2", 99, "3.3.3.3")), expected);
    }

    void customWithoutValues() {
        const ConfigurationManager m(Options{}, -3, "1.2.3.4", TomlCfg{});
        QCOMPARE(describe(m.get_configuration(ClientSystem::TESSIK, QString("Custom"))), QString("Custom|-3|||-"));
    }

    void guessWhenNoName() {
        Options opt; // no --config: the workstation's own addresses decide
        const ConfigurationManager m(opt, 0, "1.2.3.4", TomlCfg{});
        write(m_client.filePath("configs/pallix.yaml"), QByteArray(kSite) + "\n" +
                                                            guess_cfgname(get_ip_addresses()).toUtf8() +
                                                            ":\n  serverAddressTxt: 10.9.9.9\n");
        const auto c = m.get_configuration();
        // The file is restored before the checks, because a failed check leaves the test at once
        // and the changed file would reach the tests that follow.
        write(m_client.filePath("configs/pallix.yaml"), kSite);
        QVERIFY(c);
        QCOMPARE(c->display_name, guess_cfgname(get_ip_addresses()));
        QCOMPARE(c->serverAddressTxt, QString("10.9.9.9"));
    }

    void unreadableSiteFiles_data() {
        QTest::addColumn<int>("system");
        // The system travels as an int, which a test column can hold without registering the enum
        // as a type.
        QTest::newRow("not a mapping") << int(ClientSystem::ZORVIN);
        QTest::newRow("not YAML") << int(ClientSystem::TESSIK);
    }
    // A file that cannot be used gives an empty list and no exception, and a name looked up in it
    // gives no configuration. A missing file is treated the same way.
    void unreadableSiteFiles() {
        QFETCH(int, system);
        QVERIFY(get_config_files(ClientSystem(system)).empty());
        const ConfigurationManager m(Options{}, 0, "1.2.3.4", TomlCfg{});
        QCOMPARE(describe(m.get_configuration(ClientSystem(system), QString("alpha"))), QString("none"));
        QVERIFY(read_site_file(m_client.filePath("configs/missing.yaml")).empty());
    }

    // A broken site file or an out-of-range value is named with its file and line, what is
    // wrong and what the client does instead.
    void configurationProblems_data() {
        // The line counts from 1. It is 0 when the whole file is wrong and there is no single
        // place to name, as for a list. The last two columns may be parts of the message, since
        // the test looks for them inside it.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("instead");
        QTest::newRow("YAML syntax") << "site.yaml" << QByteArray("alpha:\n  serverPort: 1\n bad: [\n") << 3
                                     << "not valid YAML"
                                     << "Only the Custom network configuration is offered";
        QTest::newRow("not a mapping") << "site.yaml" << QByteArray("- a\n- b\n") << 0
                                       << "is not a list of named network configurations"
                                       << "Only the Custom network configuration is offered";
        // The bad entry is named by the line it stands on, the third, and only beta is dropped. A
        // broken file as a whole leaves nothing but Custom.
        QTest::newRow("entry not a mapping")
            << "site.yaml" << QByteArray("alpha:\n  serverPort: 1\nbeta: 7\n") << 3 << "entry beta is not a mapping"
            << "beta is not offered";
        QTest::newRow("port too large") << "site.yaml" << QByteArray("alpha:\n  serverPort: 99999\n") << 2
                                        << "serverPort 99999 of alpha is not a port (1-65535)"
                                        << "A login with alpha is refused until it is corrected";
        QTest::newRow("port negative") << "site.yaml" << QByteArray("alpha:\n  serverPort: -5\n") << 2
                                       << "serverPort -5 of alpha is not a port"
                                       << "refused until it is corrected";
        QTest::newRow("port text") << "site.yaml" << QByteArray("alpha:\n  serverPort: abc\n") << 2
                                   << "serverPort abc of alpha is not a port"
                                   << "refused until it is corrected";
        QTest::newRow("local port too large") << "orbenclient.toml" << QByteArray("# c\nserver_port = 70000\n") << 2
                                              << "server_port = 70000 is not a port (1-65535)"
                                              << "A login is refused until it is corrected";
        QTest::newRow("local port negative")
            << "orbenclient.toml" << QByteArray("server_port = -5\n") << 1 << "server_port = -5 is not a port"
            << "refused";
    }
    void configurationProblems() {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(QString, what);
        QFETCH(QString, instead);
        QTemporaryDir dir;
        const QString path = dir.filePath(file);
        write(path, text);
        // The problems are collected in one list for the whole process, and other tests read
        // broken files too. Without this the count of 1 below would depend on which tests ran
        // before.
        clear_config_problems();
        // The two kinds of file have readers of their own, and the name of the file in the data
        // row picks the one to use.
        if (file.endsWith(".yaml"))
            (void)read_site_file(path);
        else
            (void)get_cfg_toml(path);
        const std::vector<ConfigProblem> problems = config_problems();
        QCOMPARE(problems.size(), std::size_t(1));
        const ConfigProblem& p = problems.front();
        QCOMPARE(p.file, path);
        QCOMPARE(p.line, line);
        QVERIFY2(p.what.contains(what), qPrintable(p.what));
        QVERIFY2(p.instead.contains(instead), qPrintable(p.instead));
        QVERIFY2(p.text().startsWith(path), qPrintable(p.text()));
        // Found again (the login window reads the site files more than once): named once.
        if (file.endsWith(".yaml"))
            (void)read_site_file(path);
        // The same problem found by a second reading must not appear twice, so the count stays at
        // 1.
        QCOMPARE(config_problems().size(), std::size_t(1));
        clear_config_problems();
    }

    // Ports in the installation file are 1-65535: no silent wrap of 65659 to 123.
    void installationPorts_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("port");
        QTest::newRow("NTP") << QByteArray("123") << 123;
        QTest::newRow("highest") << QByteArray("65535") << 65535;
        // 65659 - 65536 = 123: cut down to 16 bits, this value would pass for the NTP port. Port 0
        // in this table means that the value is refused with an error.
        QTest::newRow("wraps to 123") << QByteArray("65659") << 0;
        QTest::newRow("zero") << QByteArray("0") << 0;
        QTest::newRow("negative") << QByteArray("-5") << 0;
    }
    // Writes an installation file, points the environment variable to it and asks for the port. A
    // refused value leaves got at 0, and the message is then checked as well, so returning 0
    // without an error does not pass.
    void installationPorts() {
        QFETCH(QByteArray, value);
        QFETCH(int, port);
        QTemporaryDir dir;
        const QString path = dir.filePath("installation.toml");
        write(path, "[ntp]\nhost = \"x\"\nport = " + value + "\n");
        const QByteArray before = qgetenv("ORBEN_INSTALLATION_FILE");
        qputenv("ORBEN_INSTALLATION_FILE", path.toLocal8Bit());
        // Called after each change of the variable, so that port() works with the file named now.
        installation::reload();
        QString error;
        quint16 got = 0;
        try {
            got = installation::port("ntp.port");
        } catch (const InstallationError& e) {
            error = QString::fromUtf8(e.what());
        }
        // Put back before the comparisons, so that a failed one does not leave the other tests
        // with a file in a deleted directory.
        qputenv("ORBEN_INSTALLATION_FILE", before);
        installation::reload();
        QCOMPARE(int(got), port);
        if (port == 0) {
            // The port is on the third line of the written file, after the [ntp] heading and the
            // host, hence ":3:".
            QVERIFY2(error.contains(path + ":3: ntp.port = " + value + " is not a port (1-65535)"), qPrintable(error));
        }
    }

    // The order is that of the file, not the alphabet, which would put "bare" second. The entry
    // without values and the one with a bad port are listed too.
    void siteFileOrder() {
        QCOMPARE(names(get_config_files(ClientSystem::PALLIX)),
                 (QStringList{"alpha", "textport", "noport", "emptyext", "nullext", "bare", "badport"}));
    }

    void shippedSiteFiles() {
        // Without the variable the client finds the site files it is shipped with, and these are
        // what the test reads.
        qunsetenv("ORBEN_CLIENT_DIRECTORY");
        QCOMPARE(names(get_config_files(ClientSystem::PALLIX)), kGuessNames);
        QCOMPARE(names(get_config_files(ClientSystem::TESSIK)), kGuessNames);
        const QStringList zorvin = names(get_config_files(ClientSystem::ZORVIN));
        QVERIFY(zorvin.contains("external"));
        QVERIFY(zorvin.size() < kGuessNames.size());
        const ConfigurationManager m(Options{}, 0, "1.2.3.4", TomlCfg{});
        // A name that the other systems have and Zorvin lacks. There is at least one, because the
        // check above found fewer names for Zorvin than in kGuessNames, so the result of find_if
        // can be dereferenced.
        const QString missing = *std::find_if(kGuessNames.begin(), kGuessNames.end(),
                                              [&](const QString& n) { return !zorvin.contains(n); });
        // The same name resolves for one system and not for the other: the lookup stays within the
        // file of the system asked for and does not search the rest.
        QVERIFY(m.get_configuration(ClientSystem::PALLIX, missing));
        QVERIFY(!m.get_configuration(ClientSystem::ZORVIN, missing));
        QCOMPARE(describe(m.get_configuration(ClientSystem::PALLIX, QString("vpn"))),
                 QString("vpn|0|1.2.3.4|10.1.20.10|62201"));
        QCOMPARE(describe(m.get_configuration(ClientSystem::TESSIK, QString("external"))),
                 QString("external|0|1.2.3.4|10.1.30.10|62201"));
        QCOMPARE(describe(m.get_configuration(ClientSystem::ZORVIN, QString("external"))),
                 QString("external|0|1.2.3.4|10.168.160.10|62201"));
    }

    void tomlRecord_data() {
        QTest::addColumn<QString>("text");
        // kx407|pallix|zorvin|tessik|server_address|server_port|external_address|session_mgt_fwd_address
        QTest::addColumn<QString>("expected");
        // An empty file gives the defaults: the first switch off, the three systems on, and no
        // values.
        QTest::newRow("empty") << ""
                               << "0|1|1|1|<absent>|<absent>|<absent>|<absent>";
        QTest::newRow("switches")
            << "kx407_enable = true\npallix_enable = false\nzorvin_enable = false\ntessik_enable = false"
            << "1|0|0|0|<absent>|<absent>|<absent>|<absent>";
        QTest::newRow("values") << "server_address = \"1.1.1.1\"\nserver_port = 5\nexternal_address = \"2.2.2.2\"\n"
                                   "session_mgt_fwd_address = \"3.3.3.3\"\nunknown = 1"
                                << "0|1|1|1|1.1.1.1|5|2.2.2.2|3.3.3.3";
        // A value of another type counts as a switch by being empty or not: "" and 0 are off,
        // while the text "no" is not empty and therefore on.
        QTest::newRow("switch of another type: truth value")
            << "pallix_enable = \"\"\ntessik_enable = 0\nkx407_enable = \"no\""
            << "1|0|1|0|<absent>|<absent>|<absent>|<absent>";
        // Reading keeps the text as it is. That it is no usable port comes out later, when a
        // configuration is resolved and ends up without one.
        QTest::newRow("text port kept") << "server_port = \"abc\""
                                        << "0|1|1|1|<absent>|abc|<absent>|<absent>";
    }
    void tomlRecord() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        write(dir.filePath("orbenclient.toml"), text.toUtf8());
        const TomlCfg c = get_cfg_toml(dir.filePath("orbenclient.toml"));
        // Spells out a missing value, so that it cannot be mistaken for an empty one.
        auto opt = [](const std::optional<QString>& v) { return v ? *v : QString("<absent>"); };
        const QString got = QStringList{QString::number(c.kx407_enable),
                                        QString::number(c.pallix_enable),
                                        QString::number(c.zorvin_enable),
                                        QString::number(c.tessik_enable),
                                        opt(c.server_address),
                                        c.server_port.isValid() ? c.server_port.toString() : "<absent>",
                                        opt(c.external_address),
                                        opt(c.session_mgt_fwd_address)}
                                .join('|');
        QCOMPARE(got, expected);
    }

    // No local file is the normal case and not an error: the result equals that of an empty file.
    void missingLocalFile() {
        QTemporaryDir dir;
        const TomlCfg c = get_cfg_toml(dir.filePath("orbenclient.toml"));
        QVERIFY(c.pallix_enable && !c.kx407_enable && !c.server_address && !c.server_port.isValid());
    }

    void parseErrorNamesPlace() {
        QTemporaryDir dir;
        const QString path = dir.filePath("orbenclient.toml");
        write(path, "pallix_enable = true\nserver_port = = 3\n");
        try {
            get_cfg_toml(path);
            // QFAIL records the failure and returns; it does not throw, so the handler below
            // cannot swallow it.
            QFAIL("no error");
        } catch (const ConfigError& e) {
            QVERIFY2(QString(e.what()).startsWith(path + ":2:"), e.what());
        }
    }

    // Compares the template as a whole, so a changed word, blank line or order in it has to be
    // changed here as well. The version is a parameter, which keeps the expected text independent
    // of the client's own.
    void templateText() {
        const QString expected = QStringLiteral(
            "##\n## Config file for ORBEN client 1.4.2\n##\n##   config options are commented with respective default "
            "values\n##\n\n"
            "##\n## kx407_enable: if true, \"Login KX470\" button visible\n##\n# kx407_enable = false\n\n"
            "##\n## pallix_enable: if true, \"Login Pallix\" button visible\n##\n# pallix_enable = true\n\n"
            "##\n## tessik_enable: if true, \"Login Tessik\" button visible\n##\n# tessik_enable = true\n\n"
            "##\n## zorvin_enable: if true, \"Login ZORVIN\" button visible\n##\n# zorvin_enable = false\n\n"
            "##\n## server_address: override serverAddress (IP of host listening for ORBEN packets)\n##\n# "
            "server_address = \"\"\n\n"
            "##\n## server_port: override serverPort (Port of host listening for ORBEN packets)\n##\n# server_port = "
            "62201\n\n"
            "##\n## external_address: override externalAddress (IP of client)\n##\n# external_address = \"\"\n\n");
        QCOMPARE(default_config_text("1.4.2"), expected);
    }

    // The first call writes the file and returns true. With a file in place the second returns
    // false and leaves its content alone, so settings made by the user survive.
    void templateWrittenOnce() {
        QTemporaryDir dir;
        const QString path = dir.filePath("orbenclient.toml");
        QVERIFY(write_cfg_template(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray first = f.readAll();
        f.close();
        QVERIFY(first.startsWith("##\n## Config file for ORBEN client "));
        QVERIFY(parse_toml_file(path).isEmpty()); // every key commented out
        write(path, "pallix_enable = false\n");
        QVERIFY(!write_cfg_template(path));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("pallix_enable = false\n"));
    }

    // Missing directories are not created; the failure to write comes out as ConfigError.
    void templateUnwritable() {
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(ConfigError, (void)write_cfg_template(dir.filePath("no/such/dir/orbenclient.toml")));
    }

    // Absolute paths as this system writes them: from its root ("/", or "C:/" on Windows,
    // where a path without a drive is not absolute).
    static QString absolute(const QString& path) { return QDir::rootPath() + path; }
    void localPath_data() {
        QTest::addColumn<bool>("from_package");
        QTest::addColumn<QString>("argv0");
        QTest::addColumn<QString>("path");
        // Run from the source tree, the file is looked for in the working directory, and the place
        // of the program plays no part.
        QTest::newRow("source tree: cwd")
            << false << absolute("opt/o/bin/orben-client") << absolute("work/here/orbenclient.toml");
        QTest::newRow("package: beside program")
            << true << absolute("opt/o/bin/orben-client") << absolute("opt/o/bin/orbenclient.toml");
        // A relative program path is resolved against the working directory: bin/orben-client
        // started in work/here gives work/here/bin. Without a directory part the working directory
        // itself remains.
        QTest::newRow("package: relative program")
            << true << "bin/orben-client" << absolute("work/here/bin/orbenclient.toml");
        QTest::newRow("package: no directory part") << true << "orben-client" << absolute("work/here/orbenclient.toml");
    }
    void localPath() {
        QFETCH(bool, from_package);
        QFETCH(QString, argv0);
        QFETCH(QString, path);
        // The working directory is passed in, so the result does not depend on where the tests are
        // started.
        QCOMPARE(local_config_path(from_package, argv0, absolute("work/here")), path);
    }
};

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
