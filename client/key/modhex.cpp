#include "client/key/yubikey.h"

namespace orben {
namespace {
// The YubiKey's keyboard-layout independent digits for 0..f.
constexpr char MODHEX_ALPHABET[] = "cbdefghijklnrtuv";
} // namespace

QByteArray modhexDecode(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size() / 2);
    int pending = -1;
    for (char c : text) {
        const char* hit = c ? std::char_traits<char>::find(MODHEX_ALPHABET, 16, c) : nullptr;
        if (!hit)
            continue;
        const int digit = static_cast<int>(hit - MODHEX_ALPHABET);
        if (pending < 0) {
            pending = digit;
        } else {
            out.append(static_cast<char>(pending << 4 | digit));
            pending = -1;
        }
    }
    if (pending >= 0)
        throw YubikeyError("ModHex text holds an odd number of digits");
    return out;
}

QByteArray modhexDecode(const QString& text) {
    // Only ASCII letters can be ModHex digits; anything else is skipped either way.
    QByteArray ascii;
    ascii.reserve(text.size());
    for (QChar c : text)
        ascii.append(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '\0');
    return modhexDecode(ascii);
}

} // namespace orben
