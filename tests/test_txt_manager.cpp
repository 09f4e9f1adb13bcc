// Terminal login sessions on Linux: the terminal runs sshpass and ssh with the password in
// the environment only, and ssh checks the forwarded login host against the verified key.
#include "client/connection/ssh/known_hosts.h"
#include "client/connection/desktop/txt_manager.h"
#include "external_stand_ins.h"
#include "tests/support/program_start_fixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <optional>

using namespace orben;
using namespace stand_ins;

namespace {
// Drives TxtManager end to end and judges it by the programs it starts. A test puts recording
// programs into a Bin, points PATH at it, calls openTextSession, then reads back the arguments and
// environment they were given. PATH has to be set before that call, because the terminal is looked
// up there. Further tests check the host key helpers by a round trip and against OpenSSH's own
// tools. The Linux and PuTTY cases skip themselves on the other platform.
const QString kPassword = QStringLiteral("s3cr;et 'pw\"");
// A real ed25519 public key.
const QString kKey = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl");

// Takes the path out of the ssh option: the prefix up to and including the opening quote is 20
// characters, and chopped(1) drops the closing quote. Gives an empty string when no argument has
// the prefix.
QString known_hosts_of(const QStringList& args) {
    for (const QString& a : args)
        if (a.startsWith("UserKnownHostsFile=\""))
            return a.mid(20).chopped(1);
    return {};
}
} // namespace

class TestTxtManager : public QObject {
    Q_OBJECT
    std::optional<test::ProgramStartFixture> m_run;

private slots:
    void init() { m_run.emplace(); }
    void cleanup() {
        // The log check needs the fixture, so it comes before the reset. As cleanup runs after
        // each test row, no test here may log the password.
        m_run->verify_log_hides(kPassword);
        m_run.reset();
    }

