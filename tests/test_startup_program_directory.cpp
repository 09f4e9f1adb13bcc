// The program's own directory, asked before and after the application object exists, from
// another current directory and through a link; and that a value worked out from a guess
// is never kept.
#include "client/constants.h"
#include "client/platform/program_directory.h"
#include "client/version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace orben;

namespace {
// What the program saw before its application object existed (see main below).
std::optional<QString> g_before;
bool g_known_before = false;
const char* const kPrintOption = "--print-program-directory";
} // namespace

class TestStartupProgramDirectory : public QObject {
    Q_OBJECT
private slots:
    void beforeTheApplicationObject() {
        QVERIFY(g_before);
        QCOMPARE(*g_before, QCoreApplication::applicationDirPath());
        QVERIFY(g_known_before);
        // main() moved to the temporary directory first: the answer is not the current one.
        QVERIFY(QDir(*g_before) != QDir(QDir::currentPath()));
    }

    void afterTheApplicationObject() {
        QCOMPARE(program_directory(), std::optional<QString>(QCoreApplication::applicationDirPath()));
        QCOMPARE(program_directory_from_system(), std::optional<QString>(QCoreApplication::applicationDirPath()));
        QVERIFY(program_directory_known());
    }

    // Started through a link in another directory (a shortcut), from that directory: the
    // program still finds the directory it really lies in.
    // On Windows a shortcut is a .lnk file that the shell resolves: it starts the program by
    // its own path, in the shortcut's working directory, as done here.
    void startedThroughALink() {
        QTemporaryDir elsewhere;
#ifdef Q_OS_WIN
        const QString link = QCoreApplication::applicationFilePath();
#else
        const QString link = elsewhere.filePath("linked-program");
        QVERIFY(QFile::link(QCoreApplication::applicationFilePath(), link));
#endif
        QProcess p;
        p.setWorkingDirectory(elsewhere.path());
        p.start(link, {QString::fromLatin1(kPrintOption)});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QCoreApplication::applicationDirPath());
    }

    void aGuessIsNeverKept() {
        int calls = 0;
        bool definite = false;
        KeptWhenDefinite kept([&] { return KeptWhenDefinite::Result{QString::number(++calls), definite}; });
        QCOMPARE(kept.get(), QString("1"));
        QCOMPARE(kept.get(), QString("2")); // worked out again: the first rested on a guess
        definite = true;
        QCOMPARE(kept.get(), QString("3"));
        definite = false;
        QCOMPARE(kept.get(), QString("3")); // kept from the definite answer on
        QCOMPARE(calls, 3);
    }
};

int main(int argc, char** argv) {
    // As the client's main() does: the directory is asked before any application object,
    // here from a current directory that is not the program's.
    QDir::setCurrent(QDir::tempPath());
    g_before = program_directory();
    g_known_before = program_directory_known();
    if (argc == 2 && qstrcmp(argv[1], kPrintOption) == 0) {
        std::printf("%s\n", g_before ? qPrintable(*g_before) : "");
        return g_before ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    TestStartupProgramDirectory test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup_program_directory.moc"
