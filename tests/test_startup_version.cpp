// The program version: the tag-tail rule and the real git checkout source.
#include "client/update/pep440.h"
#include "client/version.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;

namespace {
// Runs one git command in dir. The identity and the switched-off signing come with the call, so a
// commit works whatever the machine's git settings are. A failed QVERIFY leaves only this helper:
// the test is marked failed, but its next lines still run.
void git(const QString& dir, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start("git",
            QStringList{"-c", "user.name=t", "-c", "user.email=t@localhost", "-c", "commit.gpgsign=false"} + args);
    QVERIFY(p.waitForFinished(20000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
}
// Replaces the file's whole content. The destructor of f closes it on return, so the text is on
// disk before the next git command runs.
void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}
// Takes the commit id from git, since it differs on every run. Call it after the commit it should
// name; if git fails, the result is empty.
QString head(const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start("git", {"rev-parse", "--short=7", "HEAD"});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
} // namespace

class TestStartupVersion : public QObject {
    Q_OBJECT
private slots:
    void describe_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("version");
        QTest::newRow("at tag") << "1.4.0"
                                << "1.4.0"
                                << "1.4.0";
        QTest::newRow("after tag") << "1.4.0"
                                   << "1.4.0-12-g3f2a9c1"
                                   << "1.4.0.dev12+g3f2a9c1";
        QTest::newRow("after tag, dirty") << "1.4.0"
                                          << "1.4.0-12-g3f2a9c1.dev"
                                          << "1.4.0.dev12+g3f2a9c1.dev";
        QTest::newRow("at tag, dirty") << "1.4.0"
                                       << "1.4.0.dev"
                                       << "1.4.0.dev";
        // Only what follows the given tag is rewritten: "-3-gabc1234" becomes ".dev3+gabc1234".
        // The dash inside "v2-rc" shows that the text must not be cut at its first dash.
        QTest::newRow("dash in tag untouched") << "v2-rc"
                                               << "v2-rc-3-gabc1234"
                                               << "v2-rc.dev3+gabc1234";
    }
    void describe() {
        QFETCH(QString, tag);
        QFETCH(QString, full);
        QFETCH(QString, version);
        QCOMPARE(version_from_describe(tag, full), version);
    }

    void withoutTag() {
        QCOMPARE(version_without_tag("0.1.0", "57", "2d8603d"), QString("0.1.0.dev57+g2d8603d"));
        QCOMPARE(version_without_tag("0.1.0", "57", "2d8603d.dev"), QString("0.1.0.dev57+g2d8603d.dev"));
        QVERIFY(pep440::parse(version_without_tag("0.1.0", "57", "2d8603d.dev")));
        // Uses the project's real version, so a version number that no longer forms a valid PEP
        // 440 text fails here.
        QVERIFY(pep440::parse(version_without_tag(project_version(), "1", "abc1234")));
    }

    // The steps build on each other: each one changes the repository the former step left, so
    // their order matters.
    void checkout() {
        if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
            QSKIP("git is not installed");
        QTemporaryDir dir;
        const QString d = dir.path();
        git(d, {"init", "-q"});
        QVERIFY(!version_from_checkout(d).has_value()); // no commit, no tag: git fails
        write(d + "/a", "1");
        git(d, {"add", "a"});
        git(d, {"commit", "-qm", "one"});
        // Commits but no tag: the project's version as a development release.
        const QString untagged = project_version() + ".dev1+g" + head(d);
        QCOMPARE(version_from_checkout(d), std::optional<QString>(untagged));
        // The file is already committed, so this makes a tracked file differ from the last commit,
        // which must add ".dev".
        write(d + "/a", "changed");
        QCOMPARE(version_from_checkout(d), std::optional<QString>(untagged + ".dev"));
        // Restores the committed content; without it the tagged state below would still end in
        // ".dev".
        git(d, {"checkout", "-q", "a"});
        git(d, {"tag", "1.4.0"});
        QCOMPARE(version_from_checkout(d), std::optional<QString>("1.4.0"));
        write(d + "/a", "2");
        QCOMPARE(version_from_checkout(d), std::optional<QString>("1.4.0.dev"));
        // One commit after the tag gives ".dev1", and since -a takes in the changed file, no
        // ".dev" follows the commit id.
        git(d, {"commit", "-qam", "two"});
        QCOMPARE(version_from_checkout(d), std::optional<QString>("1.4.0.dev1+g" + head(d)));
        QVERIFY(is_source_checkout(d));
        QVERIFY(!is_source_checkout(d + "/nothing"));
    }
};

QTEST_GUILESS_MAIN(TestStartupVersion)
#include "test_startup_version.moc"
