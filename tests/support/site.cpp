/*
 * Finds the simulated site's files and programs, tells whether its services are up, and reaches
 * them over ssh and HTTP. Paths are built on site_dir(), which reads ORBEN_SITE_DIR anew on each
 * call, so inside() must hold before such a path means anything. The wait functions share
 * poll_until, which repeats a one-shot probe until it holds or the time is up. ssh_run and
 * http_get block until they are done and report failure in the result they return.
 */
#include "tests/support/site.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace orben::test::site {

namespace {

using Clock = std::chrono::steady_clock;

QString env(const char* name) { return qEnvironmentVariable(name); }

// Polls ready() every 20 ms until it holds or the timeout has passed.
template <typename F>
bool poll_until(F ready, std::chrono::milliseconds timeout) {
    // The deadline is looked at only after a failed try, so ready() runs at least once, even with
    // a timeout of zero. The steady clock keeps a change of the system time from stretching or
    // cutting the wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (ready())
            return true;
        if (Clock::now() >= deadline)
            return false;
        QThread::msleep(20);
    }
}

// One connection attempt, closed again at once. The address must be IPv4 in dotted form: a host
// name fails in inet_pton and counts as not connected.
bool tcp_connects(const QString& address, quint16 port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.toLatin1().constData(), &sa.sin_addr) != 1)
        return false;
    // A new socket for each try, because one whose connect failed cannot portably be used again.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// /proc/net/udp shows each socket's local address as the hex of the 32-bit value in network
// byte order as this machine reads it, and the port in hex.
bool udp_bound(const QString& address, quint16 port) {
    in_addr a{};
    if (inet_pton(AF_INET, address.toLatin1().constData(), &a) != 1)
        return false;
    char want[32];
    std::snprintf(want, sizeof want, "%08X:%04X", static_cast<unsigned>(a.s_addr), static_cast<unsigned>(port));
    // The site network's own table, then each login host's, seen through its sshd.
    QStringList tables{"/proc/net/udp"};
    // The pid files are read again on each call, so a login host whose sshd starts during a wait
    // is picked up by a later try. A host without a readable pid file is passed over.
    for (const QString& host : QDir(site_dir() + "/hosts").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile pid(site_dir() + "/hosts/" + host + "/sshd.pid");
        if (pid.open(QIODevice::ReadOnly))
            tables << "/proc/" + QString::fromLatin1(pid.readAll().trimmed()) + "/net/udp";
    }
    for (const QString& table : tables) {
        QFile f(table);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            // The columns are padded with blanks, which simplified() reduces to one each. Field 0
            // is then the slot number and field 1 the local address; the heading line has a word
            // there and cannot match.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 1 && fields[1] == want)
                return true;
        }
    }
    return false;
}

// libcurl may call this several times for one body, hence the append. Returning any other count
// than it passed in would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(size * n));
    return size * n;
}

} // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. The other lists here work the same way.
const QList<Account>& accounts() {
    static const QList<Account> all{ALICE, BOB, CAROL, ERIN, FRANK};
    return all;
}

const QList<Host>& hosts() {
    static const QList<Host> all{PALLIX, ZORVIN, TESSIK, CONTROLLER};
    return all;
}

const QList<Host>& login_hosts() {
    static const QList<Host> all{PALLIX, ZORVIN, TESSIK};
    return all;
}

const QStringList& all_addresses() {
    static const QStringList all{WORKSTATION,
                                 PALLIX.address,
                                 PALLIX_DELAYED,
                                 ZORVIN.address,
                                 TESSIK.address,
                                 SESSION_MANAGER_PALLIX,
                                 SESSION_MANAGER_ZORVIN,
                                 CLOUD_CONTROLLER,
                                 IDENTITY_ENDPOINT,
                                 COMPUTE_NODE,
                                 COMPUTE_NODE_2,
                                 NTP_SERVER,
                                 ECHO_PAGE,
                                 ECHO_HTTPS,
                                 ECHO_PLAIN,
                                 UPDATE_HOST};
    return all;
}

// A variable that is set but empty counts as outside, since site_dir() would be empty too and
// paths would start at the root.
bool inside() { return !env("ORBEN_SITE_DIR").isEmpty(); }

QString site_dir() { return env("ORBEN_SITE_DIR"); }

QString log_path(const QString& name) { return site_dir() + '/' + name + ".log"; }

QString known_hosts() {
    const QString k = env("ORBEN_SITE_KNOWN_HOSTS");
    return k.isEmpty() ? site_dir() + "/known_hosts" : k;
}

