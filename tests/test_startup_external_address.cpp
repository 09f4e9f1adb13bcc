// The external address: reading an endpoint's answer, the endpoint order, substitution.
#include "tests/support/installation_file.h"
#include "client/network/externalIP.h"
#include "client/installation.h"
#include "tests/support/local_endpoints.h"

#include <QHostAddress>
#include <QTemporaryDir>
#include <QTest>

using namespace orben;

namespace {
// Keeps failing endpoints cheap: with these limits an endpoint that gives no answer holds a test
// up for well under a second. That is enough for the endpoints here, which are all on 127.0.0.1.
HttpGetOptions quick() {
    HttpGetOptions o;
    o.connect_timeout_ms = 500;
    o.data_timeout_ms = 300;
    return o;
}
} // namespace

// Each slot with a _data partner runs once per row of that partner's table. body() and
// substitution() call the two text functions directly, while order(), noneAnswers() and
// fromInstallation() go through find_externalAddress with real HTTP requests, so they cover both
// functions as part of the whole search.
class TestStartupExternalAddress : public QObject {
    Q_OBJECT
private slots:
    void body_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("address"); // empty = nothing
        QTest::newRow("bare IPv4") << "203.0.113.7"
                                   << "203.0.113.7";
        QTest::newRow("line feed: scanned") << "203.0.113.7\n"
                                            << "203.0.113.7";
        QTest::newRow("leading blank: scanned") << " 203.0.113.7"
                                                << "203.0.113.7";
        QTest::newRow("bare IPv6 lower-cased") << "2001:DB8::A1"
                                               << "2001:db8::a1";
        // An IPv6 address counts when it is the whole body, as in the row above. Inside other text
        // only IPv4 addresses are looked for, so nothing is found here.
        QTest::newRow("IPv6 in text not found") << "you are 2001:db8::1\n"
                                                << "";
        QTest::newRow("IPv4 in page") << "<html><body>Your IP: 198.51.100.9</body></html>"
                                      << "198.51.100.9";
        QTest::newRow("block in any case") << "Access BLOCKED for 198.51.100.9"
                                           << "";
        QTest::newRow("error") << "Internal Error"
                               << "";
        QTest::newRow("issue") << "There is an ISSUE 1.2.3.4"
                               << "";
        // 999 is out of range for a group, so the first candidate is dropped and the scan goes on
        // to 10.0.0.1. A private address is accepted like any other.
        QTest::newRow("first candidate above 255") << "999.1.1.1 then 10.0.0.1"
                                                   << "10.0.0.1";
        QTest::newRow("only invalid candidates") << "256.256.256.256"
                                                 << "";
        QTest::newRow("no word boundary") << "x1.2.3.4"
                                          << "";
        QTest::newRow("three groups") << "1.2.3"
                                      << "";
        QTest::newRow("four-digit group") << "1111.2.3.4"
                                          << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void body() {
        QFETCH(QString, body);
        QFETCH(QString, address);
        const auto got = parse_echo_body(body, "http://127.0.0.1/x");
        // A missing address becomes a null QString here, which compares equal to the empty string
        // that the rows use for "nothing".
        QCOMPARE(got.value_or(QString()), address);
    }

