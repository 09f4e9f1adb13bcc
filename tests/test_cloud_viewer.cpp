// Finding the SPICE viewer, its command line on every platform and the install hints.
#include "client/cloud/viewer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;

// Both types appear as columns in the tables below. The optional needs its own declaration, since
// declaring it is separate from QString being known to QVariant.
Q_DECLARE_METATYPE(orben::Platform)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Gives all three platforms the same result, so a test can vary the platform alone. The lambdas
// copy the path because they are called after this function has returned.
ViewerLookups fixed(std::optional<QString> path) {
    return ViewerLookups{[path] { return path; }, [path] { return path; }, [path] { return path; }};
}

// A file with the given permissions inside dir.
QString make_file(const QTemporaryDir& dir, const QString& name, QFile::Permissions perms) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot create %s", qPrintable(path));
    f.write("#!/bin/sh\n");
    f.close();
    // Set only after writing and closing, so the requested permissions cannot get in the way of
    // creating the file.
    f.setPermissions(perms);
    return path;
}
} // namespace

class TestCloudViewer : public QObject {
    Q_OBJECT
private slots:
    void command_data() {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QStringList>("expected");
        // A path with blanks stays a single list element without added quotes; each element is one
        // argument, so nothing has to be escaped.
        QTest::newRow("windows path with blanks")
            << Platform::WINDOWS << "C:\\Program Files\\VirtViewer v9.0-256\\bin\\remote-viewer.exe"
            << QStringList{"C:\\Program Files\\VirtViewer v9.0-256\\bin\\remote-viewer.exe", "spice://127.0.0.1:5123"};
        QTest::newRow("linux without library path")
            << Platform::LINUX << "/usr/bin/remote-viewer"
            << QStringList{"env", "-u", "LD_LIBRARY_PATH", "/usr/bin/remote-viewer", "spice://127.0.0.1:5123"};
        QTest::newRow("macos") << Platform::MACOS << "/Applications/RemoteViewer.app/Contents/MacOS/RemoteViewer"
                               << QStringList{"/Applications/RemoteViewer.app/Contents/MacOS/RemoteViewer",
                                              "spice://127.0.0.1:5123"};
    }
    void command() {
        QFETCH(Platform, platform);
        QFETCH(QString, viewer);
        QFETCH(QStringList, expected);
        QCOMPARE(spice_command(platform, 5123, fixed(viewer)), std::optional(expected));
        // A viewer that is not found gives an empty optional and no exception on all three
        // platforms. Turning that into an error is left to the caller.
        QCOMPARE(spice_command(platform, 5123, fixed(std::nullopt)), std::optional<QStringList>());
    }

    void commandUsesOnlyItsPlatformsLookup() {
        // Only the Linux lookup finds nothing. If spice_command fell back to another platform's
        // lookup, the first check would get "win" or "mac" instead of an empty result.
        ViewerLookups lookups{[] { return std::optional<QString>("win"); }, [] { return std::optional<QString>(); },
                              [] { return std::optional<QString>("mac"); }};
        QCOMPARE(spice_command(Platform::LINUX, 1, lookups), std::optional<QStringList>());
        QCOMPARE(spice_command(Platform::MACOS, 1, lookups)->first(), QString("mac"));
    }

    void otherPlatformIsAnError() {
        // A try block is used because the start of the message is checked too. The lookup would
        // return a path, so the error can only come from the platform.
        try {
            (void)spice_command(Platform::OTHER, 1, fixed(QString("x")));
            QFAIL("no error");
        } catch (const UnsupportedPlatformError& e) {
            QVERIFY(QString(e.what()).startsWith("Unsupported platform: "));
        }
        QVERIFY_THROWS_EXCEPTION(UnsupportedPlatformError, install_hint(Platform::OTHER));
    }

