#include "client/connection/desktop/parsers.h"

#include <QRegularExpression>

namespace orben {
namespace {

const QLatin1String kOtpPrefix("Full control one-time password:");

// The field after the first field equal to flag, if any.
std::optional<QString> value_after(const QStringList& fields, QLatin1String flag) {
    const qsizetype at = fields.indexOf(flag);
    if (at < 0 || at + 1 >= fields.size())
        return std::nullopt;
    return fields.at(at + 1);
}

// A TCP port written in plain decimal digits.
std::optional<int> port_number(const QString& text) {
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

bool all_digits(QStringView text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

QStringList whitespace_fields(const QString& text) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return text.split(space, Qt::SkipEmptyParts);
}

QStringList process_lines_of_uid(const QString& listing, const QString& uid) {
    QStringList result;
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        const QStringList fields = whitespace_fields(line);
        if (!fields.isEmpty() && fields.first() == uid)
            result << line;
    }
    return result;
}

bool is_desktop_name(const QString& field) {
    if (!field.startsWith(QLatin1String("login")) || field.count(QLatin1Char(':')) != 1)
        return false;
    return all_digits(QStringView(field).mid(field.indexOf(QLatin1Char(':')) + 1));
}

XvncLine parse_xvnc_line(const QString& line) {
    const QStringList fields = whitespace_fields(line);
    const auto port_text = value_after(fields, QLatin1String("-rfbport"));
    const auto geometry = value_after(fields, QLatin1String("-geometry"));
    const auto port = port_text ? port_number(*port_text) : std::nullopt;
    if (!port || !geometry)
        return {std::nullopt, XvncLineError::MISSING_FIELDS};

    XvncProcess process;
    for (const QString& field : fields) {
        if (is_desktop_name(field)) {
            process.display = field;
            break;
        }
    }
    if (process.display.isEmpty())
        return {std::nullopt, XvncLineError::NO_DISPLAY};
    process.uid = fields.first();
    process.geometry = *geometry;
    process.port = *port;
    if (fields.size() > 8)
        process.created = fields.at(8);
    return {process, XvncLineError::NONE};
}

int rfbport_from_listing(const QString& listing) {
    const auto text = value_after(whitespace_fields(listing), QLatin1String("-rfbport"));
    return text ? port_number(*text).value_or(0) : 0;
}

void read_vncserver_line(const QString& raw, VncServerReport& report) {
    const QString line = raw.trimmed();
    const QStringList fields = whitespace_fields(line);
    if (line.startsWith(QLatin1String("New 'X' desktop is"))) {
        if (fields.size() > 4)
            report.display = fields.at(4);
    } else if (line.startsWith(QLatin1String("Desktop 'TurboVNC:"))) {
        if (fields.size() > 2)
            report.display = fields.at(2);
    } else if (line.startsWith(kOtpPrefix)) {
        if (fields.size() > 4)
            report.otp = fields.at(4);
    }
}

VncServerReport parse_vncserver_output(const QStringList& lines) {
    VncServerReport report;
    for (const QString& line : lines)
        read_vncserver_line(line, report);
    return report;
}

bool carries_one_time_password(const QString& line) {
    return line.contains(QLatin1String("one-time password"), Qt::CaseInsensitive);
}

QString display_number(const QString& display) {
    const qsizetype colon = display.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : display.mid(colon + 1);
}

std::optional<QString> otp_from_vncpasswd_line(const QString& line) {
    if (!line.startsWith(kOtpPrefix))
        return std::nullopt;
    const QString otp = line.mid(kOtpPrefix.size()).trimmed();
    if (otp.isEmpty())
        return std::nullopt;
    return otp;
}

std::optional<QString> otp_from_vncpasswd_output(const QStringList& lines) {
    for (const QString& line : lines)
        if (auto otp = otp_from_vncpasswd_line(line))
            return otp;
    return std::nullopt;
}

} // namespace orben
