// The hand-written readers of the key's outside texts: the tools' output, ModHex, the
// caps-lock field of `xset q`, and the emulated key file. None may crash or hang; their
// answers must keep the sizes the callers rely on.
#include "client/key/emulated.h"
#include "client/key/tools.h"

#include <cstdint>
#include <cstdlib>

using namespace orben;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (parse_ykinfo_serial(input) < 0)
        std::abort();
    try {
        if (parse_ykchalresp_otp(input).size() > 16)
            std::abort();
    } catch (const YubikeyError&) {
    }
    try {
        if (parse_ykchalresp_hmac(input).size() > 20)
            std::abort();
    } catch (const YubikeyError&) {
    }
    try {
        if (modhexDecode(QString::fromUtf8(input)).size() > input.size())
            std::abort();
    } catch (const YubikeyError&) {
    }
    (void)parse_xset_capslock(input);
    try {
        const EmulatedKeyFile key = parse_emulated_key(input);
        if (key.otp_aes_key.size() != 16 || key.otp_private_id.size() != 6 || key.hmac_secret.isEmpty())
            std::abort();
    } catch (const YubikeyError&) {
    }
    return 0;
}
