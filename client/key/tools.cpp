#include "client/key/tools.h"

#include "client/platform/find_exe.h"
#include "client/logging.h"

#include <QProcess>

#include <cctype>

namespace orben {
namespace {

const Logger& logger() { return get_logger(QStringLiteral("yubikey")); }

constexpr int OTP_OUTPUT_CHARS = 32;
constexpr int HMAC_OUTPUT_CHARS = 40;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

QString find_yubikey_tool(const QString& name) {
    try {
        return find_exe(name);
    } catch (const ExeNotFound&) {
        return {};
    }
}

QStringList ykinfo_arguments() { return {QStringLiteral("-s"), QStringLiteral("-q")}; }

QStringList ykchalresp_otp_arguments(const QByteArray& challenge) {
    return {QStringLiteral("-1"), QStringLiteral("-Y"), QStringLiteral("-x"), QString::fromLatin1(challenge.toHex())};
}

QStringList ykchalresp_hmac_arguments(const QByteArray& challenge) {
    return {QStringLiteral("-2"), QStringLiteral("-H"), QStringLiteral("-x"), QString::fromLatin1(challenge.toHex())};
}

qint64 parse_ykinfo_serial(const QByteArray& output) {
    const QByteArray text = output.trimmed();
    if (text.isEmpty() || text.size() > 18)
        return 0;
    qint64 serial = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        serial = serial * 10 + (c - '0');
    }
    return serial;
}

QByteArray parse_ykchalresp_otp(const QByteArray& output) { return modhexDecode(output.left(OTP_OUTPUT_CHARS)); }

QByteArray parse_ykchalresp_hmac(const QByteArray& output) {
    QByteArray digits;
    for (char c : output.left(HMAC_OUTPUT_CHARS)) {
        if (is_blank(c))
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw YubikeyError("ykchalresp answered with a character that is not a hexadecimal digit");
        digits.append(c);
    }
    if (digits.size() % 2)
        throw YubikeyError("ykchalresp answered with an odd number of hexadecimal digits");
    return QByteArray::fromHex(digits);
}

ToolsKeyBackend::ToolsKeyBackend(Finder finder, std::chrono::milliseconds timeout)
    : m_finder(std::move(finder)), m_timeout(timeout) {}

QByteArray ToolsKeyBackend::run(const QString& tool, const QStringList& arguments) const {
    const QString program = m_finder(tool);
    if (program.isEmpty())
        throw YubikeyError(tool.toStdString() + " was not found on the executable search path");
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(static_cast<int>(m_timeout.count())))
        throw YubikeyError(tool.toStdString() + " could not be started: " + process.errorString().toStdString());
    if (!process.waitForFinished(static_cast<int>(m_timeout.count()))) {
        process.kill();
        process.waitForFinished(1000);
        throw YubikeyError(tool.toStdString() + " did not answer in time");
    }
    if (process.exitStatus() != QProcess::NormalExit)
        throw YubikeyError(tool.toStdString() + " ended abnormally");
    const QByteArray err = process.readAllStandardError().trimmed();
    if (process.exitCode() != 0)
        logger().debug(QStringLiteral("%1 ended with status %2: %3")
                           .arg(tool)
                           .arg(process.exitCode())
                           .arg(QString::fromUtf8(err.left(200))));
    return process.readAllStandardOutput();
}

qint64 ToolsKeyBackend::find_serial() {
    try {
        const qint64 serial = parse_ykinfo_serial(run(QStringLiteral("ykinfo"), ykinfo_arguments()));
        if (serial == 0)
            logger().info(QStringLiteral("No Yubikey Inserted"));
        return serial;
    } catch (const YubikeyError& e) {
        logger().warning(QString::fromStdString(e.what()));
        return 0;
    }
}

QByteArray ToolsKeyBackend::chalRespYubico(const QByteArray& challenge) {
    return parse_ykchalresp_otp(run(QStringLiteral("ykchalresp"), ykchalresp_otp_arguments(challenge)));
}

QByteArray ToolsKeyBackend::chalRespHMAC(const QByteArray& challenge) {
    return parse_ykchalresp_hmac(run(QStringLiteral("ykchalresp"), ykchalresp_hmac_arguments(challenge)));
}

} // namespace orben
