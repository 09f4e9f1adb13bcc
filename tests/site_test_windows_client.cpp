// The client's connection code end to end as the Windows program runs it: built for Windows
// and run under Wine inside the simulated site by scripts/windows-test (Wine carries real
// Winsock, file and process calls), and on Linux a site test like the others. A login to
// Pallix with the emulated key, a clean exec, bytes both ways through a forward, and a
// download compared byte for byte. Only portable code: no POSIX call in this file.
#include "client/config.h"
#include "client/connection/hpcclient.h"
#include "client/connection/sftp/sftp_session.h"
#include "client/connection/thread.h"
#include "client/key/yubikey.h"
#include "tests/support/site.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace orben;
namespace site = orben::test::site;

namespace {

// The same bytes on both sides without sending them twice: a pattern no shift repeats soon.
QByteArray pattern(qsizetype size, quint32 seed) {
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = seed;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = char(x >> 24);
    }
    return out;
}

// Moves data from `from` to `to` through whatever lies between until `to` has read size
// bytes or the deadline passes; what `to` read.
QByteArray carry(QTcpSocket& from, QTcpSocket& to, const QByteArray& data, int deadline_ms = 60000) {
    from.write(data);
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < data.size() && timer.elapsed() < deadline_ms) {
        from.waitForBytesWritten(10);
        if (to.waitForReadyRead(50) || to.bytesAvailable() > 0)
            got += to.readAll();
    }
    return got;
}

} // namespace

class SiteTestWindowsClient : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::shared_ptr<HpcConnection> m_conn;

private slots:
    void initTestCase() {
        const QString site_known_hosts = qEnvironmentVariable("ORBEN_SITE_KNOWN_HOSTS");
        if (site_known_hosts.isEmpty())
            QSKIP("not inside the simulated site (tests/site/run-site sets ORBEN_SITE_KNOWN_HOSTS)");
        const QString known_hosts = m_dir.filePath("known_hosts");
        QVERIFY(QFile::copy(site_known_hosts, known_hosts));

        Configuration configuration;
        configuration.display_name = QStringLiteral("Site");
        configuration.externalAddress = QString::fromLatin1(site::WORKSTATION);
        configuration.serverAddressTxt = QString::fromLatin1(site::PALLIX.address);
        configuration.serverPort = 62201;
        // The emulated key of ORBEN_EMULATED_KEY, as the client's default key backend finds it.
        ConnectThread thread(
            YubikeyInterface(), configuration,
            LoginInfo{QString::fromLatin1(site::ALICE.name), QString::fromLatin1(site::ALICE.password)},
            ConnectionEvent::CONNECTED_PALLIX);
        thread.set_known_hosts_file(known_hosts);
        // The first result only, taken apart as it arrives.
        QStringList statuses;
        int code = 0;
        QString failure;
        QEventLoop loop;
        connect(&thread, &ConnectThread::status_signal, &loop, [&](const QString& text) { statuses << text; });
        connect(&thread, &ConnectThread::result_signal, &loop, [&](const ConnectResult& r) {
            if (code != 0)
                return;
            code = r.code;
            if (const auto* connection = std::get_if<std::shared_ptr<HpcConnection>>(&r.payload))
                m_conn = *connection;
            else if (const auto* text = std::get_if<QString>(&r.payload))
                failure = *text;
        });
        connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        thread.start();
        loop.exec();
        thread.wait();
        QCoreApplication::processEvents(); // results queued just before the end
        QVERIFY2(code == int(ConnectionEvent::CONNECTED_PALLIX),
                 qPrintable(statuses.join(" | ") + " -> " + QString::number(code) + " " + failure));
        QVERIFY(m_conn);
        // The packet listener checked the key's answers in the packet and let it through.
        QFile verdicts(qEnvironmentVariable("ORBEN_SITE_DIR") + "/packet_listener-" +
                       QString::fromLatin1(site::PALLIX.address) + ".log");
        QVERIFY(verdicts.open(QIODevice::ReadOnly));
        const QByteArray lines = verdicts.readAll();
        QVERIFY2(lines.startsWith("ACCEPT") || lines.contains("\nACCEPT"), lines.constData());
        QCOMPARE(statuses.last(), QString("Connected."));
    }

    void cleanupTestCase() {
        if (m_conn)
            m_conn->close();
    }

    void cleanExec() {
        QCOMPARE(m_conn->cleanerExec("whoami"), QString::fromLatin1(site::ALICE.name));
        QCOMPARE(m_conn->cleanerExec("hostname"), QString::fromLatin1(site::PALLIX.hostname));
        QCOMPARE(m_conn->cleanerExec("printf '%s' \"$((6 * 7))\""), QString("42"));
    }

    // A forward from a local port to a listener on the workstation address, which the
    // login host reaches: 1 MiB one way, 1 MiB back, every byte compared.
    void bytesThroughAForward() {
        QTcpServer far;
        QVERIFY(far.listen(QHostAddress(QString::fromLatin1(site::WORKSTATION)), 0));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const int local_port = probe.serverPort();
        probe.close();
        m_conn->forward_port(local_port, QString::fromLatin1(site::WORKSTATION), far.serverPort());

        QTcpSocket near;
        near.connectToHost(QHostAddress::LocalHost, quint16(local_port));
        QVERIFY(near.waitForConnected(20000));
        QVERIFY(far.waitForNewConnection(20000));
        std::unique_ptr<QTcpSocket> inner(far.nextPendingConnection());
        QVERIFY(inner);

        const QByteArray out = pattern(1 << 20, 7);
        QCOMPARE(carry(near, *inner, out).size(), out.size());
        QVERIFY(carry(near, *inner, QByteArray()).isEmpty());
        const QByteArray back = pattern(1 << 20, 11);
        const QByteArray returned = carry(*inner, near, back);
        QCOMPARE(returned.size(), back.size());
        QVERIFY(returned == back);
        m_conn->stop_forward(local_port);
    }

    // A file made on the login host comes down over SFTP byte for byte.
    void downloadByteForByte() {
        const QString home = m_conn->cleanerExec("pwd");
        const QString remote = home + "/windows-client-download.bin";
        const QString remote_digest = m_conn->cleanerExec("head -c 3000017 /dev/urandom > " + remote +
                                                          " && sha256sum " + remote + " | cut -c1-64");
        QCOMPARE(remote_digest.size(), 64);
        const std::shared_ptr<SftpSession> sftp = m_conn->get_sftpclient();
        QVERIFY(sftp);
        const QString local = m_dir.filePath("download.bin");
        sftp->get(remote, local);
        sftp->close();
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), qint64(3000017));
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()),
                 remote_digest);
        (void)m_conn->cleanerExec("rm -f " + remote);
    }
};

QTEST_GUILESS_MAIN(SiteTestWindowsClient)
#include "site_test_windows_client.moc"
