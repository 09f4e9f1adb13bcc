// Smoke test of the simulated site itself: its login hosts, accounts, NTP responder, web
// endpoints, delay relay and its isolation from the host's network.
#include "tests/support/site.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

using namespace orben::test;

namespace {

// The longest wait for one of the site's services to open its port.
constexpr auto kWait = std::chrono::seconds(10);

// The byte count keeps three cases apart: -1 for no answer, 0 for an empty datagram, and a length
// otherwise. The buffer is far larger than a 48-byte reply, so an overlong answer would show up in
// the count.
struct NtpAnswer {
    qint64 bytes = -1; // -1: no answer
    unsigned char data[1024] = {};
};

// One SNTP exchange with the site's NTP responder, 1 second receive timeout.
NtpAnswer ntp_exchange() {
    NtpAnswer a;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(site::NTP_PORT);
    inet_pton(AF_INET, site::NTP_SERVER, &sa.sin_addr);
    // 0x1B is binary 00 011 011: no leap warning, version 3, mode 3 for a client. The remaining
    // bytes are zero except for the marker below.
    unsigned char req[48] = {0x1B};
    req[40] = 0xAB; // a recognisable transmit timestamp, echoed as the originate timestamp
    timeval tv{1, 0};
    // Without the timeout, recv would block for ever when the responder stays silent; with it,
    // recv returns -1 after a second.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == sizeof req)
        a.bytes = recv(fd, a.data, sizeof a.data, 0);
    ::close(fd);
    return a;
}

// Reads four bytes in network order: 00 00 01 02 gives 258. Each byte is widened to unsigned
// before the shift, because a first byte of 0x80 or more would overflow a signed int.
quint32 be32(const unsigned char* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// Local addresses of listening TCP sockets and of every UDP socket, as dotted quads.
QStringList listening_addresses() {
    QStringList out;
    // Both tables have one layout: a header, then one line per socket with the local address in
    // field 1 and the state in field 3. State 0A means listening. UDP has no such state, so its
    // sockets are taken whatever their state.
    const auto scan = [&](const char* path, bool tcp) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // The lines are padded with spaces; simplified reduces each run to one so that the
            // field numbers hold.
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 4 || (tcp && fields[3] != "0A"))
                continue;
            bool ok = false;
            in_addr a{};
            // The kernel prints the address as the 32-bit word it has in memory, so storing the
            // parsed value straight into s_addr restores it. On a little-endian machine 0100007F
            // becomes 127.0.0.1.
            a.s_addr = fields[1].split(':').value(0).toUInt(&ok, 16);
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &a, text, sizeof text);
            out << QString::fromLatin1(text);
        }
    };
    scan("/proc/net/tcp", true);
    scan("/proc/net/udp", false);
    return out;
}

// Drives the password-change dialogue that an expired account gets on a terminal: answers
// each prompt as it appears. Returns everything the terminal showed.
QByteArray change_password_on_terminal(const site::Account& account, const char* address, const QByteArray& new_pw) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // sshpass takes the password from this variable because of its -e option, and uses it for the
    // SSH login. The prompts of the password change that follows are answered by the loop below.
    e.insert("SSHPASS", QString::fromUtf8(account.password));
    p.setProcessEnvironment(e);
    // Prompts may come from either output stream; merging them keeps what was shown in one
    // sequence.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("sshpass",
            {"-e", "ssh", "-tt", "-o", "UserKnownHostsFile=" + site::known_hosts(), "-o", "StrictHostKeyChecking=yes",
             "-o", "PreferredAuthentications=password", QString("%1@%2").arg(account.name, address)});
    // The prompts are matched with case, so "New password:" does not match inside "Retype new
    // password:".
    const QList<QPair<QByteArray, QByteArray>> dialogue{
        {"Current password:", QByteArray(account.password)},
        {"New password:", new_pw},
        {"Retype new password:", new_pw},
    };
    QByteArray seen;
    // The search for a prompt starts after the previous one, so text already answered is not
    // matched again.
    qsizetype from = 0;
    for (const auto& [prompt, answer] : dialogue) {
        // Output arrives in pieces, and a prompt can be split between two reads. Searching the
        // whole text gathered so far finds it once it is complete. The loop also ends when the
        // process exits.
        while (seen.indexOf(prompt, from) < 0 && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(200);
            seen += p.readAll();
        }
        from = seen.indexOf(prompt, from) + prompt.size();
        // A missing prompt gives index -1, so from becomes one less than the prompt's length: 12
        // for the 13 characters of "New password:". A match at position 0 gives 13 and passes. On
        // a miss, what was shown so far is returned for the caller to judge.
        if (from < prompt.size())
            return seen;
        p.write(answer + "\n");
    }
    p.waitForFinished(20000);
    seen += p.readAll();
    return seen;
}

} // namespace

