// Remote names against the local rules of each platform, and the check that a download's
// local target stays inside the chosen folder, judged for Windows paths on any machine.
#include "client/file_transfer/inside_folder.h"
#include "client/file_transfer/local_names.h"
#include "client/file_transfer/safe_path.h"

#include <QTest>

using namespace orben;

// Lets insideFolder_data() use Platform as a column type. The macro has to stand at global scope,
// outside the namespace below.
Q_DECLARE_METATYPE(orben::Platform)

namespace {

// Every name Windows reserves for a device, in the spellings the rules must catch.
QStringList reserved_spellings() {
    // Builds 32 base names, 6 fixed ones and 13 for each of the two ports, then 3 spellings with 4
    // endings of each: 384 names in all.
    QStringList bases = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const QString& port : {QStringLiteral("COM"), QStringLiteral("LPT")}) {
        for (char d = '0'; d <= '9'; ++d)
            bases << port + QLatin1Char(d);
        // Windows also takes the superscripts one, two and three as port digits, so COM¹ is as
        // reserved as COM1.
        for (const char16_t sup : {u'\u00B9', u'\u00B2', u'\u00B3'})
            bases << port + QChar(sup);
    }
    QStringList names;
    // CON becomes CON, con and Con, each bare and with an ending, as in con.tar.gz or "Con .log".
    // An extension, or a blank before it, does not free a device name.
    for (const QString& base : bases)
        for (const QString& spelled : {base, base.toLower(), base.left(1) + base.mid(1).toLower()})
            for (const char* ext : {"", ".txt", ".tar.gz", " .log"})
                names << spelled + QLatin1String(ext);
    return names;
}

} // namespace

// Works on text alone: the platform is an argument, so the Windows rules run on any machine and no
// file is touched. The tests go from the single name (unusable_name_reason, is_safe_entry_name) to
// the place of a full path (lies_inside) and then to download_target, which must hold to both.
class TestSafeNames : public QObject {
    Q_OBJECT
private slots:
    void everyReservedDeviceNameRefusedOnWindows() {
        for (const QString& name : reserved_spellings()) {
            const std::optional<QString> reason = unusable_name_reason(name, Platform::WINDOWS);
            // The reason starts with the name itself, so only its end is the same for all names;
            // the comparison after the loop checks one reason in full.
            QVERIFY2(reason && reason->endsWith(QLatin1String("is a reserved device name on Windows")),
                     qPrintable(name));
            // The function that joins folder and name must refuse as well, not just the one that
            // explains.
            QVERIFY2(!safe_local_child(QStringLiteral("C:/dl"), name, Platform::WINDOWS), qPrintable(name));
            // Elsewhere these are plain names.
            QVERIFY2(is_safe_entry_name(name, Platform::LINUX), qPrintable(name));
            QVERIFY2(is_safe_entry_name(name, Platform::MACOS), qPrintable(name));
        }
        QCOMPARE(unusable_name_reason(QStringLiteral("CON"), Platform::WINDOWS),
                 QStringLiteral("CON is a reserved device name on Windows"));
    }

