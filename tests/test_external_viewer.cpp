// Starting the VNC viewer: the one-time password reaches it once on standard input, never on
// its command line, in its environment's library path or in the log.
#include "client/external_cmds.h"
#include "external_stand_ins.h"

using namespace orben;
using namespace stand_ins;

Q_DECLARE_METATYPE(orben::Platform)

namespace {
const QString kOtp = QStringLiteral("83920174");
}

class TestExternalViewer : public QObject {
    Q_OBJECT
    QByteArray m_path;

private slots:
    void initTestCase() { m_path = qgetenv("PATH"); }
    void init() {
        start_log_capture();
        qputenv("LD_LIBRARY_PATH", "/opt/orben/lib");
    }
    void cleanup() {
        qInstallMessageHandler(nullptr);
        qputenv("PATH", m_path);
        for (const QString& line : log_lines())
            QVERIFY2(!line.contains(kOtp), qPrintable(line));
    }

    void viewerGetsPasswordOnceOnStdin() {
        Bin bin;
        bin.recorder("vncviewer_MIRVA");
        qputenv("PATH", bin.path().toUtf8());
        vncviewer(kOtp, 45901);
        QTRY_VERIFY_WITH_TIMEOUT(bin.done("vncviewer_MIRVA"), 20000);
        QCOMPARE(bin.read("vncviewer_MIRVA.stdin"), (kOtp + "\n").toUtf8());
        QCOMPARE(bin.args("vncviewer_MIRVA"),
                 (QStringList{"-highqual", "-autopass", "127.0.0.1::45901"}));
        const QStringList env = bin.env("vncviewer_MIRVA");
        QVERIFY(!env.isEmpty());
        QVERIFY(!has_variable(env, "LD_LIBRARY_PATH"));
        QVERIFY(log_contains("Starting viewer: " + bin.file("vncviewer_MIRVA")));
    }

    void everyPlatformsViewerStart_data() {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("linux") << Platform::LINUX << QStringList{"-highqual", "-autopass", "127.0.0.1::5902"};
        QTest::newRow("macos") << Platform::MACOS << QStringList{"-autopass", "127.0.0.1::5902"};
        QTest::newRow("windows") << Platform::WINDOWS << QStringList{"127.0.0.1::5902", "/span", "primary", "/autopass"};
    }
    void everyPlatformsViewerStart() {
        QFETCH(Platform, platform);
        Bin bin;
        bin.recorder("viewer");
        start_vncviewer(platform, bin.file("viewer"), kOtp, 5902);
        QTRY_VERIFY_WITH_TIMEOUT(bin.done("viewer"), 20000);
        QTEST(bin.args("viewer"), "args");
        QCOMPARE(bin.read("viewer.stdin"), (kOtp + "\n").toUtf8());
    }

    void nothingStartedOnOtherPlatforms() {
        Bin bin;
        bin.recorder("viewer");
        start_vncviewer(Platform::OTHER, bin.file("viewer"), kOtp, 5902);
        QVERIFY(!QFile::exists(bin.file("viewer.args")));
    }

    void viewerThatIgnoresItsInputDoesNotHurtTheClient() {
        Bin bin;
        bin.script("viewer", "exec 0<&-\nexit 0\n");
        // Waits (the Windows branch), so the child has gone before the write in most runs.
        start_vncviewer(Platform::WINDOWS, bin.file("viewer"), QString(200000, '7'), 5902);
        start_vncviewer(Platform::WINDOWS, bin.file("viewer"), kOtp, 5902);
    }

    void missingViewerFailsOnTheCallersThread() {
        Bin bin;
        qputenv("PATH", bin.path().toUtf8());
        // Nothing shipped either: the client's own directories point into the empty bin.
        qputenv("ORBEN_CLIENT_DIRECTORY", bin.file("client").toUtf8());
        try {
            vncviewer(kOtp, 5903);
            QFAIL("no error");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString(e.what()), QString("Unable to find vncviewer_MIRVA"));
        }
        qunsetenv("ORBEN_CLIENT_DIRECTORY");
    }
};

QTEST_GUILESS_MAIN(TestExternalViewer)
#include "test_external_viewer.moc"
