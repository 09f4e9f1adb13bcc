// Command lines of the viewer, the terminal logins and the URL launcher on every platform.
#include "client/platform/process_launch.h"
#include "client/program_args.h"

#include <QTest>

using namespace orben;

// Checks the command lines, quoting and child environment the client builds for each platform,
// without starting a program. Most tests take their rows from a matching _data slot, and several
// reuse the username rows of linuxTerminal_data, so a name added to kUsernames is tried in all of
// those. request() supplies one fixed terminal request in which only the username varies, and
// shell_unquote reverses the shell quoting so that a test can compare the word a shell would see.
// The metatype declaration lets Platform travel through the QTest tables.
Q_DECLARE_METATYPE(orben::Platform)

namespace {
// Each name after the first holds something a layer below may treat specially: a quote, a command
// separator, a backslash, a substitution, or a leading dash that looks like an option.
const QStringList kUsernames{"anna", "o'brien", "a;b", "x\"y\\z", "$(id) `w`", "-oProxyCommand=x"};

// Fills in the fields for all platforms at once, so one request serves each of them; a test that
// needs a field absent clears it afterwards.
TerminalRequest request(const QString& username) {
    TerminalRequest r;
    r.username = username;
    r.port = 10022;
    r.terminal = {"/usr/bin/xterm", "-e"};
    r.sshpass = "/usr/bin/sshpass";
    r.putty = "C:/ORBEN/putty.exe";
    r.password_file = "C:/Temp/x/password";
    r.known_hosts_file = "/tmp/o d/known_hosts";
    r.host_key_fingerprint = "SHA256:abc";
    return r;
}

// Undoes shell_quote for a single word: the inverse a POSIX shell applies.
QString shell_unquote(const QString& word) {
    QString out;
    // A bare character outside quotes makes the function return a marker text, so the comparison
    // with the username fails and shows which character a shell could have interpreted.
    bool quoted = false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word[i];
        // For 'o'\''b' this adds o, leaves the quotes, takes the escaped quote literally, enters
        // quotes again and adds b, giving o'b. Inside quotes a backslash is an ordinary character.
        if (c == '\'')
            quoted = !quoted;
        else if (!quoted && c == '\\' && i + 1 < word.size())
            out += word[++i];
        else if (!quoted)
            return "<unquoted " + QString(c) + ">";
        else
            out += c;
    }
    return out;
}
} // namespace

class TestExternalArgs : public QObject {
    Q_OBJECT
private slots:
    void viewer_data() {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("waits");
        QTest::newRow("linux") << Platform::LINUX << "vncviewer_MIRVA"
                               << QStringList{"-highqual", "-autopass", "127.0.0.1::5901"} << false;
        QTest::newRow("macos") << Platform::MACOS << "vncviewer_MIRVA.sh" << QStringList{"-autopass", "127.0.0.1::5901"}
                               << false;
        QTest::newRow("windows") << Platform::WINDOWS << "vncviewer_MIRVA.exe"
                                 << QStringList{"127.0.0.1::5901", "/span", "primary", "/autopass"} << true;
    }
    void viewer() {
        QFETCH(Platform, platform);
        QTEST(viewer_file_name(platform), "file");
        const auto args = viewer_arguments(platform, 5901);
        // The dereference below relies on this check, because QVERIFY leaves the function when it
        // fails.
        QVERIFY(args);
        QTEST(*args, "args");
        QTEST(viewer_start_waits(platform), "waits");
    }
    void viewerOnOtherPlatform() {
        QCOMPARE(viewer_file_name(Platform::OTHER), QString("vncviewer_MIRVA"));
        // An unknown platform still has a file name but no argument list, so the optional must be
        // tested before use.
        QVERIFY(!viewer_arguments(Platform::OTHER, 5901));
    }

    void linuxTerminal_data() {
        QTest::addColumn<QString>("username");
        for (const QString& u : kUsernames)
            QTest::newRow(qPrintable(u)) << u;
    }
    void linuxTerminal() {
        QFETCH(QString, username);
        const ProgramCall call = terminal_call(Platform::LINUX, request(username));
        QCOMPARE(call.program, QString("/usr/bin/xterm"));
        // The first -e is the terminal's and introduces the command; the second is sshpass's and
        // makes it read the password from the SSHPASS variable. The path carries its own double
        // quotes because ssh splits this option's value at blanks. The username stands alone after
        // -l, so even -oProxyCommand=x is taken as a login name.
        QCOMPARE(
            call.arguments,
            (QStringList{"-e", "/usr/bin/sshpass", "-e", "ssh", "-o", "UserKnownHostsFile=\"/tmp/o d/known_hosts\"",
                         "-o", "StrictHostKeyChecking=yes", "-l", username, "-p", "10022", "127.0.0.1"}));
    }

    void terminalChoice_data() {
        QTest::addColumn<QString>("gnome");
        QTest::addColumn<QString>("xterm");
        QTest::addColumn<QStringList>("prefix");
        // gnome-terminal wins when both are present. It takes its command after --, whereas xterm
        // takes it after -e.
        QTest::newRow("both") << "/g/gnome-terminal"
                              << "/x/xterm" << QStringList{"/g/gnome-terminal", "--"};
        QTest::newRow("xterm") << ""
                               << "/x/xterm" << QStringList{"/x/xterm", "-e"};
        QTest::newRow("none") << ""
                              << "" << QStringList{};
    }
    void terminalChoice() {
        QFETCH(QString, gnome);
        QFETCH(QString, xterm);
        QFETCH(QStringList, prefix);
        const auto chosen = linux_terminal_prefix(gnome, xterm);
        QCOMPARE(chosen.has_value(), !prefix.isEmpty());
        if (chosen)
            QCOMPARE(*chosen, prefix);
    }

