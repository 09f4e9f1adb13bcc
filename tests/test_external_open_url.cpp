// Opening a URL: the launcher gets it unchanged as one argument; a missing or failing
// launcher is logged.
#include "client/platform/open_url.h"
#include "external_stand_ins.h"
#include "tests/support/program_start_fixture.h"

#include <optional>

using namespace orben;
using namespace stand_ins;

// Puts a recorder script named xdg-open in a Bin, points PATH at that Bin, calls open_url and
// reads back what the script received and what the log says. PATH has to be set before the call,
// since the launcher is looked up by name. The fixture in m_run is made anew for each test
// function and data row, and it gives access to the log.
class TestExternalOpenUrl : public QObject {
    Q_OBJECT
    std::optional<test::ProgramStartFixture> m_run;

private slots:
    void initTestCase() {
#ifdef Q_OS_WIN
        // A skip in initTestCase skips all test functions of the class, so none of them runs on
        // Windows.
        QSKIP("Windows opens web pages through the shell (ShellExecute), not a launcher program");
#endif
    }
    void init() { m_run.emplace(); }
    void cleanup() { m_run.reset(); }

    void urlReachesLauncherUnchanged_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << "https://10.99.0.90/index.html";
        QTest::newRow("quotes") << "http://127.0.0.1:8123/a'b\"c";
        // A shell reading this would split it at the semicolon and run touch; passed as one
        // argument it stays a single string, blank included.
        QTest::newRow("shell") << "http://127.0.0.1/x;$(touch pwned)`id`&y=|z e";
        QTest::newRow("leading dash") << "--help";
    }
    void urlReachesLauncherUnchanged() {
        QFETCH(QString, url);
        Bin bin;
        bin.recorder("xdg-open");
        qputenv("PATH", bin.path().toUtf8());
        open_url(url);
        QVERIFY(bin.done("xdg-open"));
        QCOMPARE(bin.args("xdg-open"), QStringList{url});
        QVERIFY(!has_variable(bin.env("xdg-open"), "LD_LIBRARY_PATH"));
        QVERIFY(!QFile::exists(bin.file("pwned")));
        QVERIFY(!m_run->log().contains("Error opening browser"));
    }

    void failingLauncherIsLogged() {
        Bin bin;
        bin.recorder("xdg-open", "exit 4\n");
        qputenv("PATH", bin.path().toUtf8());
        open_url("http://127.0.0.1/");
        QVERIFY(bin.done("xdg-open"));
        QVERIFY(m_run->log().contains("Error opening browser: xdg-open exited with status 4"));
    }

    void missingLauncherIsLogged() {
        Bin bin;
        // The empty bin is the whole PATH, so an xdg-open installed on the machine is not found.
        qputenv("PATH", bin.path().toUtf8());
        open_url("http://127.0.0.1/");
        QVERIFY(m_run->log().contains(" - WARNING - No program to open web pages with (xdg-open)"));
    }
};

QTEST_GUILESS_MAIN(TestExternalOpenUrl)
#include "test_external_open_url.moc"
