// Host keys: lookups in known_hosts files as OpenSSH reads them (hashed names, patterns,
// negation, ports, @revoked, @cert-authority, unreadable lines), fingerprints as OpenSSH
// prints them, and the hashed lines this client appends (read back by OpenSSH's ssh-keygen).
#include "client/connection/ssh/error.h"
#include "client/connection/ssh/hostfile.h"
#include "client/connection/ssh/known_hosts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace orben;

namespace {

// OpenSSH's ssh-keygen, which the cross-checks need; a Windows without OpenSSH has none.
bool have_ssh_keygen() { return !QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).isEmpty(); }

// Gives empty output when the program does not start, runs longer than 30 seconds or exits with an
// error, so callers notice a failure by the missing text.
QByteArray run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

// A fresh key pair made by ssh-keygen: (host key, public key line).
std::pair<HostKey, QByteArray> make_key(const QTemporaryDir& dir, const QString& name, const QString& type) {
    const QString path = dir.filePath(name);
    // The empty -N sets no passphrase, without which ssh-keygen would stop and ask for one; the
    // empty -C leaves just the type and the base64 text in the public key line.
    run(QStringLiteral("ssh-keygen"), {"-q", "-t", type, "-N", "", "-C", "", "-f", path});
    QFile pub(path + ".pub");
    if (!pub.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = pub.readAll().trimmed();
    // The second field of the line is the base64 key blob; value() gives an empty array rather
    // than failing if the field is absent.
    return {HostKey{QByteArray::fromBase64(line.split(' ').value(1))}, line};
}

// A key blob in SSH wire form: the type name and a body, each as a length-prefixed string.
HostKey synthetic_key(const QByteArray& type, char fill) {
    // Puts the length in front as four bytes, highest first: "ssh-ed25519" has 11 characters and
    // becomes 00 00 00 0b followed by the name.
    auto string = [](const QByteArray& s) {
        const quint32 n = quint32(s.size());
        QByteArray out;
        for (int shift : {24, 16, 8, 0})
            out.append(char((n >> shift) & 0xff));
        return out + s;
    };
    // The body is 32 times the fill character, so two keys of one type differ exactly when their
    // fill characters do.
    return HostKey{string(type) + string(QByteArray(32, fill))};
}

const HostKey kKey = synthetic_key("ssh-ed25519", 'k');   // what the server presents
const HostKey kOther = synthetic_key("ssh-ed25519", 'o'); // another key of the same type
// A different key type, needed to tell "no key of this type stored" from "a different key stored".
const HostKey kEcdsa = synthetic_key("ecdsa-sha2-nistp256", 'e');
// Fixed, so the hashed fields in the test files are the same on every run.
const QByteArray kSalt(20, 's');

// The key as it stands in a known_hosts line after the host field: type name, blank, base64 blob.
QByteArray key_text(const HostKey& key) { return key.algorithm().toLatin1() + ' ' + key.blob.toBase64(); }

// Test files are written with {K}, {O} and {E} for the keys above and {#name} for the
// hashed form of name.
QByteArray expand(QByteArray text) {
    text.replace("{K}", key_text(kKey)).replace("{O}", key_text(kOther)).replace("{E}", key_text(kEcdsa));
    // Each turn replaces one {#name}. For "{#login.example}" at 0 the closing brace is at 15, so
    // 13 characters from position 2 are the name and all 16 are replaced. The hashed field
    // contains no "{#", so the loop ends.
    for (qsizetype at; (at = text.indexOf("{#")) >= 0;) {
        const qsizetype end = text.indexOf('}', at);
        const QString name = QString::fromLatin1(text.mid(at + 2, end - at - 2));
        text.replace(at, end - at + 1, hashed_host_field(kSalt, name));
    }
    return text;
}

// A failed QVERIFY here returns only from this helper, not from the test that called it. The file
// is closed when f goes out of scope, so its data is written before a caller opens it again.
void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A file that cannot be opened reads as empty, the same as one with no content.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The file tests write into a QTemporaryDir of their own, which is removed when the test ends, so
// the user's own known_hosts is not touched. The server's key is kKey in these tests; the files
// vary around it. The two cross-checks with ssh-keygen are skipped where it is not installed.
class TestSshKnownHosts : public QObject {
    Q_OBJECT
private slots:
    void patternMatch_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<bool>("matches");
        QTest::newRow("exact") << QByteArray("login.example") << QByteArray("login.example") << true;
        QTest::newRow("case") << QByteArray("login.example") << QByteArray("LOGIN.Example") << true;
        QTest::newRow("star") << QByteArray("10.1.20.10") << QByteArray("10.1.20.*") << true;
        QTest::newRow("star empty") << QByteArray("10.1.20.") << QByteArray("10.1.20.*") << true;
        QTest::newRow("star inside") << QByteArray("login1-pallix") << QByteArray("login*pallix") << true;
        QTest::newRow("question") << QByteArray("10.1.20.1") << QByteArray("10.1.20.?") << true;
        QTest::newRow("question is one") << QByteArray("10.1.20.10") << QByteArray("10.1.20.?") << false;
        // The pattern has to cover the whole text; matching only its beginning is not enough.
        QTest::newRow("whole text") << QByteArray("10.1.20.10") << QByteArray("10.1.20.1") << false;
        QTest::newRow("prefix only") << QByteArray("x10.1.20.10") << QByteArray("10.1.20.*") << false;
        // The first try after "a" fails, as "bcb" is not "bcd". The star must then grow to take
        // "bc" before the final "bcd" fits.
        QTest::newRow("star backtracks") << QByteArray("abcbcd") << QByteArray("a*bcd") << true;
        // There is no final "b", so a matcher that tries every way of placing the stars among 4000
        // letters would practically never return.
        QTest::newRow("many stars fail fast") << QByteArray(4000, 'a') << QByteArray("*a*a*a*a*a*a*a*a*b") << false;
        QTest::newRow("literal star in text") << QByteArray("a*c") << QByteArray("a*c") << true;
        QTest::newRow("empty") << QByteArray() << QByteArray() << true;
        QTest::newRow("empty pattern") << QByteArray("a") << QByteArray() << false;
        // Brackets are ordinary characters here, not a set of characters as in shell patterns.
        QTest::newRow("bracketed port") << QByteArray("[10.1.20.5]:2222") << QByteArray("[10.1.20.*]:2222") << true;
    }
    void patternMatch() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, pattern);
        QFETCH(bool, matches);
        QCOMPARE(match_host_pattern(text, pattern), matches);
    }

    void lookup_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("skipped");
        const int M = int(HostKeyStatus::MATCH), X = int(HostKeyStatus::MISMATCH), N = int(HostKeyStatus::NOT_FOUND),
                  R = int(HostKeyStatus::REVOKED);
        // Fills in the key and hash placeholders before adding the row. As skipped defaults to 0,
        // the rows that leave it out also check that no line of theirs was counted as unreadable.
        auto row = [](const char* name, const char* file, const char* host, int port, int status, int skipped = 0) {
            QTest::newRow(name) << expand(file) << QString::fromLatin1(host) << port << status << skipped;
        };
        row("plain", "login.example {K}\n", "login.example", 22, M);
        row("plain, other key", "login.example {O}\n", "login.example", 22, X);
        // A stored key of another type says nothing about the presented one, so the host counts as
        // unknown, not as changed.
        row("only another key type", "login.example {E}\n", "login.example", 22, N);
        row("other host", "other.example {K}\n", "login.example", 22, N);
        row("case of the name", "LOGIN.Example {K}\n", "login.EXAMPLE", 22, M);
        row("comma list", "a.example,login.example {K}\n", "login.example", 22, M);
        row("tabs and a comment", "login.example\t{K}   root@login\n", "login.example", 22, M);
        row("CRLF line end", "login.example {K}\r\n", "login.example", 22, M);
        row("commented out", "  # login.example {K}\n", "login.example", 22, N);
        row("port entry", "[login.example]:2222 {K}\n", "login.example", 2222, M);
        row("port entry, port 22", "[login.example]:2222 {K}\n", "login.example", 22, N);
        // An entry without a port holds for port 22 only.
        row("plain entry, other port", "login.example {K}\n", "login.example", 2222, N);
        row("hashed", "{#login.example} {K}\n", "login.example", 22, M);
        row("hashed, other key", "{#login.example} {O}\n", "login.example", 22, X);
        row("hashed, other host", "{#other.example} {K}\n", "login.example", 22, N);
        // The hash is made over the whole "[login.example]:2222", brackets and port included.
        row("hashed port entry", "{#[login.example]:2222} {K}\n", "login.example", 2222, M);
        row("wildcard, right key", "10.1.20.* {K}\n", "10.1.20.10", 22, M);
        row("wildcard, other key", "10.1.20.* {O}\n", "10.1.20.10", 22, X);
        row("question mark", "10.1.20.1? {O}\n", "10.1.20.10", 22, X);
        row("wildcard in brackets", "[10.1.20.*]:2222 {K}\n", "10.1.20.5", 2222, M);
        row("wildcard, other port", "10.1.20.* {O}\n", "10.1.20.10", 2222, N);
        // The star matches this host, but the negated pattern takes it out of the line again, so
        // kOther is no mismatch. The next row shows that the order of the patterns makes no
        // difference.
        row("negated", "10.1.20.*,!10.1.20.10 {O}\n", "10.1.20.10", 22, N);
        row("negated first", "!10.1.20.10,10.1.20.* {O}\n", "10.1.20.10", 22, N);
        row("negated, another host", "10.1.20.*,!10.1.20.10 {O}\n", "10.1.20.11", 22, X);
        // A negated pattern only excludes: a line without any positive pattern applies to no host,
        // not to all others.
        row("negation alone", "!10.1.20.10 {O}\n", "10.1.20.11", 22, N);
        // The first line alone would be a mismatch; a line with the right key wins over it, so a
        // lookup may not stop at the first differing key.
        row("right key beside a wildcard", "*.example {O}\nlogin.example {K}\n", "login.example", 22, M);
        row("revoked", "@revoked login.example {K}\n", "login.example", 22, R);
        // Revocation wins over a matching line even when it comes later in the file.
        row("revoked star beside plain", "login.example {K}\n@revoked * {K}\n", "login.example", 22, R);
        row("revoked hashed", "@revoked {#login.example} {K}\nlogin.example {K}\n", "login.example", 22, R);
        // A revocation concerns the one key it names, so kOther being revoked for all hosts leaves
        // kKey valid.
        row("other key revoked", "@revoked * {O}\nlogin.example {K}\n", "login.example", 22, M);
        row("revoked for another host", "@revoked other.example {K}\nlogin.example {K}\n", "login.example", 22, M);
        // The revoked line matches the host but is not a stored key for it, so a differing key
        // gives NOT_FOUND instead of MISMATCH.
        row("revoked key alone is no changed key", "@revoked * {O}\n", "login.example", 22, N);
        // The line is understood but is no host key entry, so it neither matches nor adds to the
        // skipped count.
        row("cert-authority skipped", "@cert-authority *.example {K}\n", "login.example", 22, N);
        // Each of the first seven lines is counted as skipped, and the good eighth one is still
        // found.
        row("unreadable lines skipped",
            "garbage\n"
            "login.example\n"
            "@unknown login.example {K}\n"
            "login.example ssh-ed25519 !!!notbase64\n"
            "login.example ssh-rsa AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n"
            "|1|bad|hash {O}\n"
            "@revoked\n"
            "login.example {K}\n",
            "login.example", 22, M, 7);
    }
    void lookup() {
        QFETCH(QByteArray, file);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, status);
        QFETCH(int, skipped);
        QTemporaryDir dir;
        const QString path = dir.filePath("known_hosts");
        write_file(path, file);
        const KnownHosts store(path);
        QCOMPARE(int(store.check(host, port, kKey)), status);
        QCOMPARE(store.skipped_lines(), skipped);
    }

    void revokedKeyIsNeverAppended() {
        QTemporaryDir dir;
        const QString path = dir.filePath("known_hosts");
        // The revocation covers the address through a wildcard, so append() has to do more than
        // look for an equal host name.
        const QByteArray before = expand("@revoked 10.1.20.* {K}\n");
        write_file(path, before);
        KnownHosts store(path);
        QVERIFY_THROWS_EXCEPTION(SshHostKeyError, store.append(QStringLiteral("10.1.20.10"), 22, kKey));
        // The refusal must leave the file byte for byte as it was.
        QCOMPARE(read_file(path), before);
        QCOMPARE(store.check(QStringLiteral("10.1.20.10"), 22, kKey), HostKeyStatus::REVOKED);
    }

    void storedAlgorithms() {
        QTemporaryDir dir;
        const QString path = dir.filePath("known_hosts");
        // The wildcard line gives the ecdsa type and the hashed line ed25519. The plain line is
        // ed25519 again and must not list that type twice.
        write_file(path, expand("*.example {E}\n{#login.example} {K}\nlogin.example {O}\n@revoked * {E}\n"
                                "@cert-authority * {K}\n"));
        const KnownHosts store(path);
        QCOMPARE(store.stored_algorithms(QStringLiteral("login.example"), 22),
                 (QStringList{"ecdsa-sha2-nistp256", "ssh-ed25519"}));
        // The stars of the two marked lines also cover the name with port 2222, yet the list is
        // empty: revoked and cert-authority lines contribute no algorithm.
        QVERIFY(store.stored_algorithms(QStringLiteral("login.example"), 2222).isEmpty());
    }

    void missingFileIsEmpty() {
        // A file that does not exist is no error: the host is just unknown.
        const KnownHosts store(QStringLiteral("/nonexistent/known_hosts"));
        QCOMPARE(store.check(QStringLiteral("login.example"), 22, kKey), HostKeyStatus::NOT_FOUND);
    }

    void fingerprintMatchesSshKeygen_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("typeName");
        QTest::newRow("ed25519") << "ed25519"
                                 << "ED25519";
        QTest::newRow("ecdsa") << "ecdsa"
                               << "ECDSA";
        QTest::newRow("rsa") << "rsa"
                             << "RSA";
    }
    void fingerprintMatchesSshKeygen() {
        if (!have_ssh_keygen())
            QSKIP("OpenSSH's ssh-keygen is not installed");
        QFETCH(QString, type);
        QFETCH(QString, typeName);
        QTemporaryDir dir;
        const auto [key, line] = make_key(dir, "k", type);
        // Stops here if ssh-keygen made no key; otherwise empty values would be compared below.
        QVERIFY(!key.blob.isEmpty());
        // "256 SHA256:... (ED25519)"
        const QList<QByteArray> printed =
            run(QStringLiteral("ssh-keygen"), {"-l", "-E", "sha256", "-f", dir.filePath("k.pub")}).trimmed().split(' ');
        QCOMPARE(key.fingerprint(), QString::fromLatin1(printed.value(1)));
        // The type is taken from the end, because the comment printed before it may contain blanks
        // and shift the fields.
        QCOMPARE(QStringLiteral("(%1)").arg(key.type_name()), QString::fromLatin1(printed.last()));
        QCOMPARE(key.algorithm(), QString::fromLatin1(line.split(' ').value(0)));
    }

    void hostField_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("field");
        // Port 22 leaves the name bare; other ports need the bracketed form, which is also the
        // name that gets hashed.
        QTest::newRow("22") << 22 << "10.1.20.10";
        QTest::newRow("other") << 2222 << "[10.1.20.10]:2222";
    }
    void hostField() {
        QFETCH(int, port);
        QFETCH(QString, field);
        QCOMPARE(known_hosts_host_field(QStringLiteral("10.1.20.10"), port), field);
    }

    void hashedLineIsReadByOpenSsh() {
        if (!have_ssh_keygen())
            QSKIP("OpenSSH's ssh-keygen is not installed");
        QTemporaryDir dir;
        const auto [key, line] = make_key(dir, "a", "ed25519");
        const QString file = dir.filePath("known_hosts");
        QVERIFY(known_hosts_line(QStringLiteral("10.1.20.10"), 2222, key).startsWith("|1|"));
        write_file(file, known_hosts_line(QStringLiteral("10.1.20.10"), 2222, key));
        // ssh-keygen hashes the given name with the salt in the line and compares, so it finds the
        // entry only if salt, hash and bracketed name are all as OpenSSH expects. With no match it
        // exits with an error and run() returns nothing.
        const QByteArray found = run(QStringLiteral("ssh-keygen"), {"-F", "[10.1.20.10]:2222", "-f", file});
        QVERIFY2(found.contains(line.split(' ').value(1)), found.constData());
    }

    void appendKeepsTheFile_data() {
        QTest::addColumn<QByteArray>("before");
        // Empty content stands for no file at all; the test then creates neither the file nor its
        // folder.
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("ends with a line feed") << QByteArray("garbage that cannot be read\n");
        // The new entry needs a line feed in front of it here, or it would be joined to the
        // unreadable line and lost.
        QTest::newRow("no final line feed") << QByteArray("garbage without line feed");
    }
    void appendKeepsTheFile() {
        QFETCH(QByteArray, before);
        QTemporaryDir dir;
        // The subfolder does not exist in the missing file case, so append() has to create it
        // along with the file.
        const QString file = dir.filePath("ssh/known_hosts");
        if (!before.isEmpty()) {
            QDir().mkpath(dir.filePath("ssh"));
            write_file(file, before);
        }
        {
            // The same store must know the key right after append(), without being built again. It
            // is gone at the end of this block, so the later checks rest on the file alone.
            KnownHosts store(file);
            store.append(QStringLiteral("login.example"), 22, kKey);
            QCOMPARE(store.check(QStringLiteral("login.example"), 22, kKey), HostKeyStatus::MATCH);
        }
        const QByteArray after = read_file(file);
        QVERIFY(after.startsWith(before));
        // Trimming removes the final line feed and, after an unterminated line, the one put in
        // front of the entry. Any line feed still left would mean a second line was added.
        const QByteArray added = after.mid(before.size()).trimmed();
        QCOMPARE(added.count('\n'), 0); // exactly one new line
        QVERIFY(after.endsWith('\n'));
#ifndef Q_OS_WIN // mode bits are POSIX; a Windows file's access is its folder's ACL
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        // Only a file that append() created has to be private to its owner; an existing one got
        // its mode from write_file().
        if (before.isEmpty())
            QCOMPARE(int(st.st_mode & 0777), 0600);
#endif
        // A fresh store reads the entry back from disk. The mismatch for kOther shows that the
        // line is bound to this one key and not merely to the host.
        const KnownHosts reread(file);
        QCOMPARE(reread.check(QStringLiteral("login.example"), 22, kKey), HostKeyStatus::MATCH);
        QCOMPARE(reread.check(QStringLiteral("login.example"), 22, kOther), HostKeyStatus::MISMATCH);
    }
};

QTEST_GUILESS_MAIN(TestSshKnownHosts)
#include "test_ssh_known_hosts.moc"
