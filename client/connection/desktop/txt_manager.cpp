/*
 * Opens a terminal program that logs in at the local end of the connection's SSH forward, with the
 * login host's key fixed beforehand. openTextSession picks one branch by platform; each branch
 * fills a TerminalRequest, has terminal_call turn it into a program with arguments, and gives
 * those to run_and_wait with the stop token. The host key goes through parse_host_key before it
 * becomes a known_hosts line or a fingerprint. Launcher threads and direct callers share one
 * known_hosts directory, which m_mutex guards.
 */
#include "client/connection/desktop/txt_manager.h"

#include "client/connection/hpcclient.h"
#include "client/crypto/digest.h"
#include "client/platform/find_exe.h"
#include "client/logging.h"
#include "client/platform/process_launch.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <stdexcept>

namespace orben {
namespace {

const Logger& log() { return get_logger(QStringLiteral("txt_manager")); }

// The file is created with owner-only permissions in the same call (open with O_CREAT|O_EXCL
// and mode 0600 on Unix), so no other account ever sees it readable; NewOnly refuses a file
// that is already there, whose mode and owner would be someone else's choice.
void write_private_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    // A short write or a failed flush counts as failure too. Flushing here brings out errors that
    // the closing destructor would swallow, before another program is given the path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(content) != content.size() || !file.flush())
        throw std::runtime_error(("Cannot write " + path + ": " + file.errorString()).toStdString());
}

std::unique_ptr<QTemporaryDir> private_dir() {
    // QTemporaryDir creates its directory readable by the owner only.
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orben-terminal-XXXXXX"));
    // QTemporaryDir does not throw when it cannot create the directory; only isValid tells.
    if (!dir->isValid())
        throw std::runtime_error(("Cannot create a private directory: " + dir->errorString()).toStdString());
    return dir;
}

} // namespace