    // name; the start of the reason on Windows, on Linux and macOS ("" = usable there).
    void namesPerPlatform_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("windows");
        QTest::addColumn<QString>("posix");
        // Left empty on purpose: namesPerPlatform() reads an empty expectation as "this name is
        // usable".
        const QString ok;
        const QString ctrl = "contains a control character";
        QTest::newRow("plain") << "file.txt" << ok << ok;
        QTest::newRow("hidden") << ".bashrc" << ok << ok;
        QTest::newRow("blank inside") << "a b" << ok << ok;
        QTest::newRow("non-ASCII") << QString::fromUtf8("Größe ¹") << ok << ok;
        // A device name counts only as the whole part before the first dot. CONSOLE, COM10,
        // LPT.txt and readme.con each miss that in a different way and guard against a rule that
        // is too broad.
        QTest::newRow("device name inside a word") << "CONSOLE" << ok << ok;
        QTest::newRow("two-digit port") << "COM10" << ok << ok;
        QTest::newRow("port without digit") << "LPT.txt" << ok << ok;
        QTest::newRow("device name after the dot") << "readme.con" << ok << ok;
        // On Windows a colon separates a file from a named stream or a drive from a path, so it is
        // refused anywhere in a name.
        QTest::newRow("stream") << "a:b"
                                << "a:b contains ':'" << ok;
        QTest::newRow("drive-relative") << "C:x"
                                        << "C:x contains ':'" << ok;
        QTest::newRow("drive root") << "C:"
                                    << "C: contains ':'" << ok;
        QTest::newRow("trailing dot") << "name."
                                      << "name. ends with a dot or a space" << ok;
        // The two blanks in the expected text are the name's own last one and the one before
        // "ends".
        QTest::newRow("trailing space") << "name "
                                        << "name  ends with a dot or a space" << ok;
        // Unlike "." and "..", three dots name no folder, so POSIX systems take them as a plain
        // name and Windows refuses only the trailing dot.
        QTest::newRow("three dots") << "..."
                                    << "... ends with a dot" << ok;
        QTest::newRow("less") << "a<b"
                              << "a<b contains '<'" << ok;
        QTest::newRow("greater") << "a>b"
                                 << "a>b contains '>'" << ok;
        QTest::newRow("quote") << "a\"b"
                               << "a\"b contains '\"'" << ok;
        QTest::newRow("pipe") << "a|b"
                              << "a|b contains '|'" << ok;
        QTest::newRow("question") << "a?b"
                                  << "a?b contains '?'" << ok;
        QTest::newRow("star") << "*"
                              << "* contains '*'" << ok;
        // A backslash separates folders only on Windows; elsewhere the whole text is one odd file
        // name.
        QTest::newRow("backslash") << "..\\x"
                                   << "..\\x contains '\\'" << ok;
        QTest::newRow("UNC") << "\\\\server\\x"
                             << "\\\\server\\x contains '\\'" << ok;
        // The reason shows U+FFFD in place of the control character, so a server's name cannot put
        // a raw one into a message.
        QTest::newRow("tab") << "a\tb" << QString::fromUtf8("a\uFFFDb ") + ctrl << ok;
        QTest::newRow("0x01") << "a\x01" << QString::fromUtf8("a\uFFFD ") + ctrl << ok;
        QTest::newRow("0x1f") << "\x1f" << QString::fromUtf8("\uFFFD ") + ctrl << ok;
        QTest::newRow("empty") << ""
                               << "the server sent an empty name"
                               << "the server sent an empty name";
        // On Windows this name also ends with a dot, but the reason must be the more telling one,
        // the same on each platform.
        QTest::newRow("dot") << "."
                             << ". names a folder itself"
                             << ". names a folder itself";
        QTest::newRow("dotdot") << ".."
                                << ".. names a folder itself"
                                << ".. names a folder itself";
        // The slash is a separator on all three platforms, so such names are refused everywhere.
        QTest::newRow("climbs out") << "../x"
                                    << "../x contains a path separator"
                                    << "../x contains a path separator";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "/etc/passwd contains a path separator"
                                  << "/etc/passwd contains a path separator";
        // Joined from pieces because a plain C string would end at the NUL and the test would see
        // only "a".
        const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        QTest::newRow("nul") << nul << QString::fromUtf8("a\uFFFDb contains a NUL")
                             << QString::fromUtf8("a\uFFFDb contains a NUL");
    }
    void namesPerPlatform() {
        QFETCH(QString, name);
        QFETCH(QString, windows);
        QFETCH(QString, posix);
        // Linux and macOS share one expectation, so a rule that differs between them would need a
        // column of its own.
        const QList<std::pair<Platform, QString>> cases = {
            {Platform::WINDOWS, windows}, {Platform::LINUX, posix}, {Platform::MACOS, posix}};
        for (const auto& [platform, expected] : cases) {
            const std::optional<QString> reason = unusable_name_reason(name, platform);
            // Must hold before the reason is read: a missing reason or an unexpected one ends the
            // test here.
            QCOMPARE(reason.has_value(), !expected.isEmpty());
            // Only the start is compared, since some rows give a shortened reason, such as the one
            // for three dots.
            if (reason)
                QVERIFY2(reason->startsWith(expected), qPrintable(*reason));
            // The yes-or-no form must agree with the reason: usable exactly when there is none.
            QCOMPARE(is_safe_entry_name(name, platform), expected.isEmpty());
        }
    }

    // folder, target, platform, whether the target lies inside the folder.
    void insideFolder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("target");
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<bool>("inside");
        const auto win = Platform::WINDOWS;
        QTest::newRow("win child") << "C:/dl"
                                   << "C:/dl/a" << win << true;
        // On Windows both separators are equal and letter case does not count.
        QTest::newRow("win backslashes, other case") << "C:/Dl"
                                                     << "c:\\dL\\a" << win << true;
        // The folder itself counts as inside, with or without a slash at its end.
        QTest::newRow("win folder itself") << "C:/dl/"
                                           << "C:/dl" << win << true;
        // Resolves step by step: a/.. returns to C:/dl, the next .. goes up to C:/, and dl/./b
        // ends at C:/dl/b. Passing through a parent is fine if the end lies inside.
        QTest::newRow("win dots resolved inside") << "C:/dl"
                                                  << "C:/dl/a/../../dl/./b" << win << true;
        // The root already ends in a slash, so a check that adds another before comparing would
        // miss its children.
        QTest::newRow("win drive root") << "C:/"
                                        << "C:/x" << win << true;
        QTest::newRow("win UNC child") << "\\\\srv\\share\\dl"
                                       << "//srv/share/dl/x" << win << true;
        // C:x depends on the current folder of drive C, so its place cannot be told from the text
        // and the answer is no. The next three rows also depend on a current folder or drive.
        QTest::newRow("win drive-relative") << "C:/dl"
                                            << "C:x" << win << false;
        QTest::newRow("win drive-relative dotdot") << "C:/dl"
                                                   << "C:../dl/x" << win << false;
        QTest::newRow("win current drive root") << "C:/dl"
                                                << "\\dl\\x" << win << false;
        QTest::newRow("win relative") << "C:/dl"
                                      << "dl/x" << win << false;
        QTest::newRow("win climbs out") << "C:/dl"
                                        << "C:/dl/../x" << win << false;
        // The backslashes count as separators, so this climbs from C:/dl/a to C:/x.
        QTest::newRow("win climbs out by backslash") << "C:/dl"
                                                     << "C:/dl/a\\..\\..\\x" << win << false;
        // Whole folder names are compared, not characters: C:/dlx begins with the text C:/dl but
        // is a sibling.
        QTest::newRow("win name prefix") << "C:/dl"
                                         << "C:/dlx/a" << win << false;
        QTest::newRow("win other drive") << "C:/dl"
                                         << "D:/dl/a" << win << false;
        QTest::newRow("win UNC without share") << "C:/dl"
                                               << "\\\\server\\x" << win << false;
        // Server and share together form the root, so another share on the same server is outside.
        QTest::newRow("win UNC elsewhere") << "\\\\srv\\share\\dl"
                                           << "\\\\srv\\other\\dl\\x" << win << false;
        QTest::newRow("win verbatim") << "C:/dl"
                                      << "\\\\?\\C:\\dl\\x" << win << false;
        QTest::newRow("win device namespace") << "C:/dl"
                                              << "\\\\.\\C:\\dl\\x" << win << false;
        // The place is right, but the last part names a device and not a file in the folder.
        QTest::newRow("win device in folder") << "C:/dl"
                                              << "C:/dl/nul.txt" << win << false;
        // Without the final blank this would be C:/dl/a/.., the folder itself, which counts as
        // inside. A part that turns into ".." by trimming is refused all the same, while "a." in
        // the next row only becomes the ordinary name a.
        QTest::newRow("win trimmed to a parent") << "C:/dl"
                                                 << "C:/dl/a/.. " << win << false;
        QTest::newRow("win trailing dot trimmed") << "C:/dl"
                                                  << "C:/dl/a." << win << true;
        for (const Platform posix : {Platform::LINUX, Platform::MACOS}) {
            // Keeps the row names of the two platforms apart, so a failure shows which one it was.
            const QByteArray p = posix == Platform::LINUX ? "linux " : "macos ";
            QTest::newRow(p + "child") << "/home/u/dl"
                                       << "/home/u/dl/a" << posix << true;
            QTest::newRow(p + "dots inside") << "/home/u/dl/"
                                             << "/home/u/dl/./a/../b" << posix << true;
            QTest::newRow(p + "colon is a name") << "/home/u/dl"
                                                 << "/home/u/dl/C:x" << posix << true;
            // The counterpart of the Windows row that climbs out by backslash: here a\..\..\x is a
            // single file name.
            QTest::newRow(p + "backslash is a name") << "/home/u/dl"
                                                     << "/home/u/dl/a\\..\\..\\x" << posix << true;
            QTest::newRow(p + "root") << "/"
                                      << "/x" << posix << true;
            QTest::newRow(p + "climbs out") << "/home/u/dl"
                                            << "/home/u/dl/../x" << posix << false;
            // Going up from the root stays at the root, so this is /home/u/x, beside the folder
            // and not in it.
            QTest::newRow(p + "above the root") << "/home/u/dl"
                                                << "/../../home/u/x" << posix << false;
            QTest::newRow(p + "name prefix") << "/home/u/dl"
                                             << "/home/u/dlx" << posix << false;
            // Case counts on macOS too, even though its usual volumes ignore it; the check takes
            // the stricter answer.
            QTest::newRow(p + "case differs") << "/home/u/dl"
                                              << "/home/U/dl/a" << posix << false;
            QTest::newRow(p + "relative") << "/home/u/dl"
                                          << "C:x" << posix << false;
            // A relative folder has no fixed place, so nothing counts as inside it, not even a
            // path that begins with its text.
            QTest::newRow(p + "relative folder") << "dl"
                                                 << "dl/x" << posix << false;
        }
    }
    void insideFolder() {
        QFETCH(QString, folder);
        QFETCH(QString, target);
        QFETCH(Platform, platform);
        QFETCH(bool, inside);
        QCOMPARE(lies_inside(folder, target, platform), inside);
    }

    // Whatever name a server sends, a download writes inside the chosen folder or not at all;
    // on Windows every one of these is refused by its name alone.
    void downloadTargetNeverLeavesTheFolder() {
        // Of these 18 names, the five that contain a slash or are ".." must fail on each platform.
        // The other 13 are ordinary file names on Linux and macOS, where the checks after the
        // refusal branch apply to them.
        const QStringList hostile = {"C:x",     "C:..\\x", "C:\\x", "C:/x",      "\\\\server\\share\\x", "\\x",
                                     "..",      "../x",    "..\\x", "a/../../x", "/etc/passwd",          "CON",
                                     "nul.txt", "a:b",     "name.", "name ",     "\\\\?\\C:\\x",         "\\\\.\\COM1"};
        const QList<std::pair<Platform, QString>> folders = {
            {Platform::WINDOWS, "C:/Users/u/dl"}, {Platform::LINUX, "/home/u/dl"}, {Platform::MACOS, "/Users/u/dl"}};
        for (const auto& [platform, folder] : folders) {
            for (const QString& name : hostile) {
                // The file goes into a subfolder while the limit is the chosen folder, as in a
                // download of a whole tree.
                const LocalTarget target = download_target(folder, folder + "/sub", name, platform);
                const QByteArray what = (folder + " + " + name).toUtf8();
                if (platform == Platform::WINDOWS)
                    QVERIFY2(!target.path, what.constData());
                // Exactly one of path and refusal is set: a refused name must come with a text for
                // the user, an accepted one without.
                if (!target.path) {
                    QVERIFY2(!target.refusal.isEmpty(), what.constData());
                    continue;
                }
                QVERIFY2(target.refusal.isEmpty(), what.constData());
                // An accepted name is used as it is, never altered to make it fit.
                QCOMPARE(*target.path, folder + "/sub/" + name);
                QVERIFY2(lies_inside(folder, *target.path, platform), what.constData());
            }
        }
        // On Linux "C:x" is an ordinary name; the file lands in the folder under it.
        QCOMPARE(download_target("/home/u/dl", "/home/u/dl", "C:x", Platform::LINUX).path,
                 QStringLiteral("/home/u/dl/C:x"));
    }

    // A folder the download made that lies outside the chosen one (a wrong join) is caught
    // by the location check even for a usable name.
    void targetOutsideTheChosenFolderRefused() {
        // file.txt passes the name rules, and the joined path resolves to C:/Users/u/file.txt, one
        // level above the chosen folder, so only the location check can refuse it. The message
        // shows the path as joined, with its dots.
        const LocalTarget target = download_target("C:/Users/u/dl", "C:/Users/u/dl/..", "file.txt", Platform::WINDOWS);
        QVERIFY(!target.path);
        QCOMPARE(target.refusal,
                 QStringLiteral("C:/Users/u/dl/../file.txt would lie outside the folder C:/Users/u/dl"));
    }
};

// No application object is created, since these tests use neither an event loop nor a display.
QTEST_APPLESS_MAIN(TestSafeNames)
#include "test_safe_names.moc"
