// Locating external programs: every platform's search order, and the real search.
#include "client/platform/find_exe.h"
#include "client/platform/platform.h"
#include "client/startup.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace orben;

namespace {
// Made-up folders, a different one for each source, so a candidate path shows which field it came
// from. order() compares paths as text only, so none of them has to exist.
ExeSearchContext context(Platform platform, bool from_package) {
    ExeSearchContext c;
    c.platform = platform;
    c.from_package = from_package;
    c.unpack_directory = "/pkg";
    c.orben_home = "/home/o";
    c.current_directory = "/cwd";
    c.executable_directory = "/app/Contents/MacOS";
    return c;
}
// Creates a small script and any missing parent folders. The file is closed before its permissions
// change, and the execute bit is added to those it already has.
void touch(const QString& path, bool executable = true) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner);
}
} // namespace

// Follows the search from the inside out: the file name for a platform, the ordered candidates,
// the search over real files, and last check_cmd() with the process's own PATH. The platform is
// passed in for the first three, so Windows and macOS rules are tested on any system.
class TestStartupFindExe : public QObject {
    Q_OBJECT
private slots:
    void fileName_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("linux unchanged") << int(Platform::LINUX) << "vncviewer_MIRVA.sh"
                                         << "vncviewer_MIRVA.sh";
        QTest::newRow("macos unchanged") << int(Platform::MACOS) << "ykinfo"
                                         << "ykinfo";
        QTest::newRow("windows adds .exe") << int(Platform::WINDOWS) << "putty"
                                           << "putty.exe";
        // A suffix is replaced and not added to, so the name "vncviewer_MIRVA.sh" serves Windows
        // too.
        QTest::newRow("windows replaces suffix") << int(Platform::WINDOWS) << "vncviewer_MIRVA.sh"
                                                 << "vncviewer_MIRVA.exe";
        // Only the part after the last dot goes: "a.b.c" becomes "a.b.exe".
        QTest::newRow("windows last suffix only") << int(Platform::WINDOWS) << "a.b.c"
                                                  << "a.b.exe";
        // The dot in "v1.2" belongs to the folder. Cutting at the last dot of the whole text would
        // give "v1.exe".
        QTest::newRow("windows dot in folder") << int(Platform::WINDOWS) << "v1.2/tool"
                                               << "v1.2/tool.exe";
    }
    void fileName() {
        QFETCH(int, platform);
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(exe_file_name(name, Platform(platform)), file);
    }

    void order_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<bool>("from_package");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("places");
        // A packaged program looks in its unpack folder first, then in binaries under the home
        // folder.
        QTest::newRow("linux package") << int(Platform::LINUX) << true << "vncviewer_MIRVA"
                                       << QStringList{"/pkg/vncviewer_MIRVA", "/home/o/binaries/vncviewer_MIRVA"};
        // From the source tree the current folder takes the place of the unpack folder; the rest
        // of the list stays the same.
        QTest::newRow("linux source tree")
            << int(Platform::LINUX) << false << "x" << QStringList{"/cwd/x", "/home/o/binaries/x"};
        QTest::newRow("other as linux") << int(Platform::OTHER) << true << "x"
                                        << QStringList{"/pkg/x", "/home/o/binaries/x"};
        // Windows adds two folders under the current one, bin before windows.
        QTest::newRow("windows package") << int(Platform::WINDOWS) << true << "putty"
                                         << QStringList{"/pkg/putty.exe", "/home/o/binaries/putty.exe",
                                                        "/cwd/bin/putty.exe", "/cwd/windows/putty.exe"};
        QTest::newRow("windows source tree") << int(Platform::WINDOWS) << false << "ykinfo"
                                             << QStringList{"/cwd/ykinfo.exe", "/home/o/binaries/ykinfo.exe",
                                                            "/cwd/bin/ykinfo.exe", "/cwd/windows/ykinfo.exe"};
        // macOS adds two system folders, then the home folder itself, and ends with the folder of
        // the executable.
        QTest::newRow("macos package") << int(Platform::MACOS) << true << "ykchalresp"
                                       << QStringList{"/pkg/ykchalresp",           "/home/o/binaries/ykchalresp",
                                                      "/opt/local/bin/ykchalresp", "/usr/local/bin/ykchalresp",
                                                      "/home/o/ykchalresp",        "/app/Contents/MacOS/ykchalresp"};
    }
    void order() {
        QFETCH(int, platform);
        QFETCH(bool, from_package);
        QFETCH(QString, name);
        QFETCH(QStringList, places);
        QCOMPARE(exe_candidates(name, context(Platform(platform), from_package)), places);
    }

    void search_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("files"); // relative to the temporary root
        QTest::addColumn<QString>("found");     // relative; empty = not found
        // The search path is the running system's own search: there the file carries the
        // name this system runs (".exe" on Windows).
        const QString on_path = "path/" + exe_file_name("tool", current_platform());
        // Both files exist, so the row shows precedence and not just that the program can be
        // found.
        QTest::newRow("search path beats binaries")
            << int(Platform::LINUX) << "tool" << QStringList{on_path, "home/binaries/tool"} << on_path;
        QTest::newRow("binaries") << int(Platform::LINUX) << "tool" << QStringList{"home/binaries/tool"}
                                  << "home/binaries/tool";
        QTest::newRow("unpack before binaries")
            << int(Platform::LINUX) << "tool" << QStringList{"pkg/tool", "home/binaries/tool"} << "pkg/tool";
        QTest::newRow("windows bin under cwd")
            << int(Platform::WINDOWS) << "putty" << QStringList{"cwd/bin/putty.exe"} << "cwd/bin/putty.exe";
        // The decoy "cwd/bin/putty" lies in a folder that comes earlier but lacks ".exe", so the
        // search must pass it by.
        QTest::newRow("windows folder windows")
            << int(Platform::WINDOWS) << "putty" << QStringList{"cwd/windows/putty.exe", "cwd/bin/putty"}
            << "cwd/windows/putty.exe";
        QTest::newRow("macos home itself")
            << int(Platform::MACOS) << "ykinfo" << QStringList{"home/ykinfo"} << "home/ykinfo";
        // The counterpart of the macOS row above: a file directly in the home folder is no
        // candidate on Linux, so it counts as missing.
        QTest::newRow("missing") << int(Platform::LINUX) << "tool" << QStringList{"home/tool"} << "";
    }
    void search() {
        QFETCH(int, platform);
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        QFETCH(QString, found);
        QTemporaryDir root;
        for (const QString& f : files)
            touch(root.filePath(f));
        // Most rows put nothing in this folder; it is created anyway so that the search path names
        // a real one.
        QDir().mkpath(root.filePath("path"));
        ExeSearchContext c;
        c.platform = Platform(platform);
        // All rows search as a package does, so the current folder matters only through its bin
        // and windows subfolders.
        c.from_package = true;
        c.unpack_directory = root.filePath("pkg");
        c.orben_home = root.filePath("home");
        c.current_directory = root.filePath("cwd");
        c.executable_directory = root.filePath("exe");
        if (found.isEmpty()) {
            try {
                find_exe_in(name, c, {root.filePath("path")});
                // Reached only if the search returned a path, which would otherwise let the row
                // pass unnoticed.
                QFAIL("found a program that is not there");
            } catch (const ExeNotFound& e) {
                // The message names the file looked for, with its platform suffix, not the bare
                // program name.
                QCOMPARE(QString(e.what()), "Unable to find " + exe_file_name(name, c.platform));
            }
            return;
        }
        QCOMPARE(find_exe_in(name, c, {root.filePath("path")}), root.filePath(found));
    }

    // The empty device by the name each system gives it; the running system's opens with the
    // C library (as libssh opens its known-hosts files), reads nothing and takes writes.
    void nullDevice_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("name");
        QTest::newRow("windows") << int(Platform::WINDOWS) << "NUL";
        QTest::newRow("linux") << int(Platform::LINUX) << "/dev/null";
        QTest::newRow("macos") << int(Platform::MACOS) << "/dev/null";
    }
    void nullDevice() {
        QFETCH(int, platform);
        QTEST(QString::fromLatin1(null_device(Platform(platform))), "name");
        // The rows check names for every platform, but only the running system's device can be
        // opened. "r+b" allows reading and writing and does not create a missing file.
        std::FILE* device = std::fopen(null_device(current_platform()), "r+b");
        QVERIFY(device);
        // Set up once the pointer is known to be valid; it closes the device even when a check
        // below returns early.
        const auto closed = qScopeGuard([device] { std::fclose(device); });
        QCOMPARE(std::fwrite("gone", 1, 4, device), std::size_t(4));
        // C requires a flush between writing and reading on the same stream. It also hands the
        // buffered bytes to the device, so a refused write would show here.
        QCOMPARE(std::fflush(device), 0);
        char buffer[16];
        // Zero bytes means the end of the file at once: the four bytes written before were not
        // kept.
        QCOMPARE(std::fread(buffer, 1, sizeof buffer, device), std::size_t(0));
    }

    void checkCmd() {
        QTemporaryDir dir;
        const QString viewer = dir.filePath(exe_file_name("vncviewer_MIRVA", current_platform()));
        touch(viewer);
        const QByteArray saved = qgetenv("PATH");
        // PATH holds just the temporary folder, so a viewer installed on the machine cannot be the
        // one found.
        qputenv("PATH", QFile::encodeName(dir.path()));
        QCOMPARE(check_cmd("vncviewer_MIRVA"), viewer);
        // Starts at 0 so that a call which does not throw fails the last comparison.
        int code = 0;
        try {
            check_cmd("no_such_program_anywhere");
        } catch (const StartupExit& e) {
            code = e.code;
        }
        // Restored ahead of the last check, since a failed QCOMPARE would leave the method with
        // PATH still changed.
        qputenv("PATH", saved);
        QCOMPARE(code, -1);
    }
};

QTEST_GUILESS_MAIN(TestStartupFindExe)
#include "test_startup_find_exe.moc"