    void substitution_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("result");
        QTest::newRow("first entry") << "198.51.100.252"
                                     << "198.51.100.254";
        QTest::newRow("second entry") << "203.0.113.252"
                                      << "203.0.113.254";
        // Shares the last group with both listed addresses but differs in the third, so the ending
        // .252 alone must not trigger the change.
        QTest::newRow(".252 elsewhere") << "198.51.101.252"
                                        << "198.51.101.252";
        QTest::newRow("other host") << "198.51.100.25"
                                    << "198.51.100.25";
        QTest::newRow("longer text") << "198.51.100.2520"
                                     << "198.51.100.2520";
    }
    void substitution() {
        QFETCH(QString, address);
        QFETCH(QString, result);
        QCOMPARE(substitute_address(address, {"198.51.100.252", "203.0.113.252"}), result);
    }

    void order_data() {
        // Each endpoint: "body:<text>", "status:<code>:<text>", "closed", "silent"
        QTest::addColumn<QStringList>("endpoints");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("asked"); // how many endpoints were asked
        QTest::newRow("first answers") << QStringList{"body:203.0.113.7", "body:1.1.1.1", "body:2.2.2.2"}
                                       << "203.0.113.7" << 1;
        QTest::newRow("refusal moves on")
            << QStringList{"body:blocked 1.2.3.4", "body:5.6.7.8", "body:2.2.2.2"} << "5.6.7.8" << 2;
        // The refused connection counts as asked, then the 404 answer is used for the address in
        // its body. That makes two.
        QTest::newRow("status not examined")
            << QStringList{"closed", "status:404:9.9.9.9", "body:2.2.2.2"} << "9.9.9.9" << 2;
        QTest::newRow("timeout, bad body, substituted third")
            << QStringList{"silent", "body:no address here", "body:198.51.100.252"} << "198.51.100.254" << 3;
    }
    void order() {
        QFETCH(QStringList, endpoints);
        QFETCH(QString, address);
        QFETCH(int, asked);
        test::HttpEndpoints http;
        test::SilentTcpListener silent;
        QStringList urls;
        for (int i = 0; i < endpoints.size(); ++i) {
            const QString path = QStringLiteral("/e%1").arg(i);
            const QStringList parts = endpoints[i].split(':');
            if (parts[0] == "closed")
                urls << QStringLiteral("http://127.0.0.1:%1/").arg(test::closed_port());
            else if (parts[0] == "silent")
                urls << silent.url("/");
            else {
                const bool with_status = parts[0] == "status";
                http.set_body(path, parts.mid(with_status ? 2 : 1).join(':').toUtf8(),
                              with_status ? parts[1].toInt() : 200);
                urls << http.url(path);
            }
        }
        QCOMPARE(find_externalAddress(urls, {"198.51.100.252"}, quick()), address);
        for (int i = 0; i < endpoints.size(); ++i) {
            // Closed and silent endpoints have no hit count and are left out. The others must have
            // been asked exactly once if they come before the asked limit and not at all after it:
            // for "refusal moves on" the counts are 1, 1, 0.
            if (urls[i].startsWith(http.url("/")))
                QCOMPARE(http.hits(QStringLiteral("/e%1").arg(i)), i < asked ? 1 : 0);
        }
    }

    void noneAnswers() {
        test::HttpEndpoints http;
        http.set_body("/error", "Error: rate limited");
        // Three different failures in a row: a refused connection, a body that reports an error,
        // and a path for which no body was set.
        const QStringList urls = {QStringLiteral("http://127.0.0.1:%1/ip.php").arg(test::closed_port()),
                                  http.url("/error"), http.url("/plain")};
        try {
            find_externalAddress(urls, {}, quick());
            QFAIL("no error");
        } catch (const ExternalAddressError& e) {
            QCOMPARE(QString(e.what()), QString("Could not find External IP Address"));
        }
    }

    void fromInstallation() {
        test::HttpEndpoints http;
        // The line feed and the ending .252 make this answer need both the scan and the
        // substitution. No list is passed to the search below, yet .254 must come back.
        http.set_body("/plain", "203.0.113.252\n");
        QTemporaryDir dir;
        test::TestInstallation values;
        values.echo_page_url = QStringLiteral("http://127.0.0.1:%1/ip.php").arg(test::closed_port());
        values.echo_https_url = http.url("/missing");
        values.echo_plain_url = http.url("/plain");
        write_test_installation(dir.filePath("installation.toml"), values);
        // The lambda limits the life of selected to the one call: it is built before the search
        // starts and destroyed before the comparisons.
        const QString got = [&] {
            test::InstallationFile selected(dir.filePath("installation.toml"));
            return find_externalAddress();
        }();
        QCOMPARE(got, QString("203.0.113.254"));
        // Shows that the HTTPS endpoint was tried, and not skipped, before the plain one gave the
        // address.
        QCOMPARE(http.hits("/missing"), 1);
    }

    // The addresses depend on the machine, so no value can be expected. Each entry must parse as
    // an IP address, and an empty list passes too.
    void ownAddresses() {
        for (const QString& a : get_ip_addresses())
            QVERIFY2(!QHostAddress(a).isNull(), qPrintable(a));
    }
};

QTEST_GUILESS_MAIN(TestStartupExternalAddress)
#include "test_startup_external_address.moc"
