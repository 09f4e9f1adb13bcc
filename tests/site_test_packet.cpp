// Inside the simulated site: the client's default key (the emulated key the site exports)
// sends ORBEN packets to every login host's packet listener, which accepts them; a pulled
// key sends nothing.
#include "client/installation.h"
#include "client/packet/packet.h"
#include "tests/support/site.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

using namespace orben;

namespace {

QStringList verdicts(const QString& address) {
    QFile f(orben::test::site::site_dir() + "/packet_listener-" + address + ".log");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n'))
        if (line.startsWith("ACCEPT") || line.startsWith("REFUSE"))
            out << line;
    return out;
}

// The verdicts that appear for address within a bounded wait after count were there.
QStringList new_verdicts(const QString& address, qsizetype count) {
    QDeadlineTimer deadline(10000);
    while (verdicts(address).size() <= count && !deadline.hasExpired())
        QTest::qWait(10);
    return verdicts(address).mid(count);
}

Configuration login_host(const QString& address) {
    Configuration c;
    c.display_name = "site";
    c.externalAddress = "10.1.20.99";
    c.serverAddressTxt = address;
    c.serverPort = 62201;
    return c;
}

} // namespace

class SiteTestPacket : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        ORBEN_REQUIRE_SITE();
        if (qEnvironmentVariableIsEmpty("ORBEN_EMULATED_KEY"))
            QSKIP("the site has no emulated key");
        installation::reload();
    }

    void everyLoginHostAccepts_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("pallix") << "10.1.20.10";
        QTest::newRow("zorvin") << "10.168.160.10";
        QTest::newRow("tessik") << "10.1.30.10";
    }
    void everyLoginHostAccepts() {
        QFETCH(QString, address);
        const qsizetype before = verdicts(address).size();
        PacketSender(login_host(address), LoginInfo{"alice", "unused"}, YubikeyInterface()).send();
        QCOMPARE(new_verdicts(address, before), QStringList{"ACCEPT serial=5550001 user=alice"});
    }

    void pulledKeySendsNothing() {
        const QString key_file = qEnvironmentVariable("ORBEN_EMULATED_KEY");
        QFile key(key_file);
        QVERIFY(key.open(QIODevice::ReadOnly));
        const QByteArray original = key.readAll();
        key.close();
        QVERIFY(QFile::rename(key_file, key_file + ".pulled"));
        const YubikeyInterface interface;
        QCOMPARE(interface.find_serial(), 0);
        const qsizetype before = verdicts("10.1.20.10").size();
        QVERIFY_THROWS_EXCEPTION(YubikeyError,
                                 PacketSender(login_host("10.1.20.10"), LoginInfo{"bob", "unused"}, interface).send());
        QVERIFY(QFile::rename(key_file + ".pulled", key_file));
        PacketSender(login_host("10.1.20.10"), LoginInfo{"carol", "unused"}, interface).send();
        // Only the packet sent after the key came back reached the listener.
        QCOMPARE(new_verdicts("10.1.20.10", before), QStringList{"ACCEPT serial=5550001 user=carol"});
    }
};

QTEST_GUILESS_MAIN(SiteTestPacket)
#include "site_test_packet.moc"