    void registryValue_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<std::optional<QString>>("path");
        // The value is the quoted program followed by a quoted placeholder. The path has to come
        // out whole and without quotes, even though it contains blanks itself.
        QTest::newRow("blanks in path") << "\"C:\\Program Files\\VirtViewer v9.0-256\\bin\\remote-viewer.exe\" \"%1\""
                                        << std::optional<QString>(
                                               "C:\\Program Files\\VirtViewer v9.0-256\\bin\\remote-viewer.exe");
        // Without a placeholder there is nothing to cut off, and only the surrounding quotes go.
        QTest::newRow("no placeholder") << "\"C:\\vv\\remote-viewer.exe\""
                                        << std::optional<QString>("C:\\vv\\remote-viewer.exe");
        // Everything after the program is dropped, however many arguments follow: the result is
        // C:\a\v.exe, with neither %1 nor x.
        QTest::newRow("only the first separator cuts")
            << "\"C:\\a\\v.exe\" \"%1\" \"x\"" << std::optional<QString>("C:\\a\\v.exe");
        QTest::newRow("empty") << "" << std::optional<QString>();
        // Nothing is left between the first pair of quotes. That must count as not found, because
        // an empty path would otherwise be taken for a viewer.
        QTest::newRow("quotes only") << "\"\" \"%1\"" << std::optional<QString>();
    }
    void registryValue() {
        QFETCH(QString, value);
        QFETCH(std::optional<QString>, path);
        QCOMPARE(parse_virtviewer_command(value), path);
    }

    void linuxSearchPath() {
#ifdef Q_OS_WIN
        QSKIP("the Linux lookup goes by the execute bit, a POSIX permission");
#endif
        QTemporaryDir a, b;
        // The right name without the execute bit, in the folder that is searched first. The search
        // must pass over it and go on to the next folder.
        make_file(a, "remote-viewer", QFile::ReadOwner | QFile::WriteOwner); // not executable
        const QString exe = make_file(b, "remote-viewer", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(find_spiceexec_linux({a.path(), b.path()}), std::optional(exe));
        // With only the unusable file on the path the result is empty, and so it is below for a
        // path without folders.
        QCOMPARE(find_spiceexec_linux({a.path()}), std::optional<QString>());
        QCOMPARE(find_spiceexec_linux({}), std::optional<QString>());
    }

    void macFolders_data() {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<std::optional<QString>>("found");
        const QString sys = "/Applications/RemoteViewer.app/Contents/MacOS/RemoteViewer";
        const QString user = "/Users/u/Applications/RemoteViewer.app/Contents/MacOS/RemoteViewer";
        QTest::newRow("system first") << QStringList{sys, user} << std::optional(sys);
        QTest::newRow("user folder") << QStringList{user} << std::optional(user);
        // The application folder alone is not enough; the program file inside it has to exist.
        QTest::newRow("neither") << QStringList{"/Applications/RemoteViewer.app"} << std::optional<QString>();
    }
    void macFolders() {
        QFETCH(QStringList, present);
        QFETCH(std::optional<QString>, found);
        // The home folder and the existence check are both passed in, so the test touches no real
        // folders and runs on every platform.
        QCOMPARE(find_spiceexec_mac("/Users/u", [&](const QString& p) { return present.contains(p); }), found);
    }

    void hints_data() {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("textStart");
        QTest::newRow("windows") << Platform::WINDOWS << "Install Virt Viewer?" << QStringList{"yes", "no"}
                                 << "Virt Viewer not found.  Download installer for Virt Viewer?";
        QTest::newRow("linux")
            << Platform::LINUX << "Install Virt-Manager" << QStringList{"ok"}
            << "Could not find remote-viewer in PATH.You can download the installer here:<br><br><br> <a href=\"";
        QTest::newRow("macos") << Platform::MACOS << "RemoteViewer.app not installed" << QStringList{"ok"}
                               << "Could not find RemoteViewer.app under /Applications or ~/Applications folder.";
    }
    void hints() {
        QFETCH(Platform, platform);
        QFETCH(QString, title);
        QFETCH(QStringList, buttons);
        QFETCH(QString, textStart);
        const InstallHint hint = install_hint(platform);
        QCOMPARE(hint.title, title);
        QCOMPARE(hint.buttons, buttons);
        // Only the start of the text is compared, since a link address follows in some of them. On
        // failure the whole text is printed.
        QVERIFY2(hint.text.startsWith(textStart), qPrintable(hint.text));
    }

    void windowsHintAddresses() {
        const InstallHint hint = install_hint(Platform::WINDOWS);
        // The file name includes the installer's version, so moving to another one means changing
        // this line and the same ending in test_cloud_spice.cpp.
        QVERIFY(hint.installer_url.endsWith("/virt-viewer/virt-viewer-x64-9.0.msi"));
        QCOMPARE(hint.followup_title, QString("Installer downloading"));
        QVERIFY(hint.followup_text.startsWith("Virt-Viewer MSI installer is being downloaded from:<br><a href=\""));
        // The address between the two checked ends is not compared here.
        QVERIFY(hint.followup_text.endsWith("</a>  <br><br>After running the installer, try to Connect again."));
    }

    void linuxHintEnd() {
        // Completes hints(), which looks only at the beginning: this is the part after the link,
        // with the package manager commands.
        QVERIFY(install_hint(Platform::LINUX)
                    .text.endsWith("</a><br><br>Or from your system package manager:<br><br>apt install "
                                   "virt-manager<br>yum install virt-manager"));
    }
};

// These tests use files, strings and plain functions but no widgets, so they also run without a
// display.
QTEST_GUILESS_MAIN(TestCloudViewer)
#include "test_cloud_viewer.moc"