    void windowsTerminal_data() { linuxTerminal_data(); }
    void windowsTerminal() {
        QFETCH(QString, username);
        const ProgramCall call = terminal_call(Platform::WINDOWS, request(username));
        QCOMPARE(call.program, QString("C:/ORBEN/putty.exe"));
        // PuTTY spells the port option with a capital P, unlike ssh. It reads the password from
        // the file after -pwfile and accepts the host key given by the fingerprint.
        QCOMPARE(call.arguments, (QStringList{"127.0.0.1", "-l", username, "-P", "10022", "-pwfile",
                                              "C:/Temp/x/password", "-hostkey", "SHA256:abc"}));
    }

    // Two layers of quoting are stacked: the username is quoted for the shell, then the whole
    // command for AppleScript. In the second row the single quote becomes '\'' for the shell, and
    // AppleScript doubles that backslash to give '\\''.
    void macosTerminal_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("script");
        QTest::newRow("plain")
            << "anna"
            << "tell app \"Terminal\" to do script \"clear; ssh '-o' 'UserKnownHostsFile=\\\"/tmp/o d/known_hosts\\\"' "
               "'-o' 'StrictHostKeyChecking=yes' -l 'anna' -p 10022 127.0.0.1;exit\"";
        QTest::newRow("quotes")
            << "o'b\"c\\d;e"
            << "tell app \"Terminal\" to do script \"clear; ssh '-o' 'UserKnownHostsFile=\\\"/tmp/o d/known_hosts\\\"' "
               "'-o' 'StrictHostKeyChecking=yes' -l 'o'\\\\''b\\\"c\\\\d;e' -p 10022 127.0.0.1;exit\"";
    }
    void macosTerminal() {
        QFETCH(QString, username);
        const ProgramCall call = terminal_call(Platform::MACOS, request(username));
        QCOMPARE(call.program, QString("osascript"));
        QCOMPARE(call.arguments.size(), 2);
        QCOMPARE(call.arguments[0], QString("-e"));
        QTEST(call.arguments[1], "script");
    }
    void macosUsernameIsOneShellWord_data() { linuxTerminal_data(); }
    void macosUsernameIsOneShellWord() {
        QFETCH(QString, username);
        TerminalRequest r = request(username);
        // Without this file the ssh options vanish, which leaves the username as the only varying
        // word between a fixed prefix and suffix.
        r.known_hosts_file.clear();
        const QString command = macos_terminal_shell_command(r);
        const QString prefix = "clear; ssh -l ", suffix = " -p 10022 127.0.0.1;exit";
        QVERIFY(command.startsWith(prefix) && command.endsWith(suffix));
        QCOMPARE(shell_unquote(command.mid(prefix.size(), command.size() - prefix.size() - suffix.size())), username);
    }

    void applescriptQuoting_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "ab"
                               << "\"ab\"";
        QTest::newRow("quote") << "a\"b"
                               << "\"a\\\"b\"";
        QTest::newRow("backslash") << "a\\b"
                                   << "\"a\\\\b\"";
        // Order matters when both characters occur. The two input characters must become four
        // between the outer quotes; escaping the quote first and the backslashes afterwards would
        // give five.
        QTest::newRow("both") << "\\\""
                              << "\"\\\\\\\"\"";
    }
    void applescriptQuoting() {
        QFETCH(QString, text);
        QTEST(applescript_string(text), "quoted");
    }

    void shellQuoting_data() { linuxTerminal_data(); }
    void shellQuoting() {
        QFETCH(QString, username);
        // A round trip leaves shell_quote free in how it writes a word, as long as a POSIX shell
        // reads back the same text.
        QCOMPARE(shell_unquote(shell_quote(username)), username);
    }

    void otherPlatformFails() {
        try {
            terminal_call(Platform::OTHER, request("anna"));
            QFAIL("no error");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString(e.what()), QString("Unsupported platform: Unknown"));
        }
    }

    void noKnownHostsFileNoOptions() {
        TerminalRequest r = request("anna");
        r.known_hosts_file.clear();
        // Both UserKnownHostsFile and StrictHostKeyChecking are passed with -o, so its absence
        // shows that neither is set.
        QVERIFY(!terminal_call(Platform::LINUX, r).arguments.contains("-o"));
    }

    void urlLauncher_data() {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("program");
        QTest::newRow("linux") << Platform::LINUX << "xdg-open";
        QTest::newRow("macos") << Platform::MACOS << "/usr/bin/open";
    }
    void urlLauncher() {
        QFETCH(Platform, platform);
        const QString url = "https://127.0.0.1/a'b\"c;$(d) e";
        const auto call = url_launcher_call(platform, url);
        QVERIFY(call);
        QTEST(call->program, "program");
        QCOMPARE(call->arguments, QStringList{url});
    }
    void urlOnWindowsUsesTheShell() { QVERIFY(!url_launcher_call(Platform::WINDOWS, "http://x/")); }

    void childEnvironment() {
        const QStringList parent{"PATH=/bin", "LD_LIBRARY_PATH=/opt/lib", "SSHPASS=old", "A=b=c"};
        QCOMPARE(child_environment(parent), (QStringList{"PATH=/bin", "SSHPASS=old", "A=b=c"}));
        // An extra variable replaces the inherited one: SSHPASS=old goes and SSHPASS=new is
        // appended at the end. LD_LIBRARY_PATH is dropped in both calls, so a child does not load
        // the client's libraries. A=b=c stays whole because the name ends at the first equals
        // sign.
        QCOMPARE(child_environment(parent, {{"SSHPASS", "new"}}), (QStringList{"PATH=/bin", "A=b=c", "SSHPASS=new"}));
    }
};

QTEST_APPLESS_MAIN(TestExternalArgs)
#include "test_external_args.moc"
