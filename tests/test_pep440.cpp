// Version texts: parsing, the normalised form and the ordering.
#include "client/update/pep440.h"

#include <QTest>

using namespace orben;

// Checks pep440 through four data-driven tests and one table-driven ordering test. QTest runs each
// _data slot first, then calls the slot of the same name once per row, where QFETCH looks columns
// up by name, so the names and types must match. Parsing, the normalised text, compare() and
// is_older() are tested separately, with some of the same texts used in more than one place.
class TestPep440 : public QObject {
    Q_OBJECT
private slots:
    void normalise_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normal");
        QTest::newRow("plain") << "1.4.0"
                               << "1.4.0";
        QTest::newRow("white space and line feed") << " 1.5.0\n"
                                                   << "1.5.0";
        QTest::newRow("v prefix, upper case") << "V1.0RC1"
                                              << "1.0rc1";
        QTest::newRow("alpha spelled out") << "1.0-alpha-1"
                                           << "1.0a1";
        QTest::newRow("beta") << "1.0.beta.2"
                              << "1.0b2";
        QTest::newRow("c is rc") << "1.0c1"
                                 << "1.0rc1";
        QTest::newRow("preview") << "1.0_PREVIEW2"
                                 << "1.0rc2";
        // A pre-release marker without a number counts as number 0, and "pre" is spelled rc, so
        // 1.0pre becomes 1.0rc0.
        QTest::newRow("pre") << "1.0pre"
                             << "1.0rc0";
        QTest::newRow("implicit pre number") << "1.0a"
                                             << "1.0a0";
        // A hyphen followed by a bare number means a post release, unlike "1.0-alpha-1" above,
        // where the hyphens are mere separators.
        QTest::newRow("implicit post") << "1.0-1"
                                       << "1.0.post1";
        QTest::newRow("rev") << "1.0rev"
                             << "1.0.post0";
        QTest::newRow("r") << "1.0-r4"
                           << "1.0.post4";
        QTest::newRow("dev") << "1.0-dev"
                             << "1.0.dev0";
        // In the local part after the plus sign, "-" and "_" turn into dots and letters into lower
        // case: Ubuntu-1_2 gives ubuntu.1.2.
        QTest::newRow("all parts") << "2!1.0a1.post2.dev3+Ubuntu-1_2"
                                   << "2!1.0a1.post2.dev3+ubuntu.1.2";
        QTest::newRow("zero epoch dropped") << "0!1.0"
                                            << "1.0";
        // Leading zeros go from the epoch and from each release number, so 01!001.02 reads as
        // epoch 1, release 1.2.
        QTest::newRow("leading zeros") << "01!001.02"
                                       << "1!1.2";
        QTest::newRow("local number zeros") << "1.0+007.abc"
                                            << "1.0+7.abc";
        // This value does not fit in 64 bits. Its digits must come back unchanged, so a parser
        // that stores release numbers in a machine integer fails here.
        QTest::newRow("huge number") << "99999999999999999999999.0"
                                     << "99999999999999999999999.0";
        // The ".dev" after the plus sign belongs to the local part. It must not gain a number, as
        // the "dev" row above does.
        QTest::newRow("checkout version") << "1.4.0.dev12+g3f2a9c1.dev"
                                          << "1.4.0.dev12+g3f2a9c1.dev";
    }
    void normalise() {
        QFETCH(QString, text);
        QFETCH(QString, normal);
        const auto v = pep440::parse(text);
        QVERIFY(v);
        QCOMPARE(QString::fromStdString(v->normalized()), normal);
        // The free function must agree with parsing first and normalising the result.
        QCOMPARE(pep440::normalized(text), normal);
    }

    void invalid_data() {
        QTest::addColumn<QString>("text");
        // Outer white space is accepted, but inner white space is not, hence "1.0 a1" and
        // "1.0\n2.0". Order matters too: a dev part before a post part is refused.
        for (const char* t : {"", "unknown", "v", "1.", ".1", "1..0", "1.0+", "1.0+a..b", "1.0++a", "a1.0", "1!",
                              "1.0 a1", "1.0-", "1.0a1b2", "1.0.dev1.post1", "<html>Error 500</html>", "1.0\n2.0"})
            QTest::newRow(t) << QString(t);
    }
    void invalid() {
        QFETCH(QString, text);
        QVERIFY(!pep440::parse(text));
        // Text that is no version comes back trimmed but otherwise unchanged.
        QCOMPARE(pep440::normalized(text), text.trimmed());
    }

    // Each row sorts strictly after the one before it.
    void ordering() {
        // Numbers compare by value, so a2 sorts before a12. A numeric local segment sorts after a
        // word (1.0+abc.7, then 1.0+5), and an epoch outweighs any release number. The two runs of
        // nines differ by one digit in length and exceed 64 bits.
        const QStringList ascending = {"1.0.dev456",
                                       "1.0a1",
                                       "1.0a2.dev456",
                                       "1.0a12.dev456",
                                       "1.0a12",
                                       "1.0b1.dev456",
                                       "1.0b2",
                                       "1.0b2.post345.dev456",
                                       "1.0b2.post345",
                                       "1.0rc1.dev456",
                                       "1.0rc1",
                                       "1.0",
                                       "1.0+abc.5",
                                       "1.0+abc.7",
                                       "1.0+5",
                                       "1.0.post456.dev34",
                                       "1.0.post456",
                                       "1.0.15",
                                       "1.1.dev1",
                                       "1.4.0.dev3",
                                       "1.4.0",
                                       "1.4.1",
                                       "9999999999999999999999.0",
                                       "99999999999999999999999.0",
                                       "1!0.1"};
        for (int i = 0; i < ascending.size(); ++i) {
            for (int j = 0; j < ascending.size(); ++j) {
                // Every text in the list has to parse, because the results are dereferenced
                // without a check. Both loops cover the full list, so each pair is compared in
                // both directions and each text with itself.
                const int c = pep440::compare(*pep440::parse(ascending[i]), *pep440::parse(ascending[j]));
                const int want = i < j ? -1 : (i > j ? 1 : 0);
                // Only the sign of compare() counts: a result of 7 becomes 1 - 0 = 1, and -3
                // becomes 0 - 1 = -1.
                QVERIFY2((c > 0) - (c < 0) == want, qPrintable(ascending[i] + " vs " + ascending[j]));
            }
        }
    }

    void equal_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // Equal in order does not mean equal in text: normalising keeps the trailing zero of
        // 1.4.0, while compare() ignores it.
        QTest::newRow("trailing zeros") << "1.0"
                                        << "1.0.0";
        QTest::newRow("implicit numbers") << "1.0a"
                                          << "1.0a0";
        QTest::newRow("implicit post") << "1.0-1"
                                       << "1.0.post1";
        QTest::newRow("local case") << "1.0+ABC"
                                    << "1.0+abc";
        QTest::newRow("v prefix") << "v1.0"
                                  << "1.0";
        QTest::newRow("zero epoch") << "0!1.0"
                                    << "1.0";
    }
    void equal() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QCOMPARE(pep440::compare(*pep440::parse(a), *pep440::parse(b)), 0);
    }

    void older_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("older");
        QTest::newRow("dev before release") << "1.4.0.dev3"
                                            << "1.4.0" << true;
        QTest::newRow("patch") << "1.4.0"
                               << "1.4.1" << true;
        QTest::newRow("same") << "1.4.0"
                              << "1.4.0" << false;
        QTest::newRow("newer") << "1.5.0"
                               << "1.4.0" << false;
        // Unparseable text ranks below any version it is compared with here, but two unparseable
        // texts do not rank against each other, so is_older() is false for them.
        QTest::newRow("not a version is older") << "unknown"
                                                << "0.0.1" << true;
        QTest::newRow("never older than not a version") << "1.0"
                                                        << "error page" << false;
        QTest::newRow("two texts are not ordered") << "unknown"
                                                   << "error page" << false;
    }
    void older() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, older);
        QCOMPARE(pep440::is_older(a, b), older);
    }
};

// Runs the tests without a GUI application, so no display is needed. The moc output is included
// after the class because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPep440)
#include "test_pep440.moc"
