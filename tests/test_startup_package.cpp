// The client installed from its package layout (cmake --install into a temporary prefix):
// the VERSION file, the local file beside the program, programs found beside the package,
// and the update check, which only an installed client makes.
#include "tests/support/script_stub.h"
#include "client/config.h"
#include "tests/support/local_endpoints.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;

namespace {
struct Run {
    int code = -1000;
    QString out, err;
};
void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
}
} // namespace

class TestStartupPackage : public QObject {
    Q_OBJECT
    QTemporaryDir m_prefix;
    QTemporaryDir m_work;
    QString m_bin; // the installed program's directory
    test::NtpResponder m_ntp;
    test::HttpEndpoints m_http;

    // Runs the installed program to its end.
    Run run(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("HOME", m_work.path());
        env.insert("XDG_CONFIG_HOME", m_work.filePath("config"));
        env.insert("ORBEN_INSTALLATION_FILE", m_work.filePath("installation.toml"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("ORBEN_CLIENT_DIRECTORY");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_work.path());
        p.start(m_bin + "/orben-client", args);
        Run r;
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.code = p.exitCode();
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

private slots:
    void initTestCase() {
        QProcess install;
        install.start("cmake", {"--install", ORBEN_BUILD_DIR, "--prefix", m_prefix.path()});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
        QDirIterator it(m_prefix.path(), {"orben-client"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        m_bin = QFileInfo(it.next()).absolutePath();
        QVERIFY(QFile::exists(m_bin + "/VERSION"));
        // The viewer beside the program, none on the search path or in binaries/.
        QDir(m_bin + "/../binaries").removeRecursively();
        QVERIFY(test::write_script(m_bin + "/vncviewer_MIRVA"));
        m_http.set_body("/ip.php", "203.0.113.7");
        // Not newer than any version, so that no update notice waits for a user; the update
        // test publishes a newer one.
        m_http.set_body("/VERSION", "0.0.1\n");
        test::TestInstallation v;
        v.ntp_port = m_ntp.port();
        v.echo_page_url = m_http.url("/ip.php");
        v.echo_https_url = m_http.url("/none");
        v.echo_plain_url = m_http.url("/none");
        v.version_url = m_http.url("/VERSION");
        test::write_test_installation(m_work.filePath("installation.toml"), v);
    }

    void versionFile() {
        write(m_bin + "/VERSION", "  2.5.0\n");
        const Run r = run({"--version"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString("2.5.0\n"));
    }

    void programsBesidePackage() {
        const Run r = run({"--info", "-l", "INFO"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.contains("Using vncviewer_MIRVA:  " + QDir(m_bin).filePath("vncviewer_MIRVA")),
                 qPrintable(r.err));
    }

    // The packaged program reads the version beside it and asks the update host once; --info
    // logs what it found (a newer one, or nothing) and ends at once: no notice waits for a
    // user who sees no window.
    // The packaged program draws in the Fusion style whatever style the environment asks for.
    void fusionStyle() {
        qputenv("QT_STYLE_OVERRIDE", "Windows");
        const Run r = run({"--info", "-l", "DEBUG"});
        qunsetenv("QT_STYLE_OVERRIDE");
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.contains(" - DEBUG - Qt style: fusion"), qPrintable(r.err));
    }

    void updateNotice_data() {
        QTest::addColumn<QByteArray>("published");
        QTest::addColumn<bool>("notice");
        QTest::newRow("newer") << QByteArray("9.9.9\n") << true;
        QTest::newRow("older") << QByteArray("0.0.1\n") << false;
    }
    void updateNotice() {
        QFETCH(QByteArray, published);
        QFETCH(bool, notice);
        write(m_bin + "/VERSION", "2.5.0\n");
        m_http.set_body("/VERSION", published);
        const int before = m_http.hits("/VERSION");
        const Run r = run({"--info", "-l", "INFO"});
        m_http.set_body("/VERSION", "0.0.1\n");
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(m_http.hits("/VERSION"), before + 1);
        QCOMPARE(r.err.contains("new version available"), notice);
    }

    // The macOS bundle's layout: the program in Contents/MacOS, its files and the shipped
    // programs in Contents/Resources. Arranged by hand from the installed tree, the program
    // finds them there and counts as installed.
    void bundleLayout() {
        const QString contents = m_work.filePath("ORBEN Client.app/Contents");
        QVERIFY(QDir().mkpath(contents + "/MacOS") && QDir().mkpath(contents + "/Resources/binaries"));
        QVERIFY(QFile::copy(m_bin + "/orben-client", contents + "/MacOS/orben-client"));
        QVERIFY(QFile::copy(m_bin + "/VERSION", contents + "/MacOS/VERSION"));
        QProcess copy;
        copy.start("cp", {"-R", m_bin + "/../client", contents + "/Resources/client"});
        QVERIFY(copy.waitForFinished(30000) && copy.exitCode() == 0);
        QVERIFY(test::write_script(contents + "/Resources/binaries/vncviewer_MIRVA"));
        const QString bin = m_bin;
        m_bin = contents + "/MacOS";
        const Run r = run({"--info", "-l", "INFO"});
        m_bin = bin;
        QDir(m_work.filePath("ORBEN Client.app")).removeRecursively();
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.contains("Using vncviewer_MIRVA:  " + contents + "/Resources/binaries/vncviewer_MIRVA"),
                 qPrintable(r.err));
    }

    void localFileBesideProgram() {
        const Run r = run({"--init"});
        QCOMPARE(r.code, 0);
        QVERIFY2(QFile::exists(m_bin + "/orbenclient.toml"), qPrintable(r.out));
        QVERIFY(!QFile::exists(m_work.filePath("orbenclient.toml")));
        QFile::remove(m_bin + "/orbenclient.toml");
    }
};

QTEST_GUILESS_MAIN(TestStartupPackage)
#include "test_startup_package.moc"
