#pragma once
// The key reached through the YubiKey command-line tools `ykinfo` and `ykchalresp`, each
// started directly with an argument list (no shell). The argument lists and the reading of
// the tools' output are plain functions so that every platform's use is testable anywhere.
#include "client/key/yubikey.h"

#include <QStringList>

#include <chrono>
#include <functional>

namespace orben {

// The one place the tools are looked up: the client's search order for external programs
// (find_exe); empty when the tool is nowhere to be found.
QString find_yubikey_tool(const QString& name);

QStringList ykinfo_arguments();                                     // -s -q
QStringList ykchalresp_otp_arguments(const QByteArray& challenge);  // -1 -Y -x <12 hex digits>
QStringList ykchalresp_hmac_arguments(const QByteArray& challenge); // -2 -H -x <64 hex digits>

// `ykinfo -s -q`: the trimmed output as a decimal serial; empty or anything else gives 0.
qint64 parse_ykinfo_serial(const QByteArray& output);
// `ykchalresp -Y`: the first 32 characters, ModHex-decoded. Odd digit count: YubikeyError.
QByteArray parse_ykchalresp_otp(const QByteArray& output);
// `ykchalresp -H`: the first 40 characters as hex, blanks skipped; an odd number of digits
// or a character that is neither a hex digit nor a blank raises YubikeyError.
QByteArray parse_ykchalresp_hmac(const QByteArray& output);

class ToolsKeyBackend : public YubikeyBackend {
public:
    using Finder = std::function<QString(const QString& name)>;

    // A challenge-response may wait for a touch of the key, so the tools get a long time.
    static constexpr std::chrono::milliseconds TOOL_TIMEOUT{30000};

    explicit ToolsKeyBackend(Finder finder = find_yubikey_tool, std::chrono::milliseconds timeout = TOOL_TIMEOUT);

    qint64 find_serial() override;
    QByteArray chalRespYubico(const QByteArray& challenge) override;
    QByteArray chalRespHMAC(const QByteArray& challenge) override;
    QString name() const override { return QStringLiteral("tools"); }

private:
    // The tool's standard output; raises YubikeyError when it cannot be run to its end.
    QByteArray run(const QString& tool, const QStringList& arguments) const;

    Finder m_finder;
    std::chrono::milliseconds m_timeout;
};

} // namespace orben