std::optional<HostKeyLine> parse_host_key(const QString& text) {
    // The leading letter turns away fields such as "@revoked" or "#", which have a meaning of
    // their own at the start of a known_hosts line.
    static const QRegularExpression type_re(QStringLiteral("^[A-Za-z][A-Za-z0-9@._+-]*$"));
    static const QRegularExpression base64_re(QStringLiteral("^[A-Za-z0-9+/]+={0,2}$"));
    // This check has to stay ahead of the patterns: their $ also matches just before a final line
    // break.
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        return std::nullopt;
    // Fields after the second, such as a key comment, are ignored and do not reach the result.
    const QStringList fields = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 2 || !type_re.match(fields[0]).hasMatch() || !base64_re.match(fields[1]).hasMatch())
        return std::nullopt;
    // The pattern looks at characters only, so "AAA==" passes it; strict decoding refuses that one
    // for its length.
    const auto decoded = QByteArray::fromBase64Encoding(fields[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return HostKeyLine{fields[0], fields[1]};
}

QString forwarded_known_hosts_line(const HostKeyLine& key, int port) {
    return QStringLiteral("[127.0.0.1]:%1 %2 %3").arg(port).arg(key.type, key.base64);
}

// The digest covers the decoded key, not its base64 text; a digest of the text would never match
// what PuTTY computes.
QString host_key_fingerprint(const HostKeyLine& key) {
    return crypto::sha256_fingerprint(QByteArray::fromBase64(key.base64.toLatin1()));
}

QString known_hosts_key(const HostKey& key) {
    return key.algorithm() + QLatin1Char(' ') + QString::fromLatin1(key.blob.toBase64());
}

namespace {
// Without a transport the key is empty. Construction still succeeds; parse_host_key refuses the
// empty text later, when a terminal is to be started.
QString verified_key(const HpcConnection& connection) {
    const auto& transport = connection.transport();
    return transport ? known_hosts_key(transport->host_key()) : QString();
}
} // namespace

// The connection is read only during construction; the manager keeps no reference to it.
TxtManager::TxtManager(const HpcConnection& connection)
    : TxtManager(connection.login_info(), connection.sshLocalPort(), verified_key(connection)) {}

TxtManager::TxtManager(LoginInfo login_info, int ssh_local_port, QString host_key)
    : m_login_info(std::move(login_info)), m_ssh_local_port(ssh_local_port), m_host_key(std::move(host_key)) {}

TxtManager::~TxtManager() = default;

QString TxtManager::known_hosts_file() const {
    const auto key = parse_host_key(m_host_key);
    if (!key)
        throw std::runtime_error("The login host's key is not known; cannot start a terminal login session");
    // Several launcher threads may arrive here together; the first makes the directory and the
    // others wait for it.
    std::lock_guard lock(m_mutex);
    if (!m_dir) {
        auto dir = private_dir();
        write_private_file(dir->filePath(QStringLiteral("known_hosts")),
                           (forwarded_known_hosts_line(*key, m_ssh_local_port) + QLatin1Char('\n')).toUtf8());
        // m_dir is set only once the file is complete. If writing throws, the local dir removes
        // the directory again and the next call starts afresh.
        m_dir = std::move(dir);
    }
    return m_dir->filePath(QStringLiteral("known_hosts"));
}

void TxtManager::openTextSession(std::stop_token stop) const {
    switch (current_platform()) {
    case Platform::LINUX:
        open_linux(stop);
        return;
    case Platform::WINDOWS:
        open_windows(stop);
        return;
    case Platform::MACOS:
        open_macos(stop);
        return;
    case Platform::OTHER:
        break;
    }
    terminal_call(current_platform(), {}); // throws "Unsupported platform: ..."
}

void TxtManager::open_linux(std::stop_token stop) const {
    const auto terminal = linux_terminal_prefix(QStandardPaths::findExecutable(QStringLiteral("gnome-terminal")),
                                                QStandardPaths::findExecutable(QStringLiteral("xterm")));
    // A missing terminal ends the attempt before sshpass or the host key is looked at, so neither
    // can turn this case into an exception.
    if (!terminal) {
        log().warning(QStringLiteral("Could not run terminal login session"));
        return;
    }
    TerminalRequest request;
    request.username = m_login_info.username;
    request.port = m_ssh_local_port;
    request.terminal = *terminal;
    request.sshpass = find_exe(QStringLiteral("sshpass"));
    request.known_hosts_file = known_hosts_file();
    const ProgramCall call = terminal_call(Platform::LINUX, request);
    log().debug(QStringLiteral("Terminal login: %1 %2").arg(call.program, call.arguments.join(QLatin1Char(' '))));
    // sshpass -e reads the password from SSHPASS; it never stands on a command line.
    const QStringList env = launch_environment({{QStringLiteral("SSHPASS"), m_login_info.passwd}});
    if (const std::optional<int> status = run_and_wait({call.program, call.arguments, env, std::nullopt, {}}, stop))
        log().debug(QStringLiteral("Terminal program returned %1").arg(*status));
}

void TxtManager::open_windows(std::stop_token stop) const {
    const auto key = parse_host_key(m_host_key);
    // The key is checked before the password file is written, so an unusable key leaves no
    // password on disk.
    if (!key)
        throw std::runtime_error("The login host's key is not known; cannot start a terminal login session");
    TerminalRequest request;
    request.username = m_login_info.username;
    request.port = m_ssh_local_port;
    request.putty = find_exe(QStringLiteral("putty"));
    request.host_key_fingerprint = host_key_fingerprint(*key);
    // PuTTY reads the password from a private file while it starts; the launch removes the
    // file once PuTTY has started up. Should that fail, the private directory takes the file
    // with it when PuTTY has ended.
    const auto dir = private_dir();
    // dir must stay alive until run_and_wait returns, since its destructor deletes the directory
    // PuTTY reads from.
    request.password_file = dir->filePath(QStringLiteral("password"));
    write_private_file(request.password_file, m_login_info.passwd.toUtf8() + '\n');
    const ProgramCall call = terminal_call(Platform::WINDOWS, request);
    log().debug(QStringLiteral("Terminal login: %1 %2").arg(call.program, call.arguments.join(QLatin1Char(' '))));
    (void)run_and_wait({call.program, call.arguments, launch_environment(), std::nullopt, {request.password_file}},
                       stop);
}

// Unlike the other two branches, this one puts the password neither in the request nor in the
// environment.
void TxtManager::open_macos(std::stop_token stop) const {
    TerminalRequest request;
    request.username = m_login_info.username;
    request.port = m_ssh_local_port;
    request.known_hosts_file = known_hosts_file();
    const ProgramCall call = terminal_call(Platform::MACOS, request);
    log().debug(QStringLiteral("Terminal login: %1 %2").arg(call.program, call.arguments.join(QLatin1Char(' '))));
    (void)run_and_wait({call.program, call.arguments, launch_environment(), std::nullopt, {}}, stop);
}

void TxtManager::start_text_session() {
    m_launchers.start([this](std::stop_token stop) {
        // The caller of start_text_session does not wait for this job and so could not receive its
        // exception; logging is the only report.
        try {
            openTextSession(stop);
        } catch (const std::exception& e) {
            log().exception(QStringLiteral("Text login failed"), e);
        }
    });
}

// txt must not be null. The job it starts holds a plain pointer, not a share in txt, so dropping
// the last reference ends the wait for the terminal.
void start_text_session(const std::shared_ptr<TxtManager>& txt) { txt->start_text_session(); }

} // namespace orben