    void terminalRunsSshpassWithVerifiedKey_data() {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("used");
        QTest::addColumn<QString>("separator");
        QTest::newRow("xterm") << QStringList{"xterm"} << "xterm"
                               << "-e";
        // xterm stands first in the list and gnome-terminal is still the one expected, so the
        // choice follows the manager's preference and not the order of installation.
        QTest::newRow("gnome-terminal first") << QStringList{"xterm", "gnome-terminal"} << "gnome-terminal"
                                              << "--";
    }
    void terminalRunsSshpassWithVerifiedKey() {
#ifdef Q_OS_WIN
        QSKIP("the Linux terminal login (a terminal program, sshpass, OpenSSH)");
#endif
        QFETCH(QStringList, installed);
        QFETCH(QString, used);
        QFETCH(QString, separator);
        Bin bin;
        for (const QString& t : installed)
            bin.recorder(t);
        bin.recorder("sshpass");
        qputenv("PATH", bin.path().toUtf8());
        const QString user = "o'brien;x";
        // The key carries a trailing comment here; the file comparison below expects it to be
        // dropped. The quote and semicolon in the user name must arrive as one unchanged argument.
        TxtManager manager({user, kPassword}, 10022, kKey + " root@login01");
        manager.openTextSession();

        QVERIFY(bin.done(used));
        for (const QString& t : installed)
            QCOMPARE(bin.done(t), t == used);
        const QStringList args = bin.args(used);
        const QString known_hosts = known_hosts_of(args);
        // The path was read from these same arguments, so this fixes their number, order and
        // quoting; whether the path leads to the right file is checked below. The -e after sshpass
        // makes it read the password from SSHPASS.
        QCOMPARE(args, (QStringList{separator, bin.file("sshpass"), "-e", "ssh", "-o",
                                    "UserKnownHostsFile=\"" + known_hosts + "\"", "-o", "StrictHostKeyChecking=yes",
                                    "-l", user, "-p", "10022", "127.0.0.1"}));
        const QStringList env = bin.env(used);
        QVERIFY(env.contains("SSHPASS=" + kPassword));
        QVERIFY(!has_variable(env, "LD_LIBRARY_PATH"));

        // The key file is private and holds exactly the forwarded entry of the verified key.
        QFile file(known_hosts);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), "[127.0.0.1]:10022 " + kKey + "\n");
        // Qt reports the current user's rights as User bits besides the Owner bits. Masking the
        // User bits out leaves the owner's read and write, and a group or other bit would make the
        // comparison fail.
        QCOMPARE(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QFileInfo dir(QFileInfo(known_hosts).absolutePath());
        // 0x0077 covers the group and other bits of Qt's permission flags, so nobody but the owner
        // may enter the directory.
        QCOMPARE(dir.permissions() & 0x0077, QFileDevice::Permissions());
    }

    void noTerminalOnlyLogs() {
#ifdef Q_OS_WIN
        QSKIP("the Linux terminal login (a terminal program, sshpass, OpenSSH)");
#endif
        Bin bin;
        bin.recorder("sshpass");
        qputenv("PATH", bin.path().toUtf8());
        TxtManager({"anna", kPassword}, 10022, kKey).openTextSession();
        QVERIFY(m_run->log().contains(" - txt_manager - WARNING - Could not run terminal login session"));
        // Without a terminal sshpass must not be started on its own either; the failure ends as a
        // warning and not as an exception.
        QVERIFY(!bin.done("sshpass"));
    }

    void unusableHostKeyStartsNothing_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << "";
        QTest::newRow("no key") << "ssh-ed25519";
        // A line break inside the key would put a second line into the known hosts file, here one
        // that accepts a certificate authority for all hosts. The key must therefore be refused as
        // a whole, not cut at the break.
        QTest::newRow("injected line") << kKey + "\n@cert-authority * " + kKey;
        QTest::newRow("not base64") << "ssh-ed25519 AAAA$$$$";
        QTest::newRow("marker as type") << "@revoked AAAAC3NzaC1lZDI1NTE5";
    }
    void unusableHostKeyStartsNothing() {
        QFETCH(QString, key);
        Bin bin;
        const QString terminal = current_platform() == Platform::WINDOWS ? "putty" : "xterm";
        bin.recorder(terminal);
        bin.recorder("sshpass");
        qputenv("PATH", bin.path().toUtf8());
        // The expression covers both constructor and call, so the refusal may come from either, as
        // long as it comes before the terminal is started.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, TxtManager({"anna", kPassword}, 10022, key).openTextSession());
        QVERIFY(!bin.done(terminal));
    }

    // Windows: PuTTY reads the password from a private file, never from its command line, and
    // the file is gone once PuTTY has started up (long before PuTTY ends).
    void puttyReadsThePasswordFromAFileThatGoes() {
        if (current_platform() != Platform::WINDOWS)
            QSKIP("PuTTY is the terminal of the Windows client");
        Bin bin;
        bin.recorder("putty");
        qputenv("PATH", bin.path().toUtf8());
        TxtManager({"anna", kPassword}, 10022, kKey).openTextSession();
        QVERIFY(bin.done("putty"));
        const QStringList args = bin.args("putty");
        QVERIFY(!args.join(' ').contains(kPassword));
        const qsizetype at = args.indexOf("-pwfile");
        QVERIFY2(at >= 0 && at + 1 < args.size(), qPrintable(args.join(' ')));
        QCOMPARE(args.mid(0, 5), (QStringList{"127.0.0.1", "-l", "anna", "-P", "10022"}));
        QVERIFY(!QFile::exists(args[at + 1]));
        QVERIFY(args.contains("-hostkey"));
    }

    void transportKeyAsKnownHostsKey() {
        HostKey key;
        // Section 1 of the key text is its base64 part; decoded, it is the raw blob, from which
        // the key type has to be found again.
        key.blob = QByteArray::fromBase64(kKey.section(' ', 1).toLatin1());
        QCOMPARE(known_hosts_key(key), kKey);
        QVERIFY(parse_host_key(known_hosts_key(key)));
    }

    void fingerprintAsOpenSshPrintsIt() {
        if (QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).isEmpty())
            QSKIP("OpenSSH's ssh-keygen is not installed");
        const auto key = parse_host_key(kKey);
        QVERIFY(key);
        QProcess keygen;
        keygen.start("ssh-keygen", {"-l", "-E", "sha256", "-f", "-"});
        QVERIFY(keygen.waitForStarted());
        keygen.write((kKey + "\n").toUtf8());
        // ssh-keygen reads the key from standard input because of "-f -"; closing the channel
        // gives it the end of input.
        keygen.closeWriteChannel();
        QVERIFY(keygen.waitForFinished());
        const QStringList fields = QString::fromUtf8(keygen.readAllStandardOutput()).split(' ');
        QVERIFY(fields.size() > 1);
        // ssh-keygen prints the key length, the fingerprint and then the comment, so the
        // fingerprint is the second field.
        QCOMPARE(host_key_fingerprint(*key), fields[1]);
    }

    // The real sshpass and ssh take the command line: ssh -G prints the settings it would
    // connect with, and ssh-keygen finds the verified key for the forwarded address.
    void realSshAcceptsTheCommandLine() {
#ifdef Q_OS_WIN
        QSKIP("the Linux terminal login (a terminal program, sshpass, OpenSSH)");
#endif
        Bin bin;
        // The shift drops the terminal's own -e, and exec then runs the remaining words as they
        // are, as a terminal would.
        bin.script("xterm", "shift\nexec \"$@\"\n");
        // Records SSHPASS as ssh sees it, then lets the real ssh print its settings without
        // connecting. The full path keeps the script from calling itself, since its directory
        // comes first in PATH.
        bin.script("ssh", QString("printf '%s\\n' \"$SSHPASS\" > '%1.pass'\nexec /usr/bin/ssh -G \"$@\" > '%1.out'\n")
                              .arg(bin.file("ssh")));
        qputenv("PATH", (bin.path() + ":/usr/bin:/bin").toUtf8());
        // ssh itself refuses quotes and semicolons in user names; blanks, "$" and "\\"
        // would still be split or expanded by any shell on the way.
        const QString user = "a b$HOME\\c";
        TxtManager manager({user, kPassword}, 10022, kKey);
        manager.openTextSession();
        const QStringList settings = QString::fromUtf8(bin.read("ssh.out")).split('\n');
        QVERIFY2(settings.contains("user " + user), qPrintable(settings.join('|')));
        QVERIFY(settings.contains("hostname 127.0.0.1"));
        QVERIFY(settings.contains("port 10022"));
        QVERIFY(settings.contains("stricthostkeychecking true"));
        QString known_hosts;
        for (const QString& s : settings)
            if (s.startsWith("userknownhostsfile "))
                known_hosts = s.mid(19);
        QVERIFY(QFile::exists(known_hosts));
        // sshpass took the password from SSHPASS and masked it before starting ssh.
        QCOMPARE(bin.read("ssh.pass"), QByteArray(kPassword.size(), 'x') + "\n");
        QProcess keygen;
        // ssh-keygen -F exits with 0 only if the file has an entry for that host and port, which
        // shows that OpenSSH can read the line the client wrote.
        keygen.start("ssh-keygen", {"-F", "[127.0.0.1]:10022", "-f", known_hosts});
        QVERIFY(keygen.waitForFinished());
        QCOMPARE(keygen.exitCode(), 0);
        QVERIFY(keygen.readAllStandardOutput().contains(kKey.section(' ', 1, 1).toUtf8()));
    }
};

QTEST_GUILESS_MAIN(TestTxtManager)
#include "test_txt_manager.moc"
