// The update notice against a local /VERSION endpoint.
#include "client/update/update_check.h"
#include "tests/support/local_endpoints.h"

#include <QTest>

using namespace orben;

namespace {
// The .invalid domain is reserved and never resolves. The address merely has to turn up in the
// link of the notice.
const QString kSupport = QStringLiteral("https://support.invalid/client");
// Repeats the expected markup character for character, so a change to the wording of the notice
// has to be made here as well.
QString notice(const QString& mine, const QString& latest) {
    return "You are running version " + mine + " of the client. The latest version " + latest +
           " is available for download:<br/><br/><a href='" + kSupport + "'>HPC QUARLAN website</a>";
}
} // namespace

class TestStartupUpdate : public QObject {
    Q_OBJECT
private slots:
    void check_data() {
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QByteArray>("published");
        QTest::addColumn<QString>("expected"); // empty = no notice
        // The line feed at the end of the published text must not reach the notice, which shows
        // plain 1.5.0.
        QTest::newRow("newer with line feed") << "1.4.0" << QByteArray("1.5.0\n") << notice("1.4.0", "1.5.0");
        // A development release sorts below the final release of the same number, so 1.4.0 is an
        // update for 1.4.0.dev3.
        QTest::newRow("dev release is older") << "1.4.0.dev3" << QByteArray("1.4.0") << notice("1.4.0.dev3", "1.4.0");
        QTest::newRow("patch release") << "1.4.0" << QByteArray("1.4.1") << notice("1.4.0", "1.4.1");
        // The notice shows both versions in normalised form: "1.4.0-rc1" becomes "1.4.0rc1" and
        // "v1.4.0" loses its v.
        QTest::newRow("normalised forms") << "1.4.0-rc1" << QByteArray("v1.4.0") << notice("1.4.0rc1", "1.4.0");
        // An unreadable own version counts as older than any readable one. The last row limits
        // this: if the published text is no version either, there is no notice.
        QTest::newRow("unknown is older") << "unknown" << QByteArray("1.0") << notice("unknown", "1.0");
        QTest::newRow("same") << "1.4.0" << QByteArray("1.4.0\n") << "";
        QTest::newRow("running newer") << "1.5.0" << QByteArray("1.4.0") << "";
        QTest::newRow("error page") << "1.4.0" << QByteArray("<html>Error 500</html>") << "";
        QTest::newRow("unknown against error page") << "unknown" << QByteArray("Not Found") << "";
    }
    void check() {
        QFETCH(QString, mine);
        QFETCH(QByteArray, published);
        QFETCH(QString, expected);
        test::HttpEndpoints http;
        http.set_body("/VERSION", published);
        const auto got = check_if_update_available({false, mine, http.url("/VERSION"), kSupport, 1000});
        // Maps "no notice" to an empty string so that it fits the column. A notice that was
        // present but empty would pass as none.
        QCOMPARE(got.value_or(QString()), expected);
        // Shows that the answer came from the endpoint and took a single request, also in the rows
        // without a notice.
        QCOMPARE(http.hits("/VERSION"), 1);
    }

    void checkoutNeverAsks() {
        test::HttpEndpoints http;
        // Far newer than 1.0, so a request would have led to a notice. With the first field true
        // the endpoint must not even be contacted.
        http.set_body("/VERSION", "9.9.9");
        QVERIFY(!check_if_update_available({true, "1.0", http.url("/VERSION"), kSupport, 1000}));
        QCOMPARE(http.hits("/VERSION"), 0);
    }

    void unreachable_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("refused") << false;
        QTest::newRow("no answer") << true;
    }
    void unreachable() {
        QFETCH(bool, silent);
        // Created for both rows, though only the "no answer" row uses its address.
        test::SilentTcpListener listener;
        const QString url =
            silent ? listener.url("/VERSION") : QStringLiteral("http://127.0.0.1:%1/VERSION").arg(test::closed_port());
        // A refused connection fails at once, but the silent listener never replies, so there the
        // call has to give up by itself. Both end without a notice.
        QVERIFY(!check_if_update_available({false, "1.0", url, kSupport, 300}));
    }
};

QTEST_GUILESS_MAIN(TestStartupUpdate)
#include "test_startup_update.moc"
