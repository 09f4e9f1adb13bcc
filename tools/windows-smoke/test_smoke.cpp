// A Qt Test program of the cross-built Qt: ctest runs it under Wine through the toolchain's
// CMAKE_CROSSCOMPILING_EMULATOR, the way the client's tests run in a Windows build.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class SmokeTest : public QObject {
    Q_OBJECT

private slots:
    void writes_and_reads_a_file() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("probe.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("ORBEN"), qint64(5));
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("ORBEN"));
    }

    void runs_on_windows() {
#ifdef Q_OS_WIN
        QVERIFY(QDir::separator() == QLatin1Char('\\'));
#else
        QFAIL("not a Windows build");
#endif
    }
};

QTEST_GUILESS_MAIN(SmokeTest)
#include "test_smoke.moc"
