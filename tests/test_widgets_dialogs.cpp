// The about box and the system-use notice.
#include "client/installation.h"
#include "client/version.h"
#include "client/widgets/dialogs/about.h"
#include "client/widgets/dialogs/terms.h"
#include "tests/support/message_answers.h"
#include "tests/support/screenshot.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

using namespace orben;

namespace {

// Points the installation settings at a file for the lifetime of the object.
class InstallationFile {
public:
    // The old value is saved before the variable is overwritten, and reload() comes last so that
    // it runs with the new path in place. Objects may nest: shipped_settings() creates a second
    // one while m_settings is alive, and its m_old is then the path of the temporary file, which
    // comes back when the inner object goes. They must be destroyed in the reverse order of their
    // creation.
    explicit InstallationFile(const QString& path) : m_old(qgetenv("ORBEN_INSTALLATION_FILE")) {
        qputenv("ORBEN_INSTALLATION_FILE", path.toLocal8Bit());
        installation::reload();
    }
    ~InstallationFile() {
        // qgetenv() gives an empty array both for an unset variable and for one set to nothing, so
        // both cases end as unset.
        if (m_old.isEmpty())
            qunsetenv("ORBEN_INSTALLATION_FILE");
        else
            qputenv("ORBEN_INSTALLATION_FILE", m_old);
        installation::reload();
    }

private:
    QByteArray m_old;
};

// (Plain literals: moc does not read raw string literals.)
const char* const TEST_SETTINGS = "[notice]\n"
                                  "fed_terms = [\"First line of the notice.\", \"Second <b>line</b>.\", "
                                  "\"LOG OFF IMMEDIATELY if you disagree.\"]\n"
                                  "about = \"Made by the A & B team.\"\n"
                                  "[web]\n"
                                  "operator_site = \"https://operator.example/orben/\"\n"
                                  "yubico_site = \"https://yubico.example/\"\n"
                                  "turbovnc_download = \"https://turbovnc.example/downloads\"\n"
                                  "putty_site = \"https://putty.example/\"\n";

// Finds a descendant by object name and type. A miss gives a null pointer, and the warning names
// the child in the test log. The names are therefore part of what these tests fix: renaming a
// widget in a dialog means changing the string here too.
template <class T>
T* child(QWidget& parent, const char* name) {
    T* w = parent.findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qWarning("no child %s", name);
    return w;
}

} // namespace

// The dialogs take their wording and addresses from the installation settings, so initTestCase()
// installs a small file of its own and the form tests compare against those known values.
// shipped_settings() swaps in the real files one at a time. Qt Test pairs each test with the slot
// of the same name ending in _data and runs it once for each row.
class TestWidgetsDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void about_form();
    void about_credits_in_order();
    void about_close_button();
    void terms_form();
    void terms_answers_data();
    void terms_answers();
    void terms_dismissed_data();
    void terms_dismissed();
    void shipped_settings_data();
    void shipped_settings();

private:
    // Declared before m_settings, so it is destroyed after it: the directory outlives the settings
    // object that points into it.
    QTemporaryDir m_dir;
    std::unique_ptr<InstallationFile> m_settings;
};

