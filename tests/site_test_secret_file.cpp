// The session manager secret file is private from its first byte: while the connect
// sequence creates ~/.sessionManager for a first Pallix login, another account on the login
// host reads the path as fast as it can and never gets a byte, and the file is 0400 the
// first time it is seen.
#include "tests/site_test_connect_support.h"
#include "tests/support/site.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <thread>

using namespace orben;
using namespace connecttest;
namespace site = orben::test::site;

namespace {

const QString kSecret = QStringLiteral("/home/alice/.sessionManager");
const QString kReady = QStringLiteral("/home/bob/poll.ready");
const QString kStop = QStringLiteral("/home/bob/poll.stop");

// Runs as bob on the login host. Opening the file with bash's own redirection and read
// (no process per round) polls it every few microseconds; the one stat(1) runs after the
// first read so that it does not delay that read. Ends at the stop file, or after 25 s.
const QString kPoller = QStringLiteral(R"(f=/home/alice/.sessionManager
: > ~/poll.ready
seen=0; bytes=0; mode=none
while [ ! -e ~/poll.stop ] && [ "$SECONDS" -lt 25 ]; do
  if [ -e "$f" ]; then
    x=
    { IFS= read -r -d '' -N 4096 x; } 2>/dev/null < "$f"
    bytes=$((bytes + ${#x}))
    [ "$seen" -eq 0 ] && mode=$(stat -c %a "$f")
    seen=$((seen + 1))
  fi
done
echo "seen=$seen bytes=$bytes mode=$mode")");

struct PollResult {
    int seen = -1;  // rounds in which the file existed
    int bytes = -1; // bytes read from it in all those rounds
    QString mode;   // its mode the first time it existed
};

PollResult parse_poll(const QByteArray& out) {
    static const QRegularExpression re(QStringLiteral(R"(seen=(\d+) bytes=(\d+) mode=(\S+))"));
    const auto m = re.match(QString::fromUtf8(out));
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3)};
}

} // namespace

class SiteTestSecretFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void first_login_never_exposes_the_secret();

private:
    QTemporaryDir m_dir;
    QString m_known_hosts;
};

void SiteTestSecretFile::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY2(qEnvironmentVariableIsSet("ORBEN_EMULATED_KEY"), "the site's emulated key is needed");
    m_known_hosts = m_dir.filePath("known_hosts");
    QVERIFY(copy_site_known_hosts(m_known_hosts));
}

void SiteTestSecretFile::first_login_never_exposes_the_secret() {
    // Three first logins; the old create-then-chmod order was caught within one.
    for (int round = 1; round <= 3; ++round) {
        QFile::remove(kSecret);
        QFile::remove(kReady);
        QFile::remove(kStop);
        QVERIFY(!QFileInfo::exists(kSecret));

        site::CommandResult poll;
        std::thread poller([&] { poll = site::ssh_run(site::BOB, sitetest::kPallix, kPoller); });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(kReady), 15000);

        const ConnectRun run = run_connect(sitetest::kPallix, sitetest::kAlice, sitetest::kAlicePassword,
                                           ConnectionEvent::CONNECTED_PALLIX, m_known_hosts);
        QFile stop(kStop);
        const bool stopped = stop.open(QIODevice::WriteOnly);
        poller.join();
        QVERIFY(stopped);
        QCOMPARE(run.code(), int(ConnectionEvent::CONNECTED_PALLIX));
        run.connection()->close();

        QVERIFY2(poll.exit_code == 0, poll.err.constData());
        const PollResult result = parse_poll(poll.out);
        QVERIFY2(result.seen > 0, poll.out.constData()); // it did watch the file exist
        QCOMPARE(result.bytes, 0);
        QCOMPARE(result.mode, QStringLiteral("400"));

        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(kSecret).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0400);
        QCOMPARE(qint64(st.st_size), qint64(65));
    }
}

SITE_TEST_MAIN(SiteTestSecretFile)
#include "site_test_secret_file.moc"
