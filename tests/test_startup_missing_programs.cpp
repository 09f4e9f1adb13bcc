// Required programs missing at start-up: every one is named, with what it is for and each
// place it is expected in, in the log and in the box the user sees, on every platform.
#include "client/app/missing_programs.h"
#include "client/startup.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_answers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;

// Runs the start-up check for required programs against made-up folder trees. check_deps_in takes
// the platform, the search context and the search path as arguments, so the Linux, Windows and
// macOS rules can all be tried on one machine. context_under and touch build the tree in a
// temporary directory; the check then either returns name and path pairs or throws ProgramsMissing
// with the full list. The box text is tested with a list built by hand. The last test calls
// check_deps on the real environment, which it changes for the length of that call.
Q_DECLARE_METATYPE(orben::Platform)

namespace {

// A search context whose every folder lies under root.
ExeSearchContext context_under(const QTemporaryDir& root, Platform platform) {
    ExeSearchContext c;
    c.platform = platform;
    // The tests below count on the package folder coming first: places.first() is compared with a
    // path in unpack_directory.
    c.from_package = true;
    c.unpack_directory = root.filePath("pkg");
    c.orben_home = root.filePath("home");
    c.current_directory = root.filePath("cwd");
    c.executable_directory = root.filePath("exe");
    return c;
}

// Makes an empty file. The parent folders come first, because QFile::open creates a file but no
// directories.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

} // namespace

class TestStartupMissingPrograms : public QObject {
    Q_OBJECT
private slots:
    // Each platform's required programs with only the first one installed (beside the
    // package): the others are all reported, in order, each with its places.
    void everyMissingProgramIsNamed_data() {
        QTest::addColumn<Platform>("platform");
        QTest::newRow("linux") << Platform::LINUX;
        QTest::newRow("windows") << Platform::WINDOWS;
        QTest::newRow("macos") << Platform::MACOS;
    }
    void everyMissingProgramIsNamed() {
        QFETCH(Platform, platform);
        QTemporaryDir root;
        const ExeSearchContext ctx = context_under(root, platform);
        // This folder exists but stays empty, so the search path can supply none of the programs.
        QDir().mkpath(root.filePath("path"));
        const QStringList required = *required_programs(platform);
        // Linux requires one program only: then none is installed.
        const QStringList installed = required.size() > 1 ? required.mid(0, 1) : QStringList{};
        for (const QString& name : installed)
            touch(ctx.unpack_directory + "/" + exe_file_name(name, platform));
        // Capturing starts before the check, as the log lines compared below are written while it
        // runs.
        testlog::LogCapture log;
        try {
            check_deps_in(platform, ctx, {root.filePath("path")});
            // Reached only when the check returns normally, which would mean that the missing
            // programs went unnoticed.
            QFAIL("missing programs were not reported");
        } catch (const ProgramsMissing& missing) {
            QCOMPARE(missing.code, -1);
            QStringList names;
            for (const MissingProgram& program : missing.programs) {
                names << program.name;
                QCOMPARE(program.file, exe_file_name(program.name, platform));
                QVERIFY(!program.purpose.isEmpty());
                QCOMPARE(program.places.size(), exe_candidates(program.name, ctx).size());
                // The reported places use the separators of the system the test runs on, so the
                // expected path is converted the same way, whatever platform the row names.
                QCOMPARE(program.places.first(), QDir::toNativeSeparators(ctx.unpack_directory + "/" + program.file));
                QVERIFY2(log.contains(" - ERROR - Unable to find:  " + program.name), qPrintable(log.joined()));
                QVERIFY2(log.contains(" - ERROR - " + missing_program_log_line(program)), qPrintable(log.joined()));
            }
            // Compares order as well as content. With three required programs and the first
            // installed, mid(1) leaves the second and third; with none installed, mid(0) is the
            // whole list.
            QCOMPARE(names, required.mid(installed.size()));
        }
        // A program that was found is logged even though the check as a whole ended in an
        // exception.
        for (const QString& name : installed)
            QVERIFY(log.contains("Using " + name + ":  "));
    }

    // The files lie in home/binaries while the package folder is never created, so the search has
    // to go on past its first place. Expected entries are built in the order of required_programs,
    // and the returned pairs must keep that order.
    void nothingMissingReturnsWhereEachWasFound() {
        QTemporaryDir root;
        const ExeSearchContext ctx = context_under(root, Platform::WINDOWS);
        QStringList expected;
        const QStringList required = *required_programs(Platform::WINDOWS);
        for (const QString& name : required) {
            const QString path = root.filePath("home/binaries/" + exe_file_name(name, Platform::WINDOWS));
            touch(path);
            expected << name + "=" + path;
        }
        QStringList found;
        for (const auto& [name, path] : check_deps_in(Platform::WINDOWS, ctx, {root.filePath("path")}))
            found << name + "=" + path;
        QCOMPARE(found, expected);
    }

    // The box: one for all, naming each file, what it is for and every place, escaped.
    void boxTellsWhatIsMissingAndWhere() {
        // The ampersand in the second folder tests the escaping: a&b has to appear as a&amp;b in
        // the box text.
        const std::vector<MissingProgram> missing{
            {"putty", "putty.exe", program_purpose("putty"), {"C:\\ORBEN\\putty.exe", "C:\\a&b\\bin\\putty.exe"}},
            {"ykinfo", "ykinfo.exe", program_purpose("ykinfo"), {"C:\\ORBEN\\ykinfo.exe"}}};
        test::MessageAnswers answers;
        answers.answer("ok");
        show_missing_programs(nullptr, missing);
        // Two missing programs still give a single box.
        QCOMPARE(answers.shown().size(), 1);
        const test::ShownMessage& box = answers.shown().first();
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY2(box.text.startsWith("ORBEN Client cannot start: 2 programs it needs are not installed."),
                 qPrintable(box.text));
        for (const QString& part : {QString("<b>putty.exe</b>: PuTTY, the terminal of text logins"),
                                    QString("<b>ykinfo.exe</b>: a tool of the YubiKey Personalization Tools"),
                                    QString("C:\\ORBEN\\putty.exe"), QString("C:\\a&amp;b\\bin\\putty.exe"),
                                    QString("C:\\ORBEN\\ykinfo.exe"), QString("search path (PATH)")})
            QVERIFY2(box.text.contains(part), qPrintable(part + " not in " + box.text));
        // The wording follows the count: two entries give "2 programs it needs are", one entry
        // gives "a program it needs is".
        QVERIFY(missing_programs_text({missing.front()})
                    .startsWith("ORBEN Client cannot start: a program it needs is not installed."));
    }

    // The running system's own check, with nothing installed anywhere it looks.
    void runningSystemReportsAllItsPrograms() {
        QTemporaryDir empty;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(empty.path()));
        qputenv("ORBEN_CLIENT_DIRECTORY", QFile::encodeName(empty.filePath("client")));
        QStringList names;
        try {
            check_deps();
        } catch (const ProgramsMissing& missing) {
            for (const MissingProgram& program : missing.programs)
                names << program.name;
        }
        // The environment is put back before the comparison, because a failing QCOMPARE returns
        // from the function at once and would leave the changed PATH to whatever runs next in this
        // process.
        qputenv("PATH", path);
        qunsetenv("ORBEN_CLIENT_DIRECTORY");
        QCOMPARE(names, *required_programs(current_platform()));
    }
};

// QTEST_MAIN creates a QApplication, which the message box needs as a widget.
QTEST_MAIN(TestStartupMissingPrograms)
#include "test_startup_missing_programs.moc"
