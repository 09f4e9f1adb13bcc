// Start-up against the simulated site's own NTP server, address-echo hosts (one over HTTPS
// with the site's certificate) and update host, through the site's installation settings.
#include "tests/support/script_stub.h"
#include "client/network/externalIP.h"
#include "client/installation.h"
#include "client/network/ntp.h"
#include "client/update/update_check.h"
#include "tests/support/site.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;
namespace site = orben::test::site;

namespace {
// A control set by one row stays in place until it is cleared, so a control used in a row below
// must also be listed here, or its value would leak into the rows and tests that follow.
const QStringList kControls = {"ntp.offset",     "ntp.mode",         "echo.address",  "ip_page.body",
                               "ip_page.status", "ip_page.delay_ms", "ip_https.body", "ip_https.status",
                               "ip_plain.body",  "ip_plain.status",  "version.body"};

// "name=value;name=value" into control files.
void set_controls(const QString& launch) {
    // An empty string yields no items, so a row such as "echo page" leaves all controls cleared.
    for (const QString& item : launch.split(';', Qt::SkipEmptyParts)) {
        // Only the first '=' separates name from value, so a value may hold further ones; a ';'
        // cannot occur in a value. "ip_https.body=" sets an empty value, which is not the same as
        // leaving the control cleared.
        const qsizetype eq = item.indexOf('=');
        site::set_control(item.left(eq), item.mid(eq + 1).toUtf8());
    }
}
} // namespace

// The first three tests call the client's functions in this process, with their rows setting the
// controls; the last one runs the built client as a child process and reads its log.
class SiteTestStartup : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each data row as well as each plain test, so every row starts from
    // cleared controls.
    void init() {
        ORBEN_REQUIRE_SITE();
        for (const QString& c : kControls)
            site::clear_control(c);
        installation::reload();
    }

    // Each row gives the inclusive range the result must fall in. With an offset of 250, a server
    // reply stamped 1250 gives 250 if the local clock still reads 1000, and 249 if it has moved on
    // to 1001.
    void clockOffset_data() {
        QTest::addColumn<QString>("controls");
        QTest::addColumn<qint64>("low");
        QTest::addColumn<qint64>("high");
        // The server follows its own clock plus the offset: a second may tick in between.
        QTest::newRow("ahead") << "ntp.offset=250" << qint64(249) << qint64(250);
        QTest::newRow("behind") << "ntp.offset=-40" << qint64(-41) << qint64(-40);
        // An offset this large is not to be believed, so 0 is expected instead of 2000.
        QTest::newRow("suspicious") << "ntp.offset=2000" << qint64(0) << qint64(0);
        QTest::newRow("silent") << "ntp.mode=silent" << qint64(0) << qint64(0);
        // The offset of 30 is there to tell the cases apart: a result of 30 would mean the empty
        // reply had been used.
        QTest::newRow("empty reply") << "ntp.mode=empty;ntp.offset=30" << qint64(0) << qint64(0);
    }
    void clockOffset() {
        QFETCH(QString, controls);
        QFETCH(qint64, low);
        QFETCH(qint64, high);
        set_controls(controls);
        const qint64 got = find_ntp_offset();
        QVERIFY2(got >= low && got <= high, qPrintable(QString::number(got)));
    }

    // The rows disable sources one by one. Where the echo page fails and the plain host says
    // "none", only the HTTPS host can still supply the address.
    void externalAddress_data() {
        QTest::addColumn<QString>("controls");
        QTest::addColumn<QString>("address"); // empty: none found
        QTest::newRow("echo page") << "" << site::WORKSTATION;
        QTest::newRow("seen elsewhere") << "echo.address=203.0.113.9"
                                        << "203.0.113.9";
        QTest::newRow("page fails: HTTPS with the site certificate")
            << "ip_page.status=500;ip_page.body=Internal Server Error;ip_plain.body=none" << site::WORKSTATION;
        QTest::newRow("page too slow") << "ip_page.delay_ms=3000;echo.address=203.0.113.10;ip_plain.body=none"
                                       << "203.0.113.10";
        // The plain host reports an address ending in 252 and the result must end in 254, so the
        // lookup has to replace this address and not pass it on as received.
        QTest::newRow("plain, substituted")
            << "ip_page.body=Access blocked;ip_https.body=none here;ip_plain.body=198.51.100.252"
            << "198.51.100.254";
        QTest::newRow("none") << "ip_page.body=error;ip_https.status=503;ip_https.body=;ip_plain.body=no"
                              << "";
    }
    void externalAddress() {
        QFETCH(QString, controls);
        QFETCH(QString, address);
        set_controls(controls);
        QString got;
        try {
            // A failed lookup throws and leaves the result empty, which is what the "none" row
            // expects. Other exception types are not caught and fail the test.
            got = find_externalAddress();
        } catch (const ExternalAddressError&) {
        }
        QCOMPARE(got, address);
    }

    void updateNotice_data() {
        QTest::addColumn<QString>("controls");
        QTest::addColumn<QString>("mine");
        QTest::addColumn<bool>("notice");
        // The published text ends in a newline, so the comparison has to cope with trailing white
        // space.
        QTest::newRow("newer published") << "version.body=0.2.0\n"
                                         << "0.1.0" << true;
        QTest::newRow("same") << "version.body=0.1.0\n"
                              << "0.1.0" << false;
        QTest::newRow("error page") << "version.body=<html>Error</html>"
                                    << "0.1.0" << false;
    }
    void updateNotice() {
        QFETCH(QString, controls);
        QFETCH(QString, mine);
        QFETCH(bool, notice);
        set_controls(controls);
        const UpdateCheckInputs in{false, mine, installation::text("update.version_url"),
                                   installation::text("update.support_url"), 1000};
        // Only the presence of a notice is compared, not its contents.
        QCOMPARE(check_if_update_available(in).has_value(), notice);
    }

    void clientInfo() {
        QTemporaryDir dir;
        // The script's directory goes to the front of PATH below, so a viewer installed on the
        // machine is not found first.
        QVERIFY(orben::test::write_script(dir.filePath("vncviewer_MIRVA")));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", dir.path() + ":" + env.value("PATH"));
        // A private configuration directory keeps the settings of the user running the test out of
        // the result.
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(ORBEN_BUILD_DIR "/orben-client"), {"--info", "-l", "DEBUG"});
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 0);
        // The address and the page it came from must appear in one log message, which shows that
        // the echo page answered and no later source was needed.
        QVERIFY2(err.contains(QStringLiteral("Found external IP %1 from %2")
                                  .arg(site::WORKSTATION, installation::text("external_address.echo_page_url"))),
                 qPrintable(err));
    }
};

// No GUI application object is needed here, because the only GUI program runs as a child process
// with its own.
QTEST_GUILESS_MAIN(SiteTestStartup)
#include "site_test_startup.moc"
