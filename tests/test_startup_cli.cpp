// The command line: options, defaults, informational options and usage errors.
#include "client/startup.h"
#include "client/version.h"

#include <QTest>

using namespace orben;

// Checks the parser inside the test process, with no program started. parse_args() returns an
// outcome holding a kind, the options and a text, and parse_args_or_exit() turns a usage error
// into a StartupExit that can be caught. Tables of rows feed most of the tests.
class TestStartupCli : public QObject {
    Q_OBJECT
private slots:
    void options_data() {
        QTest::addColumn<QStringList>("args");
        // username|config|init|log|server_address|server_port|external_address|info|clear
        QTest::addColumn<QString>("expected");
        // Nine fields joined by "|": no username or config, init 0, level "error", three empty
        // address fields, info 0 and clear 0. The lower-case default can be told from an ERROR
        // that was typed.
        QTest::newRow("defaults") << QStringList{} << "||0|error||||0|0";
        QTest::newRow("short") << QStringList{"-u",         "alice", "-c",    "vpn", "-s",
                                              "10.1.20.10", "-p",    "62201", "-x",  "203.0.113.7"}
                               << "alice|vpn|0|error|10.1.20.10|62201|203.0.113.7|0|0";
        // Mixes "--name=value" with "--name value"; both spellings must give the same result.
        QTest::newRow("long") << QStringList{"--username=bob",     "--config", "Custom",
                                             "--server-address",   "1.2.3.4",  "--server-port=62202",
                                             "--external-address", "5.6.7.8"}
                              << "bob|Custom|0|error|1.2.3.4|62202|5.6.7.8|0|0";
        QTest::newRow("log DEBUG") << QStringList{"-l", "DEBUG"} << "||0|DEBUG||||0|0";
        QTest::newRow("log INFO") << QStringList{"--log", "INFO"} << "||0|INFO||||0|0";
        QTest::newRow("log WARNING") << QStringList{"--log=WARNING"} << "||0|WARNING||||0|0";
        QTest::newRow("log ERROR") << QStringList{"-l", "ERROR"} << "||0|ERROR||||0|0";
        // The parser records every flag and picks none: init, info and clear all read 1. Which one
        // acts is decided later.
        QTest::newRow("flags") << QStringList{"-t", "-i", "--clear"} << "||1|error||||1|1";
        QTest::newRow("long flags") << QStringList{"--init", "--info"} << "||1|error||||1|0";
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        // The list begins with the program name, as argv does, so each row holds only what a user
        // would type after it.
        const ParseOutcome out = parse_args(QStringList{"orben-client"} + args);
        QCOMPARE(out.kind, ParseOutcome::RUN);
        const Options& o = out.options;
        // Joining all fields into one text lets a row also catch an option that changes a field it
        // should leave alone.
        const QString got = QStringList{o.username,
                                        o.config,
                                        QString::number(o.init),
                                        o.log,
                                        o.server_address,
                                        o.server_port,
                                        o.external_address,
                                        QString::number(o.info),
                                        QString::number(o.clear)}
                                .join('|');
        QCOMPARE(got, expected);
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("named");
        QTest::newRow("lower-case level") << QStringList{"-l", "debug"} << "debug";
        QTest::newRow("unknown level") << QStringList{"--log", "TRACE"} << "TRACE";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
        QTest::newRow("missing value") << QStringList{"-u"} << "u";
        QTest::newRow("positional") << QStringList{"alice"} << "alice";
        // For ports the quotes are part of the expected text, so the message must repeat the value
        // as it was typed.
        QTest::newRow("port with letters") << QStringList{"-p", "12a"} << "'12a'";
        QTest::newRow("negative port") << QStringList{"--server-port=-5"} << "'-5'";
        QTest::newRow("fractional port") << QStringList{"-p", "62201.5"} << "'62201.5'";
        // Far above the largest 64-bit number, about 1.8e19. It must be refused as it stands, not
        // wrapped into some port in range.
        QTest::newRow("port beyond 64 bits")
            << QStringList{"-p", "99999999999999999999999"} << "'99999999999999999999999'";
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        QFETCH(QString, named);
        const ParseOutcome out = parse_args(QStringList{"orben-client"} + args);
        QCOMPARE(out.kind, ParseOutcome::USAGE_ERROR);
        // The text comes back in the outcome and the caller prints it, so it can be checked here
        // directly.
        QVERIFY2(out.output.startsWith("Usage: "), qPrintable(out.output));
        QVERIFY2(out.output.contains(named), qPrintable(out.output));
    }

    void usageErrorExitsTwo() {
        try {
            parse_args_or_exit({"orben-client", "-l", "debug"});
            // Reached only if nothing was thrown; without it, a call that simply returned would
            // pass.
            QFAIL("no exit");
        } catch (const StartupExit& e) {
            QCOMPARE(e.code, 2);
        }
    }

    void informational_data() {
        QTest::addColumn<QStringList>("args");
        // Kinds and platforms travel as int, which QTest can store without registering the enum as
        // a metatype.
        QTest::addColumn<int>("kind");
        QTest::newRow("-h") << QStringList{"-h"} << int(ParseOutcome::HELP);
        // -i comes first, yet the outcome is HELP.
        QTest::newRow("--help wins over the rest") << QStringList{"-i", "--help"} << int(ParseOutcome::HELP);
        QTest::newRow("-v") << QStringList{"-v"} << int(ParseOutcome::VERSION);
        QTest::newRow("--version") << QStringList{"--version"} << int(ParseOutcome::VERSION);
    }
    void informational() {
        QFETCH(QStringList, args);
        QFETCH(int, kind);
        const ParseOutcome out = parse_args(QStringList{"orben-client"} + args);
        QCOMPARE(int(out.kind), kind);
        // The version text is compared exactly and ends the test here; the fragments below belong
        // to the help text.
        if (kind == ParseOutcome::VERSION) {
            QCOMPARE(out.output, program_version() + "\n");
            return;
        }
        for (const char* text :
             {"ORBEN Client", "-u, --username <username>", "Login username", "-l, --log <Log Level>",
              "--server-port <server port>", "--external-address <external addr>", "Display info about environment",
              "Clear saved settings.", "Write default config file"})
            QVERIFY2(out.output.contains(QLatin1String(text)), text);
    }

    // The platform is an argument, not the running system, so every list can be checked on any
    // machine.
    void requiredPrograms_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<bool>("supported");
        QTest::newRow("linux") << int(Platform::LINUX) << QStringList{"vncviewer_MIRVA"} << true;
        QTest::newRow("windows") << int(Platform::WINDOWS)
                                 << QStringList{"putty", "vncviewer_MIRVA", "ykchalresp", "ykinfo"} << true;
        QTest::newRow("macos") << int(Platform::MACOS) << QStringList{"vncviewer_MIRVA.sh", "ykchalresp", "ykinfo"}
                               << true;
        // An unknown platform gives no list at all, which differs from a list with nothing in it.
        QTest::newRow("other") << int(Platform::OTHER) << QStringList{} << false;
    }
    void requiredPrograms() {
        QFETCH(int, platform);
        QFETCH(QStringList, programs);
        QFETCH(bool, supported);
        const auto got = required_programs(Platform(platform));
        // Guards the dereference below: a failed QCOMPARE returns, so *got is reached only when
        // there is a value.
        QCOMPARE(got.has_value(), supported);
        if (supported)
            QCOMPARE(*got, programs);
    }
};

QTEST_GUILESS_MAIN(TestStartupCli)
#include "test_startup_cli.moc"
