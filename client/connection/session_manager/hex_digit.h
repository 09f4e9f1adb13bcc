#pragma once
// One hexadecimal digit, as the session manager's texts write them: the escapes of a reply
// literal (\x, \u, \U) and the digits of a MAC.
#include <QChar>

#include <optional>

namespace orben {

// 0-9, a-f and A-F give 0 to 15. Any other character gives nothing (digits of other scripts
// too), and the caller refuses the text it came in: read as 0, it would turn a bad escape or
// key into a different character or password without a word.
constexpr std::optional<int> hex_digit_value(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return std::nullopt;
}

} // namespace orben