QString https_ca_file() { return QStringLiteral("/etc/orben-site/https-ca.pem"); }

QString bin_dir() {
    const QString b = env("ORBEN_SITE_BIN");
    return b.isEmpty() ? QStringLiteral(ORBEN_SITE_BIN_DIR) : b;
}

// Creates the control directory if needed. If the new file cannot be opened, an earlier control
// file of that name stays as it was.
void set_control(const QString& name, const QByteArray& content) {
    const QString dir = site_dir() + "/control";
    QDir().mkpath(dir);
    // Write beside and rename, so a program never reads a half-written file.
    QFile f(dir + "/." + name + ".new");
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(content);
        // Closing flushes QFile's buffer, so it has to come before the rename. The plain rename()
        // replaces an existing file, which QFile::rename refuses to do.
        f.close();
        ::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(dir + '/' + name).constData());
    }
}

void clear_control(const QString& name) { QFile::remove(site_dir() + "/control/" + name); }

bool wait_for_tcp_port(const QString& address, quint16 port, std::chrono::milliseconds timeout) {
    return poll_until([&] { return tcp_connects(address, port); }, timeout);
}

bool wait_for_udp_port(const QString& address, quint16 port, std::chrono::milliseconds timeout) {
    return poll_until([&] { return udp_bound(address, port); }, timeout);
}

bool wait_for_file_text(const QString& path, const QByteArray& text, std::chrono::milliseconds timeout) {
    return poll_until(
        [&] {
            // Opened and read from the start on each try, so the file may appear, grow or be
            // replaced during the wait.
            QFile f(path);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
        },
        timeout);
}

// Waits at most 5 seconds for the start and 30 for the end. On either failure the untouched result
// goes back, with exit_code -1 and no output. The command is one argument here and is parsed by
// the shell on the remote host.
CommandResult ssh_run(const Account& account, const QString& address, const QString& command,
                      const QByteArray& stdin_data, const QString& host_key_alias) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("SSHPASS", QString::fromUtf8(account.password));
    p.setProcessEnvironment(e);
    // With -e sshpass takes the password from SSHPASS. Strict checking refuses an unknown host key
    // instead of asking, and a single prompt makes a wrong password fail at once.
    QStringList args{"-e", "ssh",
                     "-o", "UserKnownHostsFile=" + known_hosts(),
                     "-o", "StrictHostKeyChecking=yes",
                     "-o", "PreferredAuthentications=password",
                     "-o", "NumberOfPasswordPrompts=1",
                     "-o", "ConnectTimeout=5"};
    // The alias is the name looked up in known_hosts instead of the address, for an address that
    // leads to another host's sshd, as PALLIX_DELAYED does.
    if (!host_key_alias.isEmpty())
        args << "-o"
             << "HostKeyAlias=" + host_key_alias;
    args << QString("%1@%2").arg(account.name, address) << command;
    p.start("sshpass", args);
    CommandResult r;
    if (!p.waitForStarted(5000))
        return r;
    p.write(stdin_data);
    // Sends end of file once the data is written; a command that reads its input to the end would
    // otherwise run into the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// An answer such as 404 is still a completed transfer: status is 404 and error stays empty.
// Redirects are not followed, so a 302 is returned as it is.
HttpResult http_get(const QString& url, const QString& ca_file) {
    HttpResult r;
    CURL* curl = curl_easy_init();
    if (!curl) {
        r.error = "curl_easy_init failed";
        return r;
    }
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray u = url.toUtf8();
    const QByteArray ca = QFile::encodeName(ca_file);
    curl_easy_setopt(curl, CURLOPT_URL, u.constData());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    // "*" turns proxies off for all hosts, so proxy variables in the environment cannot divert the
    // request.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    if (!ca_file.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    else
        r.error = QString::fromUtf8(error);
    curl_easy_cleanup(curl);
    return r;
}

QList<int> session_processes(const QString& user) {
    QList<int> pids;
    const QByteArray prefix = "sshd: " + user.toUtf8() + "@";
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // toInt() gives 0 for entries such as "self" and "net", which drops them. The "@" in the
        // prefix ends the name, so "alice" does not match "alice2". A process that has ended since
        // the listing fails to open and is skipped.
        if (entry.toInt() > 0 && f.open(QIODevice::ReadOnly) && f.readAll().startsWith(prefix))
            pids << entry.toInt();
    }
    return pids;
}

} // namespace orben::test::site