void TestWidgetsDialogs::initTestCase() {
    QVERIFY(m_dir.isValid());
    QFile file(m_dir.filePath(QStringLiteral("installation.toml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(TEST_SETTINGS);
    // Closing flushes the buffered text to disk. It has to come before the next line, where the
    // constructor reloads the settings from this path.
    file.close();
    m_settings = std::make_unique<InstallationFile>(file.fileName());
}

// Puts the environment variable back while the application object still exists, instead of leaving
// it to the destructor of the test object.
void TestWidgetsDialogs::cleanupTestCase() { m_settings.reset(); }

void TestWidgetsDialogs::about_form() {
    AboutDialog about;
    QCOMPARE(about.windowTitle(), QStringLiteral("About ORBEN Client"));
    // The size is checked without showing the dialog, so it must already be set when the
    // constructor returns.
    QCOMPARE(about.size(), QSize(408, 342));
    // The comparison is exact, and the blank at the end of the label text is part of it.
    QCOMPARE(child<QLabel>(about, "label")->text(), QStringLiteral("PALLIX Login Client Distribution "));
    QCOMPARE(child<QLabel>(about, "label_version")->text(), QStringLiteral("Version: ") + program_version());
    QTextBrowser* browser = child<QTextBrowser>(about, "textBrowser");
    QVERIFY(browser->isReadOnly());
    QVERIFY(browser->openExternalLinks());
    QCOMPARE(child<QPushButton>(about, "pushButton_close")->text(), QStringLiteral("Close"));
}

void TestWidgetsDialogs::about_credits_in_order() {
    AboutDialog about;
    // Two views of the same document: the plain text gives wording and order as a reader sees
    // them, while link targets and bold type can be found only in the HTML.
    const QString html = child<QTextBrowser>(about, "textBrowser")->toHtml();
    const QString text = child<QTextBrowser>(about, "textBrowser")->toPlainText();
    // The wording of the settings is shown as text, not markup.
    QVERIFY(text.contains(QStringLiteral("Made by the A & B team.")));
    // Each entry must appear after the end of the one before it. The search is case-sensitive, so
    // "Yubico" is the name in the text and cannot be satisfied by the lower-case host in the
    // address that follows.
    const QStringList in_order{
        QStringLiteral("https://operator.example/orben/"),
        QStringLiteral("Yubico"),
        QStringLiteral("https://yubico.example/"),
        QStringLiteral("Lesser GNU Public License (LGPL)"),
        QStringLiteral("TurboVNC - https://turbovnc.example/downloads"),
        QStringLiteral("MIT License"),
        QStringLiteral("PuTTY - https://putty.example/"),
    };
    qsizetype at = 0;
    for (const QString& part : in_order) {
        const qsizetype found = text.indexOf(part, at);
        QVERIFY2(found >= 0, qPrintable(part));
        // Moves past the match, so one stretch of text cannot serve two entries. If "MIT License"
        // (11 characters) is found at 40, the search for the PuTTY entry starts at 51.
        at = found + part.size();
    }
    // An address that is merely printed would pass the loop above; this one requires it to be the
    // target of a link.
    for (const char* href : {"https://operator.example/orben/", "https://yubico.example/",
                             "https://turbovnc.example/downloads", "https://putty.example/"})
        QVERIFY2(html.contains(QStringLiteral("href=\"%1\"").arg(QLatin1String(href))), href);
    QVERIFY(html.contains(QStringLiteral("font-weight"))); // the two licence paragraphs are bold
}

void TestWidgetsDialogs::about_close_button() {
    AboutDialog about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    // The spy has to be connected before the click, because the signal is emitted while
    // mouseClick() is still running. A count of exactly 1 also rules out a dialog that finishes
    // twice.
    QSignalSpy finished(&about, &QDialog::finished);
    QTest::mouseClick(child<QPushButton>(about, "pushButton_close"), Qt::LeftButton);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!about.isVisible());
}

void TestWidgetsDialogs::terms_form() {
    FedTermsDialog terms;
    QCOMPARE(terms.windowTitle(), QStringLiteral("System Use Notice"));
    QCOMPARE(terms.size(), QSize(353, 352));
    QCOMPARE(child<QLabel>(terms, "label")->text(),
             QStringLiteral("Do you agree with the following terms and conditions?"));
    QCOMPARE(child<QCheckBox>(terms, "checkBox_remember")->text(), QStringLiteral("Don't ask again."));
    QVERIFY(!child<QCheckBox>(terms, "checkBox_remember")->isChecked());
    QCOMPARE(child<QPushButton>(terms, "pushButton_agree")->text(), QStringLiteral("Agree"));
    QCOMPARE(child<QPushButton>(terms, "pushButton_cancel")->text(), QStringLiteral("Cancel"));
    QTextBrowser* browser = child<QTextBrowser>(terms, "textBrowser");
    QVERIFY(browser->isReadOnly());
    // One paragraph, lines joined by single blanks, markup shown as plain text.
    const QString expected =
        QStringLiteral("First line of the notice. Second <b>line</b>. LOG OFF IMMEDIATELY if you disagree.");
    QCOMPARE(FED_TERMS(), expected);
    QCOMPARE(browser->toPlainText(), expected);
    // Before any button is used both answers are negative, so a caller that reads them early sees
    // no consent.
    QVERIFY(!terms.was_accepted());
    QVERIFY(!terms.remember());
}

// There is no column for remember(): terms_answers() expects it to equal ticked in all four rows,
// whichever button is pressed.
void TestWidgetsDialogs::terms_answers_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("agree") << "pushButton_agree" << false << true;
    QTest::newRow("agree and remember") << "pushButton_agree" << true << true;
    QTest::newRow("cancel") << "pushButton_cancel" << false << false;
    // Declining while ticked: remember is recorded, but was_accepted is false, so the caller
    // neither logs in nor stores anything.
    QTest::newRow("cancel while ticked") << "pushButton_cancel" << true << false;
}

// Run modally as the login window does; the buttons answer from inside the dialog's loop.
void TestWidgetsDialogs::terms_answers() {
    QFETCH(QString, button);
    QFETCH(bool, ticked);
    QFETCH(bool, accepted);
    FedTermsDialog terms;
    // The callback is registered first because exec() does not return until the dialog is closed.
    // It captures by reference, which works because the locals outlive the exec() call below.
    orben::test::on_next_modal([&](QWidget* w) {
        if (w != &terms)
            return;
        if (ticked)
            QTest::mouseClick(child<QCheckBox>(terms, "checkBox_remember"), Qt::LeftButton);
        // The button name comes from the row as a QString, so findChild() is called directly;
        // child() takes a plain C string.
        QTest::mouseClick(terms.findChild<QPushButton*>(button), Qt::LeftButton);
    });
    const int result = terms.exec();
    QCOMPARE(terms.was_accepted(), accepted);
    QCOMPARE(terms.remember(), ticked);
    // The result of exec() and was_accepted() must agree. For "cancel while ticked" that means
    // Rejected and false, with remember() still true.
    QCOMPARE(result, accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QVERIFY(!terms.isVisible());
}

void TestWidgetsDialogs::terms_dismissed_data() {
    QTest::addColumn<bool>("by_escape");
    QTest::newRow("escape") << true;
    QTest::newRow("window closed") << false;
}

// Escape and closing the window count as no answer at all. The box is ticked first, yet remember()
// must stay false, unlike the Cancel button, which records the tick. So remember() cannot simply
// report the state of the checkbox.
void TestWidgetsDialogs::terms_dismissed() {
    QFETCH(bool, by_escape);
    FedTermsDialog terms;
    orben::test::on_next_modal([&](QWidget* w) {
        if (w != &terms)
            return;
        QTest::mouseClick(child<QCheckBox>(terms, "checkBox_remember"), Qt::LeftButton);
        if (by_escape)
            QTest::keyClick(&terms, Qt::Key_Escape);
        else
            terms.close();
    });
    terms.exec();
    QVERIFY(!terms.was_accepted());
    QVERIFY(!terms.remember());
}

void TestWidgetsDialogs::shipped_settings_data() {
    QTest::addColumn<QString>("file");
    // The environment variable wins, and the directory compiled into the test is used when it is
    // unset. That lets the test run against a source tree in another place.
    const QString source = qEnvironmentVariable("ORBEN_TEST_SOURCE_DIR", QStringLiteral(ORBEN_SOURCE_DIR));
    // The row name "client" is also read by shipped_settings() to decide whether to save
    // screenshots. Renaming the row would end them without a failing check.
    QTest::newRow("client") << source + QStringLiteral("/client/configs/installation.toml");
    QTest::newRow("site") << source + QStringLiteral("/tests/site/installation.toml");
}

// The shipped files carry a complete notice and every address the about box links to.
void TestWidgetsDialogs::shipped_settings() {
    QFETCH(QString, file);
    // Being a local object, it restores the test's own settings even when a failed QVERIFY returns
    // early. It is declared before the dialogs and so outlives them.
    InstallationFile settings(file);
    const QString notice = FED_TERMS();
    // With no line break and no double blank, the notice stays one paragraph. An entry in the file
    // with a blank at its end would show up here, since entries are joined by a blank.
    QVERIFY(!notice.contains(QLatin1Char('\n')));
    QVERIFY(!notice.contains(QStringLiteral("  ")));
    for (const char* phrase : {"government computer system", "authorized use only", "no expectation of privacy",
                               "monitored", "law-enforcement", "consents", "criminal penalties", "LOG OFF IMMEDIATELY"})
        QVERIFY2(notice.contains(QLatin1String(phrase)), phrase);
    const QString credits = about_credits_html();
    for (const char* key : {"web.operator_site", "web.yubico_site", "web.turbovnc_download", "web.putty_site"}) {
        const QString address = installation::text(key);
        QVERIFY2(address.startsWith(QStringLiteral("https://")) || address.startsWith(QStringLiteral("http://")), key);
        // The credits are HTML, so the address is escaped before the search: one with "a=1&b=2"
        // would stand there as "a=1&amp;b=2". The plain text of the browser further down is
        // searched for the unescaped address.
        QVERIFY2(credits.contains(address.toHtmlEscaped()), key);
    }
    QVERIFY(!installation::text("notice.about").isEmpty());

    // Both dialogs come up with these settings; the shipped ones are the documentation's.
    const bool shipped = QLatin1String(QTest::currentDataTag()) == QLatin1String("client");
    AboutDialog about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QVERIFY(child<QTextBrowser>(about, "textBrowser")->toPlainText().contains(installation::text("web.putty_site")));
    if (shipped)
        orben::test::save_screenshot(about, QStringLiteral("about"));
    FedTermsDialog terms;
    terms.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terms));
    QCOMPARE(child<QTextBrowser>(terms, "textBrowser")->toPlainText(), notice);
    if (shipped)
        orben::test::save_screenshot(terms, QStringLiteral("terms"));
}

// Creates the application object, which widgets need, and runs the private slots in the order of
// their declaration. The .moc include below is needed because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_MAIN(TestWidgetsDialogs)
#include "test_widgets_dialogs.moc"
