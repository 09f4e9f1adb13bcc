/*
 * Turns dotted IPv4 text into the 16-byte address fields of the checksum block. The constructor
 * sends each of its three texts through pack, which relies on parse_ipv4 and throws on bad text,
 * so an Addresses object holds only valid fields.
 */
#include "client/packet/packet.h"

namespace orben {

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(QByteArrayView text) {
    std::array<std::uint8_t, 4> out{};
    qsizetype pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        const qsizetype start = pos;
        unsigned value = 0;
        // Stopping after three digits keeps value at 999 or less. In "1234.1.1.1" the 4 is left
        // over and fails the dot check; after the last part, the length check below catches it.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
        const qsizetype digits = pos - start;
        // No empty parts, no leading zeros (which some parsers read as octal), at most 255.
        if (digits == 0 || (digits > 1 && text[start] == '0') || value > 255)
            return std::nullopt;
        out[part] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size())
        return std::nullopt;
    return out;
}

QByteArray Addresses::pack(const QString& address) {
    const QByteArray text = address.toUtf8();
    const auto bytes = parse_ipv4(text);
    if (!bytes)
        throw PacketAddressError("illegal IP address string: '" + text.left(100).toStdString() + "'");
    QByteArray packed(12, '\0');
    for (std::uint8_t b : *bytes)
        packed.append(static_cast<char>(b));
    return packed;
}

Addresses::Addresses(const QString& server_address, const QString& auth_address, const QString& ssh_address)
    : m_server(pack(server_address)), m_auth(pack(auth_address)), m_ssh(pack(ssh_address)) {}

} // namespace orben