// The tests share one running site, whose accounts and control files keep their state between
// slots. Controls are therefore cleared after use, and the test that changes erin's password comes
// after the one that needs her original password.
class SiteTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ORBEN_REQUIRE_SITE(); }

    void accounts_match_site_table() {
        // The source directory built into the program can be replaced through the environment, for
        // runs where the sources lie elsewhere.
        QFile f(qEnvironmentVariable("ORBEN_TEST_SOURCE_DIR", ORBEN_SOURCE_DIR) + "/tests/site/etc/accounts");
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        QStringList table;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty() && !line.startsWith('#'))
                table << QString::fromUtf8(line);
        QStringList known;
        // Writes each known account in the table's own form, name, password and then expired or
        // ok, joined by colons. The lists are compared in order, so a reordered table fails too.
        for (const auto& a : site::accounts())
            known << QString("%1:%2:%3").arg(a.name, QString::fromUtf8(a.password), a.expired ? "expired" : "ok");
        QCOMPARE(known, table);
    }

    void password_login_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("hostname");
        // Makes one row for each pairing of a host with one of the three accounts whose passwords
        // are valid.
        for (const auto& h : site::hosts())
            for (const auto& a : {site::ALICE, site::BOB, site::CAROL})
                QTest::addRow("%s@%s", a.name, h.name) << a.name << a.password << h.address << h.hostname;
    }

    // Each host has its own name, reports its own address and knows the account; its host keys
    // are those in the site's known_hosts (checked strictly).
    void password_login() {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, address);
        QFETCH(QString, hostname);
        // The account structure takes plain character pointers, so the converted strings need
        // names that outlive the ssh_run call.
        const QByteArray name = account.toUtf8(), pw = password.toUtf8();
        // The five commands print one line each, compared as a whole below; the last line feed
        // accounts for the empty final element.
        const auto r = site::ssh_run({name.constData(), pw.constData(), false}, address,
                                     "hostname; hostname -i; id -un; echo $SHELL; pwd");
        QVERIFY2(r.exit_code == 0, r.err.constData());
        QCOMPARE(QString::fromUtf8(r.out).split('\n'),
                 QStringList({hostname, address, account, "/bin/bash", "/home/" + account, ""}));
    }

    void wrong_password_is_refused_data() {
        QTest::addColumn<QString>("address");
        // Every refusal costs PAM's failure delay: two hosts stand for all.
        QTest::newRow("pallix") << site::PALLIX.address;
        QTest::newRow("zorvin") << site::ZORVIN.address;
    }

    void wrong_password_is_refused() {
        QFETCH(QString, address);
        const auto r = site::ssh_run({"alice", "not-alices-password", false}, address, "true");
        // ssh exits with 255 when it fails itself and otherwise passes on the remote command's
        // code. The message check then tells a refused password from other failures, such as an
        // unreachable host.
        QCOMPARE(r.exit_code, 255);
        QVERIFY2(r.err.contains("Permission denied"), r.err.constData());
    }

    void expired_account_reports_expiry_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("address");
        QTest::newRow("erin@pallix") << site::ERIN.name << site::ERIN.password << site::PALLIX.address;
        QTest::newRow("frank@zorvin") << site::FRANK.name << site::FRANK.password << site::ZORVIN.address;
    }

    // The login is accepted; a plain command gets the expiry report on standard error.
    void expired_account_reports_expiry() {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, address);
        const QByteArray name = account.toUtf8(), pw = password.toUtf8();
        // The command echo would print a line feed if it ran, so empty standard output shows that
        // it was not executed.
        const auto r = site::ssh_run({name.constData(), pw.constData(), true}, address, "echo");
        QVERIFY2(r.err.toLower().contains("expired"), r.err.constData());
        QVERIFY(r.out.isEmpty());
    }

    // The terminal dialogue changes the password: the new one logs in, the old one no longer.
    void expired_account_changes_password_on_terminal() {
        const QByteArray new_pw = "Fresh-Tessik-Pw-9";
        // The password is changed on one host and tried on another, which shows that the hosts
        // share their account data.
        const QByteArray shown = change_password_on_terminal(site::ERIN, site::TESSIK.address, new_pw);
        QVERIFY2(shown.contains("updated"), shown.constData());
        // The new password is typed twice, and the terminal must not echo it.
        QVERIFY(!shown.contains(new_pw));
        const auto with_new =
            site::ssh_run({site::ERIN.name, new_pw.constData(), false}, site::PALLIX.address, "id -un");
        QCOMPARE(with_new.exit_code, 0);
        QCOMPARE(with_new.out, QByteArray("erin\n"));
        QCOMPARE(site::ssh_run(site::ERIN, site::PALLIX.address, "true").exit_code, 255);
    }

    void forwards_reach_the_login_hosts_own_sshd_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("hostname");
        for (const auto& h : site::login_hosts())
            QTest::newRow(h.name) << h.address << h.hostname;
    }

    // Each login host has a loopback of its own: a forward to 127.0.0.1:22 there reaches that
    // host's sshd, which shows that host's key and name.
    void forwards_reach_the_login_hosts_own_sshd() {
        QFETCH(QString, address);
        QFETCH(QString, hostname);
        // The port is fixed, so the forward of one row has to be gone before the next row can
        // listen on it.
        const quint16 port = 30022;
        QProcess forward;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("SSHPASS", QString::fromUtf8(site::ALICE.password));
        forward.setProcessEnvironment(e);
        // ssh runs no remote command here and only holds the forward open. ExitOnForwardFailure
        // makes it quit if it cannot listen.
        forward.start("sshpass", {"-e", "ssh", "-N", "-o", "UserKnownHostsFile=" + site::known_hosts(), "-o",
                                  "PreferredAuthentications=password", "-o", "ExitOnForwardFailure=yes", "-L",
                                  QString("127.0.0.1:%1:127.0.0.1:22").arg(port), "alice@" + address});
        // The local port opens only after the login has succeeded, so the second ssh has to wait
        // for it.
        QVERIFY(site::wait_for_tcp_port("127.0.0.1", port, kWait));
        QProcess through;
        // The forwarding process already has its own copy of the environment, so the variable can
        // be reused. Logging in as carol keeps the inner login apart from alice's outer one.
        e.insert("SSHPASS", QString::fromUtf8(site::CAROL.password));
        through.setProcessEnvironment(e);
        through.start("sshpass",
                      {"-e", "ssh", "-p", QString::number(port), "-o", "UserKnownHostsFile=" + site::known_hosts(),
                       "-o", "StrictHostKeyChecking=yes", "-o", "HostKeyAlias=" + address, "-o",
                       "PreferredAuthentications=password", "carol@127.0.0.1", "hostname"});
        QVERIFY(through.waitForFinished(20000));
        forward.terminate();
        forward.waitForFinished();
        QCOMPARE(through.readAllStandardOutput(), (hostname + "\n").toUtf8());
    }

    void sftp_works() {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("SSHPASS", QString::fromUtf8(site::BOB.password));
        p.setProcessEnvironment(e);
        // With -b, sftp turns on batch mode, in which ssh asks for no password. BatchMode=no
        // therefore stands before it, as ssh keeps the first value given for an option.
        p.start("sshpass",
                {"-e", "sftp", "-o", "BatchMode=no", "-o", "UserKnownHostsFile=" + site::known_hosts(), "-o",
                 "PreferredAuthentications=password", "-b", "-", QString("bob@%1").arg(site::ZORVIN.address)});
        p.write("mkdir upload\nls -1\n");
        // The batch is read from standard input, so closing the channel marks its end.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(20000));
        // A batch stops with an error at the first failing command. This includes mkdir on an
        // existing directory, so bob's home must not hold "upload" beforehand.
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(p.readAllStandardOutput().contains("upload"), "sftp listing lacks the new directory");
    }

    void delay_relay_reaches_pallix() {
        if (!QFile::exists(site::bin_dir() + "/delay_relay"))
            QSKIP("delay_relay is not built");
        // Three MiB, or 3145728 bytes, are pushed through the relay, far more than fits in one
        // packet.
        QByteArray data(3 * 1024 * 1024, Qt::Uninitialized);
        // Fills the buffer with a varying, repeatable pattern: index 1 gives 7919 >> 3 = 989,
        // stored as the low byte 221.
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char((i * 7919) >> 3);
        // hostname shows which host the relay leads to, and wc counts the bytes that arrive, so
        // lost input would change the number. The content itself is not compared.
        const auto r = site::ssh_run(site::ALICE, site::PALLIX_DELAYED, "hostname; wc -c", data, site::PALLIX.address);
        QVERIFY2(r.exit_code == 0, r.err.constData());
        QCOMPARE(r.out, QByteArray("login1-pallix\n") + QByteArray::number(data.size()) + "\n");
    }

    void ntp_responder_data() {
        QTest::addColumn<int>("offset");
        QTest::newRow("in step") << 0;
        QTest::newRow("server 1000 s ahead") << 1000;
        QTest::newRow("server 250 s behind") << -250;
    }

    void ntp_responder() {
        QFETCH(int, offset);
        if (!site::wait_for_udp_port(site::NTP_SERVER, site::NTP_PORT, kWait))
            QSKIP("ntp_responder is not running");
        site::set_control("ntp.offset", QByteArray::number(offset));
        const NtpAnswer a = ntp_exchange();
        // Cleared before the checks, because a failing QCOMPARE leaves the function and would pass
        // the shifted clock on to later tests.
        site::clear_control("ntp.offset");
        QCOMPARE(a.bytes, qint64(48));
        // The low three bits of the first byte hold the mode.
        QCOMPARE(a.data[0] & 0x7, 4);    // mode: server
        QCOMPARE(int(a.data[24]), 0xAB); // originate = our transmit timestamp
        // Bytes 40 to 43 are the whole seconds of the server's transmit time. NTP counts from 1900
        // and Unix time from 1970, and 2208988800 is the number of seconds between them.
        const qint64 server_unix = qint64(be32(a.data + 40)) - 2208988800LL;
        const qint64 diff = server_unix - std::time(nullptr);
        // Two seconds of slack cover rounding and the time the exchange takes: with the server
        // 1000 s ahead, a measured 999 still passes.
        QVERIFY2(qAbs(diff - offset) <= 2, qPrintable(QString("offset %1, wanted %2").arg(diff).arg(offset)));
    }

    void ntp_responder_modes_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<qint64>("bytes");
        // The three rows cover no datagram at all, which costs the full receive timeout, a
        // datagram without content, and one that is a single byte short of the 48 a full answer
        // has.
        QTest::newRow("silent") << QByteArray("silent") << qint64(-1);
        QTest::newRow("empty") << QByteArray("empty") << qint64(0);
        QTest::newRow("short") << QByteArray("short") << qint64(47);
    }

    void ntp_responder_modes() {
        QFETCH(QByteArray, mode);
        QFETCH(qint64, bytes);
        if (!site::wait_for_udp_port(site::NTP_SERVER, site::NTP_PORT, kWait))
            QSKIP("ntp_responder is not running");
        site::set_control("ntp.mode", mode);
        const NtpAnswer a = ntp_exchange();
        // The control goes away before the comparison, so a failed row does not leave the
        // responder in this mode.
        site::clear_control("ntp.mode");
        QCOMPARE(a.bytes, bytes);
    }

    void echo_endpoints_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("ca");
        // The rows differ in what surrounds the address: the page wraps it in a paragraph, while
        // the others return it bare.
        QTest::addColumn<QByteArray>("body_template"); // %1 = the echoed address
        QTest::newRow("page") << "http://10.99.0.80/ip.php"
                              << "" << QByteArray("<p>Current IP Address: %1</p>");
        QTest::newRow("https, site certificate") << "https://10.99.0.81/" << site::https_ca_file() << QByteArray("%1");
        QTest::newRow("https, system trust store") << "https://10.99.0.81/"
                                                   << "" << QByteArray("%1");
        QTest::newRow("plain") << "http://10.99.0.82/plain"
                               << "" << QByteArray("%1");
    }

    void echo_endpoints() {
        QFETCH(QString, url);
        QFETCH(QString, ca);
        QFETCH(QByteArray, body_template);
        if (!site::wait_for_tcp_port(site::UPDATE_HOST, 80, kWait))
            QSKIP("http_endpoints is not running");
        auto r = site::http_get(url, ca);
        QVERIFY2(r.status == 200, qPrintable(r.error));
        // replace changes the array it is called on, so it works on a copy; the template is needed
        // again below.
        const QByteArray seen = QByteArray(body_template).replace("%1", site::WORKSTATION);
        QVERIFY2(r.body.contains(seen), r.body.constData());

        // The address "as the internet sees it" can be set by a test.
        site::set_control("echo.address", "198.51.100.252\n");
        // Fetched while the control is still set. The control's value ends in a line feed, which
        // must not appear in a bare reply.
        r = site::http_get(url, ca);
        site::clear_control("echo.address");
        QVERIFY(r.body.contains(QByteArray(body_template).replace("%1", "198.51.100.252")));
        // Only the bare endpoints can be compared as a whole; for the page it is enough that the
        // expected paragraph is contained.
        if (body_template == "%1")
            QCOMPARE(r.body, QByteArray("198.51.100.252")); // bare address, no line break
    }

    void echo_endpoint_controls() {
        if (!site::wait_for_tcp_port(site::UPDATE_HOST, 80, kWait))
            QSKIP("http_endpoints is not running");
        site::set_control("ip_plain.body", "Access BLOCKED for 1.2.3.4");
        site::set_control("ip_plain.status", "403");
        // The answer is fetched first and both controls are cleared before any check can leave the
        // function.
        const auto r = site::http_get("http://10.99.0.82/plain");
        site::clear_control("ip_plain.body");
        site::clear_control("ip_plain.status");
        QCOMPARE(r.status, 403L);
        QCOMPARE(r.body, QByteArray("Access BLOCKED for 1.2.3.4"));
        // A path the server does not know gives 404, with the controls already cleared.
        QCOMPARE(site::http_get("http://10.99.0.82/elsewhere").status, 404L);
    }

    void https_endpoint_rejects_unverified_trust() {
        if (!site::wait_for_tcp_port(site::ECHO_HTTPS, 443, kWait))
            QSKIP("http_endpoints is not running");
        // A trust store holding only some other certificate must fail verification.
        QFile bundle("/etc/ssl/certs/ca-certificates.crt");
        QVERIFY(bundle.open(QIODevice::ReadOnly));
        const QByteArray all = bundle.readAll();
        const QByteArray end = "-----END CERTIFICATE-----\n";
        // Cuts out the first certificate by taking everything up to and including its end marker.
        const QByteArray first = all.left(all.indexOf(end) + end.size());
        QVERIFY(first.startsWith("-----BEGIN CERTIFICATE-----"));
        const QString other = QDir::temp().filePath("other-ca.pem");
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(first);
        f.close();
        const auto r = site::http_get("https://10.99.0.81/", other);
        // Status 0 means that no HTTP answer was received: verification failed during the TLS
        // handshake, before a request could be sent.
        QCOMPARE(r.status, 0L);
        QVERIFY(!r.error.isEmpty());
    }

    void update_host_version_data() {
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<QByteArray>("body");
        // An empty control leaves the host's own version in place: the one named in the
        // environment, or 0.1.0 if that is unset or empty. The line feed is part of the expected
        // body.
        QTest::newRow("default") << QByteArray()
                                 << QByteArray(qgetenv("ORBEN_SITE_VERSION").isEmpty()
                                                   ? "0.1.0\n"
                                                   : qgetenv("ORBEN_SITE_VERSION") + "\n");
        QTest::newRow("published by the test") << QByteArray("1.5.0\n") << QByteArray("1.5.0\n");
    }

    void update_host_version() {
        QFETCH(QByteArray, control);
        QFETCH(QByteArray, body);
        if (!site::wait_for_tcp_port(site::UPDATE_HOST, 80, kWait))
            QSKIP("http_endpoints is not running");
        if (!control.isEmpty())
            site::set_control("version.body", control);
        const auto r = site::http_get("http://10.99.0.90/VERSION");
        // Runs for both rows and before the checks, so the published version does not stay behind
        // for other tests.
        site::clear_control("version.body");
        QCOMPARE(r.status, 200L);
        QCOMPARE(r.body, body);
    }

    // The site runs in a network namespace of its own with loopback only, and every socket
    // that waits for peers is bound to an address of the site's plan.
    void nothing_listens_outside() {
        const QString host_ns = qEnvironmentVariable("ORBEN_SITE_HOST_NETNS");
        QVERIFY(!host_ns.isEmpty());
        // readlink adds no terminating zero. The cleared buffer and the length reduced by one make
        // sure there is one.
        char own_ns[128] = {};
        QVERIFY(::readlink("/proc/self/ns/net", own_ns, sizeof own_ns - 1) > 0);
        QVERIFY(QString::fromLatin1(own_ns).startsWith("net:["));
        // The link text names the namespace by number, so equal text would mean that the test
        // shares the host's network.
        QVERIFY(QString::fromLatin1(own_ns) != host_ns);
        // Loopback, one veth per login host and one to the cloud, nothing that leads out; no default route.
        QStringList interfaces{"lo"};
        for (const auto& h : site::login_hosts())
            interfaces << QString("veth-%1").arg(h.name);
        interfaces << "veth-cloud"; // the cloud's own network
        // The directory listing is sorted by name, so the expected names must be too. The
        // comparison is exact: an additional interface fails as well as a missing one.
        interfaces.sort();
        QCOMPARE(QDir("/sys/class/net").entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                 interfaces);
        QFile routes("/proc/net/route");
        QVERIFY(routes.open(QIODevice::ReadOnly));
        // Field 1 is the destination in hexadecimal, and eight zeros stand for the default route.
        // mid(1) skips the header, and the empty piece after the last line feed has no field 1 and
        // passes.
        for (const QByteArray& line : routes.readAll().split('\n').mid(1))
            QVERIFY2(line.simplified().split(' ').value(1) != "00000000", line.constData());
        const QSet<QString> plan(site::all_addresses().begin(), site::all_addresses().end());
        const QStringList listening = listening_addresses();
        // An empty list would let the loop below pass unchecked, for example if the kernel's
        // tables could not be read.
        QVERIFY(!listening.isEmpty());
        for (const QString& a : listening)
            QVERIFY2(plan.contains(a) || a.startsWith("127."), qPrintable("listening on " + a));
    }
};

QTEST_GUILESS_MAIN(SiteTest)
#include "site_test_site.moc"
